#!/usr/bin/env bash
# nelvar-cli -I IFACE|ADDRESS in a testbed of its own: a client namespace with two links,
# each to a peer namespace that holds the same target (198.18.9.9, 2001:db8:9::9) on its
# loopback. The client's route to the target goes over the first link; the second has a
# worse metric. Each peer captures (tcpdump) what reaches it, so the test sees which link
# a request took and which source it carried:
#
#   client v1 198.18.1.1 2001:db8:1::1 --- e0 198.18.1.2 2001:db8:1::2  peer 1 (the route)
#          v2 198.18.2.1 2001:db8:2::1 --- e0 198.18.2.2 2001:db8:2::2  peer 2
#
# The real program, as root where the group range is closed (shares of the raw sockets
# that its probe helper holds), then as user nobody with the client's range open (a datagram socket
# of each run's own): no choice takes the route from the first link's address, -I v2 goes
# out of v2 from its address, -I 198.18.2.1 sends from that address over the route, and an
# address of the other family is refused as the run's socket error, and a name of both
# families is pinged at its address of the source's family. Each case sends its own
# payload size, so the capture tells the cases apart. The namespaces carry this process's
# id and are removed on exit.
# Exit 77 (skipped) when not root or tcpdump is missing; under CI that is a failure.
# usage: source-choice.sh NELVAR_CLI NELVAR_PROBE
set -uo pipefail
cli=$(realpath "$1")
probe=$(realpath "$2")
# shellcheck source=SCRIPTDIR/../support/nobody-copies.sh
source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$cli" "$probe" cap_net_raw+p ip tcpdump sysctl
work=${work:?}  # the copies' folder, removed on exit

client=nvs$$-c peer1=nvs$$-p1 peer2=nvs$$-p2
made=()
captures=()
hosts=""
cleanup() {
  local pid ns
  for pid in "${captures[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  for ns in "${made[@]}"; do
    ip netns delete "$ns" 2>/dev/null
  done
  [ -n "$hosts" ] && rm -rf "$hosts"
  rm -rf "$work"
}
trap cleanup EXIT

fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }
setup() { "$@" >>"$work/setup.log" 2>&1 || { echo "FAIL: testbed set-up: $*" >&2; cat "$work/setup.log" >&2; exit 1; }; }

for ns in "$client" "$peer1" "$peer2"; do
  setup ip netns add "$ns"
  made+=("$ns")
  setup ip -n "$ns" link set lo up
done
# The reply to a chosen source may come back over the other link.
setup ip netns exec "$client" sysctl -q -w net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0
setup ip netns exec "$client" sysctl -q -w net.ipv4.ping_group_range="1 0"
for n in 1 2; do
  peer=nvs$$-p$n
  setup ip link add "v$n" netns "$client" type veth peer name e0 netns "$peer"
  setup ip -n "$client" addr add "198.18.$n.1/24" dev "v$n"
  setup ip -n "$client" addr add "2001:db8:$n::1/64" dev "v$n" nodad
  setup ip -n "$client" link set "v$n" up
  setup ip -n "$peer" addr add "198.18.$n.2/24" dev e0
  setup ip -n "$peer" addr add "2001:db8:$n::2/64" dev e0 nodad
  setup ip -n "$peer" link set e0 up
  setup ip -n "$peer" addr add 198.18.9.9/32 dev lo
  setup ip -n "$peer" addr add 2001:db8:9::9/128 dev lo
  setup ip -n "$peer" route add default via "198.18.$n.1"
  setup ip -n "$peer" -6 route add default via "2001:db8:$n::1"
  setup ip -n "$client" route add 198.18.9.9/32 via "198.18.$n.2" dev "v$n" metric "$((n * 10))"
  setup ip -n "$client" -6 route add 2001:db8:9::9/128 via "2001:db8:$n::2" dev "v$n" metric "$((n * 10))"
done

# A name of both families in the client's hosts file (ip netns exec binds it over /etc/hosts).
hosts=/etc/netns/$client
setup mkdir -p "$hosts"
printf '127.0.0.1 localhost\n198.18.9.9 both.nelvar.test\n2001:db8:9::9 both.nelvar.test\n' >"$hosts/hosts"

for n in 1 2; do
  ip netns exec "nvs$$-p$n" tcpdump -i e0 -n -l -U --immediate-mode 'icmp or icmp6' >"$work/peer$n.txt" 2>"$work/peer$n.err" &
  captures+=($!)
done
for n in 1 2; do
  for _ in $(seq 100); do
    grep -q 'listening on' "$work/peer$n.err" && break
    sleep 0.05
  done
  grep -q 'listening on' "$work/peer$n.err" || { echo "FAIL: tcpdump in peer $n: $(cat "$work/peer$n.err")" >&2; exit 1; }
done

# case NAME SIZE ARGS...: runs the program in the client (as $as) with -s SIZE; its output
# in $out and its status in $status.
as=root
size=100
run_case() {
  case=$1
  shift
  size=$((size + 1))
  if [ "$as" = root ]; then
    ip netns exec "$client" "$work/granted" -c 1 -i 0 -W 2 -s "$size" "$@" >"$work/out" 2>&1
  else
    ip netns exec "$client" setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- \
      "$work/plain" -c 1 -i 0 -W 2 -s "$size" "$@" >"$work/out" 2>&1
  fi
  status=$?
  out=$(cat "$work/out")
  sizes[$case]=$size
}
declare -A sizes
expect_reply() {
  [ "$status" = 0 ] || fail "exit status $status, expected 0: $out"
  grep -qE "^Reply from $1: " <<<"$out" || fail "no reply from $1: $out"
}

for as in root nobody; do
  if [ "$as" = nobody ]; then
    setup ip netns exec "$client" sysctl -q -w net.ipv4.ping_group_range="0 2147483647"
  fi
  run_case "$as: IPv4 as routed" 198.18.9.9
  expect_reply '198\.18\.9\.9'
  run_case "$as: IPv4 -I v2" -I v2 198.18.9.9
  expect_reply '198\.18\.9\.9'
  run_case "$as: IPv4 -I 198.18.2.1" -I 198.18.2.1 198.18.9.9
  expect_reply '198\.18\.9\.9'
  run_case "$as: IPv6 as routed" 2001:db8:9::9
  expect_reply '2001:db8:9::9'
  run_case "$as: IPv6 -I v2" -I v2 2001:db8:9::9
  expect_reply '2001:db8:9::9'
  run_case "$as: IPv6 -I 2001:db8:2::1" -I 2001:db8:2::1 2001:db8:9::9
  expect_reply '2001:db8:9::9'
  # An IPv6 source takes a name's IPv6 address, where the IPv4 one is pinged otherwise.
  run_case "$as: a name from 2001:db8:2::1" -I 2001:db8:2::1 both.nelvar.test
  expect_reply '2001:db8:9::9'
  for pair in "2001:db8:2::1 198.18.9.9" "198.18.2.1 2001:db8:9::9"; do
    read -r source target <<<"$pair"
    run_case "$as: -I $source to $target" -I "$source" "$target"
    [ "$status" = 1 ] || fail "exit status $status, expected 1: $out"
    # EAFNOSUPPORT
    grep -qx 'SOCKET() failed with error code 97' <<<"$out" || fail "no socket error for the other family: $out"
  done
done

# The last case's packets must be handed over before the captures stop.
sleep 1
for pid in "${captures[@]}"; do
  kill -INT "$pid"
  wait "$pid"
done
captures=()

# requests N SIZE: "SOURCE > TARGET" of each echo request of the case's size that peer N saw.
requests() {
  sed -nE "s/^[0-9:.]+ IP6? ([0-9a-f.:]+) > ([0-9a-f.:]+): ICMP6?,? echo request.*, length $(($2 + 8))\$/\1 > \2/p" \
    "$work/peer$1.txt"
}
# seen NAME PEER "SOURCE > TARGET": the case's request reached that peer (only), once.
seen() {
  case=$1
  local other=$((3 - $2))
  [ "$(requests "$2" "${sizes[$1]}")" = "$3" ] ||
    fail "peer $2 saw '$(requests "$2" "${sizes[$1]}")', expected '$3'"
  [ -z "$(requests "$other" "${sizes[$1]}")" ] || fail "peer $other saw '$(requests "$other" "${sizes[$1]}")'"
}
for as in root nobody; do
  seen "$as: IPv4 as routed" 1 "198.18.1.1 > 198.18.9.9"
  seen "$as: IPv4 -I v2" 2 "198.18.2.1 > 198.18.9.9"
  seen "$as: IPv4 -I 198.18.2.1" 1 "198.18.2.1 > 198.18.9.9"
  seen "$as: IPv6 as routed" 1 "2001:db8:1::1 > 2001:db8:9::9"
  seen "$as: IPv6 -I v2" 2 "2001:db8:2::1 > 2001:db8:9::9"
  seen "$as: IPv6 -I 2001:db8:2::1" 1 "2001:db8:2::1 > 2001:db8:9::9"
  seen "$as: a name from 2001:db8:2::1" 1 "2001:db8:2::1 > 2001:db8:9::9"
  for pair in "2001:db8:2::1 198.18.9.9" "198.18.2.1 2001:db8:9::9"; do
    read -r source target <<<"$pair"
    case="$as: -I $source to $target"
    [ -z "$(requests 1 "${sizes[$case]}")$(requests 2 "${sizes[$case]}")" ] || fail "a refused source still sent"
  done
done

if [ "$fails" != 0 ]; then
  echo "--- peer 1 saw:" >&2
  cat "$work/peer1.txt" >&2
  echo "--- peer 2 saw:" >&2
  cat "$work/peer2.txt" >&2
  echo "$fails failures" >&2
  exit 1
fi
echo "-I chose the interface and the source address on the raw shared and the datagram paths"
