#!/usr/bin/env bash
# The real Nelvar.exe under wine, driven like a user with xdotool: type the target, press
# Enter, dismiss "Finished!", Copy, compare the clipboard with the report, close, "Bye!".
# Runs inside in-netns.sh (NELVAR_NET_TARGET) and under-xvfb.sh (DISPLAY):
#   window-e2e.sh WINE_RUN NELVAR_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/x11-session.sh"
wine_run=$1 exe=$2
fail() { echo "window-e2e: $*" >&2; exit 1; }
# dismiss WINDOW: presses Enter on a message box until it goes (a box that has just been
# mapped may not have the keyboard focus yet). Each key is given 3 s to arrive, as wine
# takes X key events late: a second Enter that comes after the box went would reach the
# main window and start a run.
dismiss() {
  for _ in $(seq 10); do
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key Return
    for _ in $(seq 30); do
      sleep 0.1
      xdotool search --onlyvisible --name '^Nelvar$' 2>/dev/null | grep -qx "$1" || return 0
    done
  done
  return 1
}

start=$EPOCHREALTIME
"$wine_run" "$exe" &
app=$!
trap 'kill $app 2>/dev/null' EXIT
main=$(find_window '^Nelvar \(The Easiest GUI ping tool\)$') || fail "no main window"
awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "window-e2e: window shown after %.2f s\n", b - a }'

xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool type --delay 20 "$NELVAR_NET_TARGET"
xdotool key Return
box=$(find_window '^Nelvar$') || fail "no Finished! box"
dismiss "$box" || fail "Finished! stays"

# Copy: the button's centre, from its place in dialog units (199,224 50x14) and the
# window's size (320 x 314 dialog units; wine draws no frame without a window manager).
eval "$(xdotool getwindowgeometry --shell "$main")"
x=$((X + 224 * WIDTH / 320)) y=$((Y + 231 * HEIGHT / 314))
sleep 0.5
xdotool mousemove "$x" "$y" click 1
sleep 1
report=$(xclip -o -selection clipboard 2>/dev/null) || fail "nothing on the clipboard"
# Wine's clipboard export turns CR LF into LF.
t=${NELVAR_NET_TARGET//./\\.}
expected="^The IP is: $t

Pinging \[$t\] with 32 bytes of data
(Reply from $t: bytes=32 time(<1|=[0-9]+)ms TTL=63
){4}
Ping statistics for \[$t\]:
	Packets: Sent = 4, Received = 4, Lost = 0 <0% Lost>
Approximate round trip times in milli-seconds:
	Minimum = [0-9]+ms, Maximum = [0-9]+ms, Average = [0-9]+ms$"
printf '%s\n' "$report" | head -20
python3 -c 'import re,sys; sys.exit(0 if re.fullmatch(sys.argv[1], sys.argv[2].rstrip("\n")) else 1)' \
  "$expected" "$report" || fail "the copied report differs"

# Close: Alt+F4 is the close request; "Bye!" then ends the application.
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+F4
bye=$(find_window '^Nelvar$') || fail "no Bye! box"
dismiss "$bye" || fail "Bye! stays"
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
if kill -0 $app 2>/dev/null; then
  [ -n "${NELVAR_E2E_SHOT:-}" ] && import -window root "$NELVAR_E2E_SHOT"
  xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | head
  fail "still running after Bye!"
fi
wait $app
echo "window-e2e: passed"
