#!/usr/bin/env bash
# The real window on a private X server: Copy and Copy IP read back from the CLIPBOARD
# selection by xclip, Save through the save-file dialog, Clear, and Quick Launch with a
# stand-in xdg-open, and the logo and web buttons. The run pings loopback only.
# Usage: window-export.sh path/to/Nelvar maker-site-host partner-site-host
# Exit 77 (skipped) when something it needs is missing; under CI that is a failure.
set -euo pipefail
nelvar=$(realpath "$1") maker=$2 partner=$3

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
for tool in xvfb-run xdotool xclip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ "$(id -u)" -eq 0 ] || skip "the ping run needs a raw socket (root)"

if [ -z "${NELVAR_UNDER_XVFB:-}" ]; then
  export NELVAR_UNDER_XVFB=1
  exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  local status=$?
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The desktop's opener, replaced by one that records its arguments.
mkdir "$work/bin" "$work/logs"
printf '#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "%s/opened"\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

unset BROWSER DEFAULT_BROWSER  # a browser named there would be asked before xdg-open
(cd "$work/logs" && PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb exec "$nelvar") 2>"$work/stderr" &
pid=$!

window=
for _ in $(seq 100); do
  window=$(xdotool search --name "Easiest GUI ping tool" 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear"
eval "$(xdotool getwindowgeometry --shell "$window")"

# Clicks the middle of a control given in dialog units (the template is 320 x 314).
click() {
  local x=$(( ($1 + $3 / 2) * WIDTH / 320 )) y=$(( ($2 + $4 / 2) * HEIGHT / 314 ))
  xdotool mousemove --window "$window" "$x" "$y" click 1
  sleep 0.4
}
copy_button() { click 199 224 50 14; }
copy_ip_button() { click 199 241 50 14; }
save_button() { click 257 224 50 14; }
clear_button() { click 141 224 50 14; }
fast_ip_box() { click 75 242 114 12; }
host_box() { click 75 15 177 12; }
clipboard() { xclip -o -selection clipboard -target UTF8_STRING > "$1"; }
# Waits for a shown window of that name, focuses it and presses Return in it.
press_return_in() {
  local found=
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "no window named $1"
  xdotool windowfocus --sync "$found"
  xdotool key Return
  sleep 0.6
}
xdotool windowfocus --sync "$window"

# Copy of the empty output box: what another program held is gone, the text is empty.
printf 'held before' | xclip -i -selection clipboard
copy_button
clipboard "$work/empty"
[ ! -s "$work/empty" ] || fail "Copy of an empty box left: $(cat "$work/empty")"

# A typed Fast IP text, spaces kept: Copy IP takes it unchanged.
fast_ip_box
xdotool type --delay 10 " 198.18.0.2 "
copy_ip_button
clipboard "$work/fastip"
[ "$(cat "$work/fastip")" = " 198.18.0.2 " ] || fail "Copy IP gave '$(cat "$work/fastip")'"
# Clicks a control and checks the one address the opener got.
expect_opened() {
  rm -f "$work/opened"
  click "$1" "$2" "$3" "$4"
  for _ in $(seq 50); do [ -e "$work/opened" ] && break; sleep 0.1; done
  [ "$(cat "$work/opened" 2>/dev/null)" = "$(printf '1\n%s' "$5")" ] ||
    fail "control at $1,$2 opened: $(cat "$work/opened" 2>/dev/null), wanted $5"
}
# Spaces around the host: kept and encoded, an address Qt cannot hand over; Quick Launch
# starts nothing and the window says so in its message box.
rm -f "$work/opened"
click 257 241 50 14
press_return_in "^Nelvar$"
[ ! -e "$work/opened" ] || fail "Quick Launch of ' 198.18.0.2 ' opened: $(cat "$work/opened")"
xdotool windowfocus --sync "$window"
# Typed text that is an address reaches the opener as one argument, encoded as a URL; a
# scheme typed with it is not doubled; an IPv6 address is bracketed.
quick_launch() {
  fast_ip_box
  xdotool key ctrl+a
  xdotool type --delay 10 "$1"
  expect_opened 257 241 50 14 "$2"
}
quick_launch "198.18.0.2/a b" "http://198.18.0.2/a%20b"
quick_launch "http://198.18.0.2" "http://198.18.0.2"
quick_launch "2001:db8::2" "http://[2001:db8::2]"
expect_opened 187 272 64 28 "http://$maker"                                      # the logo
expect_opened 257 272 50 14 "http://$maker/help.php?prod=nelvar&ver=2.0"         # Online Help
expect_opened 257 288 50 14 "http://$maker/update.php?prod=nelvar&ver=2.0"       # Check Update
expect_opened 139 287 36 14 "http://$partner"                                    # Go

# A ping run on loopback fills the report; Copy takes it byte for byte.
host_box
xdotool type --delay 10 "127.0.0.1"
xdotool key Return
press_return_in "^Nelvar$"   # "Finished!"
copy_button
clipboard "$work/report"
grep -q "127.0.0.1" "$work/report" || fail "the report holds no line about 127.0.0.1"
[ "$(tail -c 2 "$work/report" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "the copied report does not end in CR LF"
if tr -d '\r' < "$work/report" | cmp -s - "$work/report"; then fail "the copied report has no CR"; fi

# Save: the proposed name accepted as it is; the file holds the same bytes as the clipboard.
save_button
press_return_in "^Save As$"
saved=$(ls "$work/logs"/Nelvar\ ????-??-??\ \(??-??-??\).log 2>/dev/null | head -1)
[ -n "$saved" ] || fail "no log file with the proposed name: $(ls "$work/logs")"
cmp "$work/report" "$saved" || fail "the saved file differs from the copied report"

# Clear empties the report: a later Copy leaves an empty text.
clear_button
copy_button
clipboard "$work/cleared"
[ ! -s "$work/cleared" ] || fail "Copy after Clear left: $(cat "$work/cleared")"
echo "window export: Copy, Copy IP, Save, Clear, the logo and the web buttons behave"
