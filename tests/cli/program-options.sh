#!/usr/bin/env bash
# The built nelvar-cli with ping's options, in a network namespace and a mount namespace
# of its own (loopback, a veth pair, a hosts file of the test's): seconds and
# milliseconds, --loop, the deadline, -4/-6, -I, -M, -q, -D, several hosts, a metrics
# port in use, and failed writes of standard output (a full device, a closed descriptor,
# a reader that went away). Both namespaces go with the process.
# Exit 77 (skipped) when not root; under CI that is a failure.
# usage: program-options.sh NELVAR_CLI
set -uo pipefail
if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "skipped: needs root for private network and mount namespaces" >&2
    [ "${CI:-}" = "true" ] && exit 1
    exit 77
  fi
  exec unshare --net --mount -- bash "$0" --inside "$(realpath "$1")"
fi
cli=$2
mount --make-rprivate /
ip link set lo up
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '127.0.0.1 localhost\n127.0.0.1 both.nelvar.test\n::1 both.nelvar.test\n2001:db8::6 six.nelvar.test\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# run ARGS...: the program's output, error and status in $out, $err and $status, the time
# it took in $ms. A run that hangs is ended after 30 s and named, so the case shows.
run() {
  local start
  start=$(now_ms)
  timeout -s KILL 30 "$cli" "$@" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = 137 ] && fail "hung: nelvar-cli $*"
  ms=$(($(now_ms) - start))
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
expect_status() { [ "$status" = "$1" ] || fail "exit status $status, expected $1; err: $err; out: $out"; }
expect_out() { grep -qE -- "$1" <<<"$out" || fail "no line matching '$1' in: $out"; }
expect_err() { [ "$err" = "$1" ] || fail "standard error '$err', expected '$1'"; }
sent_of() { sed -n 's/.*Packets: Sent = \([0-9]*\),.*/\1/p' <<<"$out"; }
# Waits (10 s at most) until FILE holds N replies, so that a signal comes after the
# program's start-up however loaded the machine is.
wait_replies() {
  local file=$1 n=$2 tries=0
  while [ "$(grep -c 'Reply from' "$file" 2>/dev/null)" -lt "$n" ] && [ $tries -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
}
# The first JSON line without its time of day.
first_json() { head -n 1 <<<"$out" | sed 's/"time":"[^"]*",//'; }

case="-i in seconds, --interval in milliseconds"
run -c 3 -i 0.2 127.0.0.1
expect_status 0
# Two intervals between three requests, and none after the last: the window's pace is not a script's.
[ "$ms" -ge 400 ] || fail "-c 3 -i 0.2 took $ms ms, less than two intervals of 200 ms"
[ "$ms" -lt 600 ] || fail "-c 3 -i 0.2 took $ms ms: an interval after the last request?"
run -c 3 --interval 200 127.0.0.1
expect_status 0
[ "$ms" -ge 400 ] || fail "-c 3 --interval 200 took $ms ms"
[ "$ms" -lt 4000 ] || fail "-c 3 --interval 200 took $ms ms: seconds, not milliseconds?"

case="-W in seconds"
echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all
run -c 1 -i 0 -W 0.3 127.0.0.1
expect_status 1
expect_out '^Request timed out$'
[ "$ms" -ge 300 ] && [ "$ms" -lt 3000 ] || fail "-W 0.3 waited $ms ms"
run -c 1 -i 0 --timeout 300 127.0.0.1
expect_status 1
[ "$ms" -ge 300 ] && [ "$ms" -lt 3000 ] || fail "--timeout 300 waited $ms ms"
echo 0 >/proc/sys/net/ipv4/icmp_echo_ignore_all

case="--loop until interrupted"
"$cli" --loop -i 0.02 127.0.0.1 >"$work/out" 2>"$work/err" &
pid=$!
wait_replies "$work/out" 5
kill -INT $pid
wait $pid
status=$?
out=$(cat "$work/out") err=$(cat "$work/err")
expect_status 0
expect_out '^User canceled$'
[ "$(sent_of)" -gt 4 ] 2>/dev/null || fail "the loop sent $(sent_of) requests, no more than the default count"

case="SIGTERM ends the loop with its statistics"
"$cli" --loop -i 0.02 127.0.0.1 >"$work/out" 2>"$work/err" &
pid=$!
wait_replies "$work/out" 1
kill -TERM $pid
wait $pid
status=$?
out=$(cat "$work/out") err=$(cat "$work/err")
expect_status 0
expect_out '^Ping statistics for \[127\.0\.0\.1\]:$'
expect_out '^User canceled$'

case="-w deadline"
run -w 0.7 -i 0.05 127.0.0.1
expect_status 0
[ "$ms" -ge 700 ] && [ "$ms" -lt 3000 ] || fail "-w 0.7 ended after $ms ms"
[ "$(sent_of)" -gt 4 ] 2>/dev/null || fail "-w 0.7 -i 0.05 sent $(sent_of) requests"
# The deadline is its own end, as ping's: the statistics, and no "User canceled".
expect_out '^Fast IP: 127\.0\.0\.1$'
grep -q 'User canceled' <<<"$out" && fail "the deadline reads as a cancel: $out"
run --json -w 0.3 -i 0.05 127.0.0.1
expect_status 0
expect_out '^\{"event":"end","time":"[^"]+","cancelled":false,"deadline":true\}$'
echo 1 >/proc/sys/net/ipv4/icmp_echo_ignore_all
run -w 0.3 -i 0.05 127.0.0.1
expect_status 1
grep -q 'User canceled' <<<"$out" && fail "the deadline reads as a cancel: $out"
echo 0 >/proc/sys/net/ipv4/icmp_echo_ignore_all
run -w 5 -c 2 -i 0 127.0.0.1
expect_status 0
[ "$(sent_of)" = 2 ] || fail "-w 5 -c 2 sent $(sent_of) requests, not the count"
[ "$ms" -lt 4000 ] || fail "-w 5 -c 2 waited for the deadline ($ms ms)"

case="-4 and -6"
run --json -c 1 -i 0 -W 0.2 both.nelvar.test
[ "$(first_json)" = '{"event":"address","address":"127.0.0.1"}' ] || fail "default: $out"
run --json -c 1 -i 0 -W 0.2 -4 both.nelvar.test
[ "$(first_json)" = '{"event":"address","address":"127.0.0.1"}' ] || fail "-4: $out"
run --json -c 1 -i 0 -W 0.2 -6 both.nelvar.test
[ "$(first_json)" = '{"event":"address","address":"::1"}' ] || fail "-6: $out"
run --json -c 1 -i 0 -W 0.2 -4 six.nelvar.test
expect_status 2
[ "$(first_json)" = '{"event":"error","host":"six.nelvar.test","message":"Bad host name"}' ] ||
  fail "-4 with an IPv6-only name: $out"
run -c 1 -6 127.0.0.1
expect_status 2
expect_out '^Bad host name 127\.0\.0\.1$'

case="-I interface or address"
ip link add nvd0 type veth peer name nvd1 && ip link set nvd0 up && ip link set nvd1 up &&
  ip addr add 198.18.0.1/24 dev nvd0 || fail "could not set up a veth pair"
for source in lo 127.0.0.1; do
  run -c 1 -i 0 -I "$source" 127.0.0.1
  expect_status 0
  expect_out '^Reply from 127\.0\.0\.1: '
done
# Bound to the veth interface, a request to loopback has no way there.
run -c 1 -i 0 -W 0.3 -I nvd0 127.0.0.1
expect_status 1
grep -q '^Reply from' <<<"$out" && fail "a reply came through an interface that has no way to the target: $out"
run -c 1 -i 0 -I nosuch0 127.0.0.1
expect_status 2
expect_err "nelvar-cli: -I: no interface named 'nosuch0'"
run -c 1 -i 0 -I 198.18.1.1 127.0.0.1
expect_status 2
expect_err "nelvar-cli: -I: cannot send from 198.18.1.1: Cannot assign requested address"

case="-M do and dont"
ip link set lo mtu 1280
run --json -c 1 -i 0 -W 0.3 -s 1400 -M do 127.0.0.1
grep -q '"event":"needs_fragment"' <<<"$out" || fail "-M do -s 1400 over MTU 1280: $out"
run --json -c 1 -i 0 -W 0.3 -s 1400 -M dont 127.0.0.1
expect_status 0
grep -q '"event":"reply"' <<<"$out" || fail "-M dont -s 1400 over MTU 1280: $out"
ip link set lo mtu 65536

case="-q only the statistics"
run -q -c 2 -i 0 127.0.0.1
expect_status 0
[ "$(head -n 2 <<<"$out")" = "$(printf 'Ping statistics for [127.0.0.1]:\n\tPackets: Sent = 2, Received = 2, Lost = 0 <0%% Lost>')" ] ||
  fail "-q: $out"
expect_out '^Fast IP: 127\.0\.0\.1$'
grep -qE '^(Reply|The IP|Pinging)' <<<"$out" && fail "-q wrote more than the statistics: $out"
run -qc1 -j 127.0.0.1
expect_status 0
[ "$(first_json | sed 's/,"min_us".*//')" = '{"event":"statistics","address":"127.0.0.1","sent":1,"received":1,"lost":0,"loss_percent":0' ] ||
  fail "-q --json: $out"

case="-D time stamps"
before=$(date +%s)
run -D -c 1 -i 0 127.0.0.1
after=$(date +%s)
expect_status 0
grep -vqE '^\[[0-9]+\.[0-9]{6}\]( |$)' <<<"$out" && fail "a line without its time stamp: $out"
expect_out '^\[[0-9]+\.[0-9]{6}\] Reply from 127\.0\.0\.1: '
stamp=$(sed -n 's/^\[\([0-9]*\)\..*/\1/p' <<<"$out" | head -n 1)
[ "$stamp" -ge "$before" ] && [ "$stamp" -le "$after" ] || fail "-D stamp $stamp outside $before..$after"
run -j -c 1 -i 0 127.0.0.1
grep -vqE '^\{"event":"[a-z_]+","time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z",' <<<"$out" &&
  fail "a JSON object without its time: $out"

case="several hosts"
run -c 1 -i 0 127.0.0.1 ::1 both.nelvar.test
expect_status 0
expect_out '^127\.0\.0\.1: Reply from 127\.0\.0\.1: '
expect_out '^::1: Reply from ::1: '
expect_out '^both\.nelvar\.test: Reply from 127\.0\.0\.1: '
expect_out '^Host +Fastest IP +Sent +Received +Loss +Min ms +Avg ms +Max ms +Mdev ms$'
expect_out '^::1 +::1 +1 +1 +0% +[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3}$'
run -q -D -c 1 -i 0 127.0.0.1 ::1
expect_status 0
expect_out '^\[[0-9]+\.[0-9]{6}\] ::1: Ping statistics for \[::1\]:$'
grep -q 'Reply from' <<<"$out" && fail "-q with several hosts: $out"
run -c 1 -i 0 127.0.0.1 no.such.host.invalid
expect_status 2
expect_out '^no\.such\.host\.invalid: Bad host name no\.such\.host\.invalid$'
expect_out '^127\.0\.0\.1: Fast IP: 127\.0\.0\.1$'
"$cli" --loop -i 0.05 127.0.0.1 ::1 >"$work/out" 2>"$work/err" &
pid=$!
wait_replies "$work/out" 1
kill -TERM $pid
wait $pid
status=$?
out=$(cat "$work/out") err=$(cat "$work/err")
expect_status 0
expect_out '^127\.0\.0\.1: User canceled$'
expect_out '^::1: User canceled$'
expect_out '^Host +Fastest IP'

case="metrics port in use"
"$cli" --loop --metrics 127.0.0.1:9100 127.0.0.1 >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do
  curl -s -o /dev/null http://127.0.0.1:9100/metrics && break
  sleep 0.1
done
run -c 1 --metrics 9100 127.0.0.1
expect_status 2
expect_err "nelvar-cli: --metrics: cannot listen on 127.0.0.1:9100: Address already in use"
[ -z "$out" ] || fail "a refused start wrote a report: $out"
kill -INT $holder
wait $holder

case="write errors"
for args in "-c 1 -i 0 127.0.0.1" "--json -c 1 -i 0 127.0.0.1" "--help"; do
  # shellcheck disable=SC2086
  "$cli" $args >/dev/full 2>"$work/err"
  status=$? err=$(cat "$work/err")
  expect_status 1
  expect_err "nelvar-cli: write error: No space left on device"
  # shellcheck disable=SC2086
  "$cli" $args >&- 2>"$work/err"
  status=$? err=$(cat "$work/err")
  expect_status 1
  expect_err "nelvar-cli: write error: Bad file descriptor"
done
# A reader that goes away: at once and quietly, with SIGPIPE as it comes and ignored.
start=$(now_ms)
"$cli" --loop -i 0 127.0.0.1 2>"$work/err" | head -n 1 >/dev/null
ms=$(($(now_ms) - start)) err=$(cat "$work/err")
expect_err ""
[ "$ms" -lt 3000 ] || fail "| head took $ms ms to end the loop"
(
  trap '' PIPE
  "$cli" --loop -i 0 --json 127.0.0.1 2>"$work/err" | head -n 1 >/dev/null
  echo "${PIPESTATUS[0]}" >"$work/status"
)
status=$(cat "$work/status") err=$(cat "$work/err")
expect_status 1
expect_err ""

[ "$fails" = 0 ] || { echo "$fails failures" >&2; exit 1; }
echo "nelvar-cli's options behave as ping's"
