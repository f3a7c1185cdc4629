#!/usr/bin/env bash
# The built window under a private Xvfb, closed through its window menu at a random
# moment of a run on loopback (while requests go out, between them, in the statistics
# pause), round after round: each time "Bye!" comes, the process ends by itself within
# seconds, with exit status 0. The delays are seeded; NELVAR_SEED repeats a sequence.
# usage: close-at-random.sh NELVAR_BINARY [ROUNDS]
set -uo pipefail
nelvar=$(realpath "$1")
rounds=${2:-10}

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
fail() { echo "FAIL (seed $seed, round $round): $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "pinging loopback needs a raw socket (root)"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

seed=${NELVAR_SEED:-$(( $(date +%s) % 32768 ))}
RANDOM=$seed
echo "seed $seed (NELVAR_SEED=$seed repeats this sequence)"
round=-

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../support/x11-session.sh"
start_xvfb "$work" || skip "Xvfb did not start: $(cat "$work/xvfb.log")"

for round in $(seq "$rounds"); do
  (cd "$work" && QT_QPA_PLATFORM=xcb exec "$nelvar") >"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(find_window '^Nelvar \(The Easiest GUI ping tool\)$') || fail "the window did not appear: $(cat "$work/app.log")"
  xdotool windowfocus --sync "$main" 2>/dev/null
  xdotool type --delay 5 "127.0.0.1"
  xdotool key Return           # four requests 500 ms apart, then the statistics pause
  delay=$(( RANDOM % 1500 ))   # well before "Finished!" (2.5 s), which would hold the window
  sleep "$(awk "BEGIN { print $delay / 1000 }")"
  # Tab to the Ping button, whose window menu (Shift+F10) has Close.
  xdotool key Tab shift+F10
  sleep 0.2
  xdotool key c
  bye=$(find_window '^Nelvar$') || fail "no \"Bye!\" box after closing at ${delay} ms"
  xdotool windowfocus --sync "$bye" 2>/dev/null
  xdotool key Return
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$app_pid" 2>/dev/null && fail "still running 5 s after Bye! (closed at ${delay} ms)"
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "exit status $status (closed at ${delay} ms): $(cat "$work/app.log")"
  echo "round $round: closed at ${delay} ms, Bye!, exit status 0"
done
