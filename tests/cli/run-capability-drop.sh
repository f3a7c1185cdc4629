#!/usr/bin/env bash
# nelvar-cli as user nobody, each run in a network namespace of its own (loopback only;
# the group range of datagram ICMP sockets is closed there unless a case opens it):
#   raw      a copy beside a probe helper with cap_net_raw+p, range closed: it pings
#            127.0.0.1 through the probe, which holds the raw sockets; the program holds
#            none, and every thread of both shows CapEff and CapPrm zero;
#   datagram the same copy with the range open: it pings, starts no probe, holds no raw
#            socket and no capability;
#   none     a copy beside a probe without capabilities, range closed: "SOCKET() failed
#            with error code 1" and exit status 1;
#   refused  as root, with capset refused by a preloaded library: a message on standard
#            error, nothing on standard output, exit status 2.
# Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
# usage: run-capability-drop.sh NELVAR_CLI CAPSET_REFUSED_LIBRARY NELVAR_PROBE
set -euo pipefail
program=$(realpath "$1")
refuser=$(realpath "$2")
probe=$(realpath "$3")

source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$program" "$probe" cap_net_raw+p unshare ip sysctl
getcap "$granted_probe" | grep -q 'cap_net_raw[=+]p' || skip "the granted probe shows no cap_net_raw+p"
mkdir -m 700 "$work/out"
chown 65534:65534 "$work/out"

fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }

# watch CASE RANGE COPY ARGS...: the copy as nobody in a fresh namespace with the range set.
# While it runs (after its first reply, or after a second without one) the capability
# lines of every thread's status and its raw sockets go to out/CASE.caps; then its
# standard output, standard error and exit status to out/CASE.{out,err,status}. The same
# of the probe it started, prefixed "probe-".
watch() {
  local name=$1 range=$2 copy=$3
  shift 3
  unshare --net -- sh -c '
    ip link set lo up && sysctl -q -w net.ipv4.ping_group_range="$1" || exit 120
    out=$2/out/$3 copy=$4
    shift 4
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "$copy" "$@" >"$out.out" 2>"$out.err" &
    pid=$!
    for _ in $(seq 50); do
      grep -q "^Reply from" "$out.out" 2>/dev/null && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo running >"$out.caps"
      for task in /proc/$pid/task/*; do
        grep -E "^Cap(Eff|Prm|Inh|Amb):" "$task/status" >>"$out.caps"
      done
      # The raw ICMP sockets it holds: its descriptors that /proc/net/raw or raw6 lists.
      raw() {
        for link in /proc/$1/fd/*; do
          inode=$(readlink "$link" | sed -n "s/^socket:\[\([0-9]*\)\]$/\1/p")
          [ -n "$inode" ] && awk -v inode="$inode" -v tag="$2" "\$10 == inode { print tag \"raw-socket\" }" \
            /proc/$1/net/raw /proc/$1/net/raw6
        done
      }
      raw "$pid" "" >>"$out.caps"
      helper=$(pgrep -P "$pid" -x nelvar-probe || true)
      if [ -n "$helper" ]; then
        for task in /proc/$helper/task/*; do
          grep -E "^Cap(Eff|Prm|Inh|Amb):" "$task/status" | sed "s/^/probe-/" >>"$out.caps"
        done
        raw "$helper" probe- >>"$out.caps"
      fi
    fi
    status=0
    wait "$pid" || status=$?
    echo "$status" >"$out.status"
  ' sh "$range" "$work" "$name" "$work/$copy" "$@"
}

# expect_no_capability CASE: every thread had all four sets empty while the program ran.
expect_no_capability() {
  local caps=$work/out/$case.caps
  [ "$(head -n 1 "$caps" 2>/dev/null)" = running ] || { fail "it was not running when its status was read"; return; }
  grep -q '^CapEff:' "$caps" || fail "no status was read: $(cat "$caps")"
  grep -E '^(probe-)?Cap(Eff|Prm|Inh|Amb):' "$caps" | grep -v '0000000000000000$' && fail "a thread still holds a capability"
  return 0
}

replies() { grep -c '^Reply from 127\.0\.0\.1: bytes=32 time\(<1\|=[0-9]*\)ms TTL=64$' "$work/out/$case.out" || true; }

case=raw
watch raw "1 0" granted --count 3 --interval 1000 127.0.0.1
expect_no_capability
grep -q '^raw-socket$' "$work/out/raw.caps" && fail "the program holds a raw socket: $(cat "$work/out/raw.caps")"
grep -q '^probe-CapEff:' "$work/out/raw.caps" || fail "no probe was running beside it: $(cat "$work/out/raw.caps")"
[ "$(grep -c '^probe-raw-socket$' "$work/out/raw.caps")" = 3 ] ||
  fail "its probe does not hold the three raw sockets (IPv4 Don't Fragment off, on; ICMPv6): $(cat "$work/out/raw.caps")"
[ "$(replies)" = 3 ] || fail "expected 3 replies: $(cat "$work/out/raw.out")"
grep -qxF $'\tPackets: Sent = 3, Received = 3, Lost = 0 <0% Lost>' "$work/out/raw.out" ||
  fail "wrong statistics: $(cat "$work/out/raw.out")"
[ "$(cat "$work/out/raw.status")" = 0 ] || fail "exit status $(cat "$work/out/raw.status"), expected 0"
[ -s "$work/out/raw.err" ] && fail "standard error: $(cat "$work/out/raw.err")"

case=datagram
watch datagram "0 2147483647" granted --count 3 --interval 1000 127.0.0.1
expect_no_capability
grep -q 'raw-socket$' "$work/out/datagram.caps" && fail "a raw socket was opened though datagram sockets serve"
grep -q '^probe-' "$work/out/datagram.caps" && fail "a probe was started though datagram sockets serve"
[ "$(replies)" = 3 ] || fail "expected 3 replies: $(cat "$work/out/datagram.out")"
[ "$(cat "$work/out/datagram.status")" = 0 ] || fail "exit status $(cat "$work/out/datagram.status"), expected 0"

case=none
watch none "1 0" plain --count 2 127.0.0.1
expected=$'The IP is: 127.0.0.1\n\nPinging [127.0.0.1] with 32 bytes of data\nError\nERR_SOCKET\n'
expected+=$'SOCKET() failed with error code 1\n\n\nPing statistics for [127.0.0.1]:\n'
expected+=$'\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>'
[ "$(cat "$work/out/none.out")" = "$expected" ] || fail "report differs: $(cat -A "$work/out/none.out")"
[ "$(cat "$work/out/none.status")" = 1 ] || fail "exit status $(cat "$work/out/none.status"), expected 1"
# The same failure as a JSON error event with the system's code (EPERM).
watch none-json "1 0" plain --count 1 --json 127.0.0.1
case=none-json
grep -q '^{"event":"error","time":"[^"]*","address":"127.0.0.1","seq":0,.*"code":1}$' "$work/out/none-json.out" ||
  fail "no error event: $(cat "$work/out/none-json.out")"
[ "$(cat "$work/out/none-json.status")" = 1 ] || fail "exit status $(cat "$work/out/none-json.status"), expected 1"

# A drop that fails ends the program before it sends anything. (A sanitizer's runtime must
# come first among the preloaded libraries.)
case=refused
preload=$(ldd "$program" | awk '/lib[a-z]*san\.so/ { printf "%s:", $3 }')$refuser
status=0
unshare --net -- env LD_PRELOAD="$preload" "$work/plain" --count 1 127.0.0.1 >"$work/out/refused.out" \
  2>"$work/out/refused.err" || status=$?
[ $status = 2 ] || fail "exit status $status, expected 2"
[ -s "$work/out/refused.out" ] && fail "it wrote to standard output: $(cat "$work/out/refused.out")"
[ "$(cat "$work/out/refused.err")" = "nelvar-cli: could not give up its privileges: Operation not permitted" ] ||
  fail "standard error: $(cat "$work/out/refused.err")"

[ $fails -eq 0 ] && echo "nelvar-cli as nobody: no capability held, raw, datagram and no-socket paths as expected"
exit $((fails > 0))
