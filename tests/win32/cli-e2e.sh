#!/usr/bin/env bash
# nelvar-cli.exe as a console user runs it, inside the namespaces of in-netns.sh (its
# names come from the client's hosts file; no lookup leaves the testbed):
#   in-netns.sh cli-e2e.sh WINE-RUN nelvar-cli.exe
set -uo pipefail
wine_run=$1 program=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/nelvar-cli-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  echo "--- stdout:" >&2; cat "$work/out" >&2
  echo "--- stderr:" >&2; cat "$work/err" >&2
  failures=$((failures + 1))
}

# run EXPECTED-STATUS ARGS...: the program's output in $work/out and $work/err.
run() {
  local expected=$1 status=0
  shift
  "$wine_run" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  [ "$status" -eq "$expected" ] || fail "nelvar-cli $* exited $status, not $expected"
  # The console gets LF line ends, as on Linux: no CR anywhere.
  if grep -q $'\r' "$work/out" "$work/err"; then fail "nelvar-cli $*: a CR in the output"; fi
}
expect_out() { grep -Eq "$1" "$work/out" || fail "no line matching '$1' on stdout"; }
expect_err() { grep -Fq "$1" "$work/err" || fail "no '$1' on stderr"; }

run 0 --help
expect_out '^Usage: nelvar-cli \[OPTION\]\.\.\. HOST\.\.\.$'
expect_out '^  -c, --count'

# The help shows what Windows has: -I takes an address, and Linux's --metrics is not there.
expect_out '^  -I, --interface ADDRESS send from this IPv4 address$'
expect_out 'Ctrl\+Break'
if grep -Eq -- '--metrics|SIGTERM|cap_net_raw' "$work/out"; then fail "--help lists what Windows does not have"; fi

run 2 --bogus 127.0.0.1
expect_err "nelvar-cli: unknown option '--bogus'"
[ ! -s "$work/out" ] || fail "a usage error wrote to stdout"

run 0 -c 2 -i 0.2 127.0.0.1
[ "$(grep -c '^Reply from 127\.0\.0\.1: bytes=32 time' "$work/out")" -eq 2 ] || fail "not two replies from 127.0.0.1"
expect_out $'^\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>$'

# Through the router to the target: a real path, and a name from the hosts file.
run 0 -c 1 target.test
expect_out "^Reply from ${NELVAR_NET_TARGET//./\\.}: bytes=32 time"

# A name that does not resolve: its message and the usage status, beside a host that answers.
run 2 -c 1 no.such.host.invalid
expect_out '^Bad host name no\.such\.host\.invalid$'

# An address that never answers (the target's network has no such host): exit 1.
run 1 -c 1 -W 0.3 198.19.1.99

run 0 --json -c 1 127.0.0.1
python3 -c '
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert events, "no JSON lines"
kinds = [e["event"] for e in events]
assert kinds[0] == "address" and kinds[-1] == "end", kinds
assert [e["from"] for e in events if e["event"] == "reply"] == ["127.0.0.1"], events
assert [e["echo_replies"] for e in events if e["event"] == "statistics"] == [1], events
assert all(e["time"].endswith("Z") for e in events), events
' "$work/out" || fail "--json: not valid JSON lines with the run's events"

# -w sets the stop as Ctrl+C does: the loop ends with its statistics.
run 0 -l -w 1 -i 0.2 127.0.0.1
expect_out '^Ping statistics for \[127\.0\.0\.1\]:$'

# TTL 0 goes to Winsock as the window's run asks it. Wine's sockets refuse it (Linux does),
# so the run reports the TTL its requests carry, and that TTL is what leaves the client.
if command -v tcpdump >/dev/null; then
  tcpdump -i c0 -n -v -l -U 'icmp[icmptype] == icmp-echo' >"$work/wire" 2>/dev/null &
  capture=$!
  for _ in $(seq 50); do [ -e "$work/wire" ] && break; sleep 0.1; done
  sleep 0.5
fi
run 0 -c 2 -i 0.2 -t 0 target.test
expect_out "^TTL 0 cannot be sent here; the requests carry the system's default TTL 128\.$"
[ "$(grep -c "^Reply from ${NELVAR_NET_TARGET//./\\.}: bytes=32 time" "$work/out")" -eq 2 ] || fail "-t 0: not two replies"
if [ -n "${capture:-}" ]; then
  sleep 0.5
  kill "$capture"
  wait "$capture" 2>/dev/null
  [ "$(grep -c 'ttl 128,' "$work/wire")" -eq 2 ] || { cat "$work/wire" >&2; fail "-t 0: the requests did not leave with TTL 128"; }
fi
run 2 -c 1 -t 256 127.0.0.1
expect_err "nelvar-cli: --ttl: Valid range is from 0 to 255!"

# What Winsock does not offer here is refused, never ignored.
run 2 -c 1 -I eth0 127.0.0.1
expect_err "nelvar-cli: -I: on Windows only an IPv4 source address is supported"
run 2 -c 1 --metrics 9100 127.0.0.1
expect_err "nelvar-cli: --metrics is not available on Windows"
run 0 -c 1 -I 127.0.0.1 127.0.0.1
expect_out '^Reply from 127\.0\.0\.1: '
run 2 -c 1 -I 198.51.100.7 127.0.0.1
expect_err "nelvar-cli: -I: cannot send from 198.51.100.7"

# A name and an argument with an escape sequence and U+202E reach the console escaped, in
# the report, the resolver's diagnostic and a usage error alike. UTF-8 arguments need a
# UTF-8 locale for wine to pass them on as such.
export LC_ALL=C.UTF-8
hostile=$(printf 'ev\033[0mil\342\200\256tset.invalid')
run 2 -c 1 "$hostile"
expect_out '^Bad host name ev\\x1b\[0mil\\u202etset\.invalid$'
expect_err 'Invalid address ev\x1b[0mil\u202etset.invalid, getaddrinfo() failed'
run 2 -c "$(printf '1\033[1A')" 127.0.0.1
expect_err "nelvar-cli: --count: '1\\x1b[1A' is not a number"
run 2 -c 1 "$hostile" 127.0.0.1
expect_out '^ev\\x1b\[0mil\\u202etset\.invalid: Bad host name ev\\x1b\[0mil\\u202etset\.invalid$'
for stream in out err; do
  if grep -q "$(printf '\033')" "$work/$stream" || grep -q "$(printf '\342\200\256')" "$work/$stream"; then
    fail "raw ESC or U+202E on std$stream"
  fi
done

# Ctrl+C through the console control handler: wine turns a SIGINT of its process into
# CTRL_C_EVENT and runs the program's handler on a thread of its own. The run stops as
# with the Stop button; without the handler the process would end at once, with nothing.
"$wine_run" "$program" -l -i 0.2 127.0.0.1 >"$work/out" 2>"$work/err" </dev/null &
pid=$!
for _ in $(seq 300); do
  grep -q '^Reply from' "$work/out" && break
  sleep 0.1
done
kill -INT "$pid"
# Far longer than the second it takes; only so that a hang fails instead of waiting forever.
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  fail "Ctrl+C did not end nelvar-cli -l"
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "nelvar-cli -l exited $status after Ctrl+C, not 0"
expect_out '^Ping statistics for \[127\.0\.0\.1\]:$'
expect_out $'^\tPackets: Sent = [1-9][0-9]*, Received = [0-9]+, Lost = [0-9]+ <[0-9]+% Lost>$'
expect_out '^User canceled$'
expect_out '^Fast IP: 127\.0\.0\.1$'

[ "$failures" -eq 0 ] || { echo "cli-e2e.sh: $failures failed" >&2; exit 1; }
echo "cli-e2e.sh: all passed"
