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

# What Winsock does not offer here is refused, never ignored.
run 2 -c 1 -I eth0 127.0.0.1
expect_err "nelvar-cli: -I: on Windows only an IPv4 source address is supported"
run 2 -c 1 --metrics 9100 127.0.0.1
expect_err "nelvar-cli: --metrics is not available on Windows"
run 0 -c 1 -I 127.0.0.1 127.0.0.1
expect_out '^Reply from 127\.0\.0\.1: '
run 2 -c 1 -I 198.51.100.7 127.0.0.1
expect_err "nelvar-cli: -I: cannot send from 198.51.100.7"

[ "$failures" -eq 0 ] || { echo "cli-e2e.sh: $failures failed" >&2; exit 1; }
echo "cli-e2e.sh: all passed"
