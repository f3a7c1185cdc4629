#!/usr/bin/env bash
# End to end: the built window under Xvfb inside a namespace testbed. Types a target's
# address into the host box, presses Enter, dismisses "Finished!", presses Copy, and
# checks the report on the X clipboard; then closes the window through its menu and
# expects "Bye!" and exit status 0.
# usage: window_e2e.sh NELVAR_BINARY NELVAR_TESTBED_BINARY
set -uo pipefail
nelvar=$1
testbed=$2
SKIP=77

skip() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL (cannot run under CI): $1" >&2
    exit 1
  fi
  echo "SKIP: $1"
  exit $SKIP
}
fail() {
  echo "FAIL: $1" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root to build network namespaces"
for tool in ip Xvfb xdotool xclip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

name="nve2e$$"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  "$testbed" down "$name" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

"$testbed" up "$name" --target 1 >"$work/testbed.log" 2>&1 || skip "no testbed: $(tail -1 "$work/testbed.log")"
target=198.19.1.2

. "$(dirname "$0")/../support/x11-session.sh"
start_xvfb "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

ip netns exec "$name-c" env DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$nelvar" >"$work/app.log" 2>&1 &
app_pid=$!

main=$(find_window '^Nelvar \(The Easiest GUI ping tool\)$') || fail "the window did not appear: $(cat "$work/app.log")"
xdotool windowfocus --sync "$main" 2>/dev/null
# The host box has the focus when the window opens.
xdotool type --delay 20 "$target"
xdotool key Return

finished=$(find_window '^Nelvar$')
for _ in $(seq 40); do
  [ -n "$finished" ] && break
  finished=$(find_window '^Nelvar$')
done
[ -n "$finished" ] || fail "no \"Finished!\" box"
xdotool windowfocus --sync "$finished" 2>/dev/null
xdotool key Return
sleep 0.3

# Back in the host box: Tab through Ping, DF, the output, TTL, Bytes, Count and Timeout
# to Copy, and press it.
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool key --delay 30 Tab Tab Tab Tab Tab Tab Tab Tab space
sleep 0.3
report=$(xclip -selection clipboard -o 2>/dev/null)

for expected in "The IP is: $target" "Pinging [$target] with 32 bytes of data" \
                "Reply from $target: bytes=32 time" \
                "Packets: Sent = 4, Received = 4, Lost = 0 <0% Lost>" \
                "Approximate round trip times in milli-seconds:"; do
  grep -qF -- "$expected" <<<"$report" || fail "report lacks \"$expected\"; clipboard was: $report"
done
[ "$(grep -c 'Reply from' <<<"$report")" -eq 4 ] || fail "expected 4 reply lines: $report"
printf '%s' "$report" | od -c | grep -q '\\r  \\n' || fail "report lost its CR LF line ends"

# Close through the window menu (Shift+F10 on the Copy button, then Close) and say Bye.
xdotool key shift+F10
sleep 0.3
xdotool key c
bye=$(find_window '^Nelvar$') || fail "no \"Bye!\" box"
xdotool windowfocus --sync "$bye" 2>/dev/null
xdotool key Return
for _ in $(seq 400); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not end after Bye!"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS"
