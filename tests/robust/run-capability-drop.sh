#!/usr/bin/env bash
# nelvar-cli's start-up as shipped, as root and as user nobody, in network namespaces of
# this script's own whose datagram group range is closed ("1 0", as on Debian) unless a
# case opens it: a copy beside a probe helper with cap_net_raw+p (the probe holds the raw
# sockets of both families; the program holds none and no capability), with the range
# open (datagram sockets), with no capability anywhere (the permission failure), and as
# root (through the probe too). IPv6 to ::1 and to a target behind a router, hop limit 1
# there, and while a run waits: the capabilities and raw sockets of the program and of its
# probe.
# Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
set -euo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")

source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$program" "$probe" cap_net_raw+p ip sysctl

# client 198.18.0.2 2001:db8::2 --- 198.18.0.1 2001:db8::1 router 198.19.1.1 2001:db8:1::1
#   --- 198.19.1.2 2001:db8:1::2 target
name="nvcap$$"
client="$name-c" router="$name-r" target="$name-t"
cleanup() {
  local ns
  for ns in "$client" "$router" "$target"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$client" && ip netns add "$router" && ip netns add "$target" || skip "no network namespaces here"
# link NS1 DEV1 NS2 DEV2 ADDR1 ADDR2 ADDR6-1 ADDR6-2
link() {
  ip link add "$2" netns "$1" type veth peer name "$4" netns "$3"
  ip -n "$1" addr add "$5" dev "$2" && ip -n "$3" addr add "$6" dev "$4"
  ip -n "$1" addr add "$7" dev "$2" nodad && ip -n "$3" addr add "$8" dev "$4" nodad
  ip -n "$1" link set "$2" up && ip -n "$3" link set "$4" up
}
for ns in "$client" "$router" "$target"; do ip -n "$ns" link set lo up; done
link "$client" c0 "$router" r0 198.18.0.2/30 198.18.0.1/30 2001:db8::2/64 2001:db8::1/64
link "$router" r1 "$target" t0 198.19.1.1/24 198.19.1.2/24 2001:db8:1::1/64 2001:db8:1::2/64
ip -n "$client" route add default via 198.18.0.1
ip -n "$client" -6 route add default via 2001:db8::1
ip -n "$target" route add default via 198.19.1.1
ip -n "$target" -6 route add default via 2001:db8:1::1
ip netns exec "$router" sysctl -q -w net.ipv6.conf.all.forwarding=1 net.ipv4.ip_forward=1

failures=0
# check WHAT OUTPUT PATTERN...: every extended regular expression must match a line.
check() {
  local what=$1 output=$2 pattern
  shift 2
  for pattern in "$@"; do
    if ! grep -Eq -- "$pattern" <<<"$output"; then
      echo "FAIL: $what: no line matching '$pattern' in:" >&2
      echo "$output" >&2
      failures=$((failures + 1))
    fi
  done
}
# run RANGE USER COPY ARGS...: the copy in the client namespace with that group range.
run() {
  local range=$1 user=$2 copy=$3
  shift 3
  ip netns exec "$client" sysctl -q -w net.ipv4.ping_group_range="$range"
  if [ "$user" = root ]; then
    (cd "$work" && ip netns exec "$client" "./$copy" "$@" 2>&1) || true
  else
    (cd "$work" && ip netns exec "$client" setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
      -- "./$copy" "$@" 2>&1) || true
  fi
}

closed="1 0" open="0 2147483647"
reply4='^Reply from 127\.0\.0\.1: bytes=32 time(<1|=[0-9]+)ms TTL=64$'
reply6='^Reply from ::1: bytes=32 time(<1|=[0-9]+)ms TTL=64$'
for who in "granted nobody" "plain root"; do
  set -- $who
  copy=$1 user=$2
  what="$user ($copy), range closed"
  check "$what, 127.0.0.1" "$(run "$closed" "$user" "$copy" -c 2 -i 0 127.0.0.1)" "$reply4" \
    'Packets: Sent = 2, Received = 2, Lost = 0'
  check "$what, ::1" "$(run "$closed" "$user" "$copy" -c 2 -i 0 ::1)" "$reply6" \
    'Packets: Sent = 2, Received = 2, Lost = 0'
  check "$what, IPv6 behind the router" "$(run "$closed" "$user" "$copy" -c 2 -i 0 2001:db8:1::2)" \
    '^Reply from 2001:db8:1::2: bytes=32 time(<1|=[0-9]+)ms TTL=63$' 'Received = 2, Lost = 0'
  check "$what, hop limit 1" "$(run "$closed" "$user" "$copy" -c 2 -t 1 -i 0 2001:db8:1::2)" \
    '^Reply from 2001:db8::1: TTL expired!\[time=[0-9]+ms\]$' 'Sent = 2, Received = 2'
  check "$what, IPv4 TTL 1" "$(run "$closed" "$user" "$copy" -c 2 -t 1 -i 0 198.19.1.2)" \
    '^Reply from 198\.18\.0\.1: TTL expired!\[time=[0-9]+ms\]$' 'Sent = 2, Received = 2'
done
check "nobody, range open, ::1" "$(run "$open" nobody granted -c 1 -i 0 ::1)" "$reply6"
check "nobody without the capability" "$(run "$closed" nobody plain -c 1 -i 0 ::1)" \
  '^SOCKET\(\) failed with error code 1$'
check "nobody without the capability, IPv4" "$(run "$closed" nobody plain -c 1 -i 0 127.0.0.1)" \
  '^SOCKET\(\) failed with error code 1$'

# While a run waits: the program holds no capability of any set and no raw socket; its
# probe holds the three raw sockets (IPv4 with Don't Fragment off and on, ICMPv6), with no
# capability left either. As nobody and as root.
for user in nobody root; do
  ip netns exec "$client" sysctl -q -w net.ipv4.ping_group_range="$closed"
  as=()
  [ "$user" = nobody ] && as=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --)
  (cd "$work" && exec ip netns exec "$client" "${as[@]}" ./granted -c 3 --interval 1000 ::1 >/dev/null 2>&1) &
  runner=$!
  pid=""
  for _ in $(seq 50); do
    # ip netns exec and setpriv exec the program in the same process.
    pid=$(pgrep -P "$runner" -x granted || true)
    [ -z "$pid" ] && [ "$(cat "/proc/$runner/comm" 2>/dev/null)" = granted ] && pid=$runner
    [ -n "$pid" ] && [ -n "$(probe_of "$pid")" ] && break
    sleep 0.1
  done
  sleep 0.5
  helper=$(probe_of "$pid")
  program_caps=$(capabilities_of "$pid")
  program_raw=$(raw_sockets_of "$pid" | wc -l)
  probe_caps=$( [ -n "$helper" ] && capabilities_of "$helper")
  probe_raw=$( [ -n "$helper" ] && raw_sockets_of "$helper" | wc -l)
  kill "$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  [ -n "$helper" ] || { echo "FAIL: $user: no nelvar-probe beside the waiting run (pid '$pid')" >&2; failures=$((failures + 1)); }
  for set in CapEff CapPrm CapInh CapAmb; do
    check "$user: a waiting run's $set" "$program_caps" "^$set:[[:space:]]+0000000000000000$"
    check "$user: its probe's $set" "$probe_caps" "^$set:[[:space:]]+0000000000000000$"
  done
  if grep -Ev '0000000000000000$' <<<"$program_caps$probe_caps" | grep -q Cap; then
    echo "FAIL: $user: a thread holds a capability: $program_caps $probe_caps" >&2
    failures=$((failures + 1))
  fi
  [ "$program_raw" = 0 ] || { echo "FAIL: $user: the program holds $program_raw raw sockets" >&2; failures=$((failures + 1)); }
  [ "${probe_raw:-0}" = 3 ] || { echo "FAIL: $user: the probe holds ${probe_raw:-0} raw sockets, expected 3" >&2; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] || exit 1
echo "ok"
