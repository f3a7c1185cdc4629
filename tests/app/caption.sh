#!/usr/bin/env bash
# The real program's message boxes on a private X server, under the file names it is
# installed as and under a name a user gave it: "nelvar" (Debian's) and "Nelvar" show the
# product's name, "pingtool" its own. The box is the one Quick Launch shows for an empty
# Fast IP box, so no network and no privilege are needed.
# Usage: caption.sh path/to/Nelvar
# Exit 77 (skipped) when something it needs is missing; under CI that is a failure.
set -euo pipefail
nelvar=$(realpath "$1")

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

if [ -z "${NELVAR_UNDER_XVFB:-}" ]; then
  export NELVAR_UNDER_XVFB=1
  exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d)
pid=
stop() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=
}
cleanup() {
  local status=$?
  stop
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits for a shown window whose name matches the regular expression $1; prints its id.
find_window() {
  local found=
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}

# Starts the program under the file name $1, clicks Quick Launch with the Fast IP box empty
# and checks the message box's caption is $2.
expect_caption() {
  local name=$1 caption=$2
  mkdir -p "$work/$name.d"
  cp "$nelvar" "$work/$name.d/$name"
  (cd "$work" && QT_QPA_PLATFORM=xcb exec "$work/$name.d/$name") 2>"$work/$name.err" &
  pid=$!
  local window
  window=$(find_window "Easiest GUI ping tool")
  [ -n "$window" ] || fail "$name: the window did not appear: $(cat "$work/$name.err")"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # Quick Launch, in dialog units (the template is 320 x 314).
  xdotool mousemove --window "$window" $(((257 + 25) * WIDTH / 320)) $(((241 + 7) * HEIGHT / 314)) click 1
  # xdotool matches names regardless of case: the caption is compared here.
  local box
  box=$(find_window "^$caption\$")
  [ -n "$box" ] || fail "$name: no message box captioned '$caption'"
  local shown
  shown=$(xdotool getwindowname "$box")
  [ "$shown" = "$caption" ] || fail "$name: the message box is captioned '$shown', wanted '$caption'"
  xdotool windowfocus --sync "$box" key Return
  stop
}

expect_caption nelvar Nelvar
expect_caption Nelvar Nelvar
expect_caption NELVAR Nelvar
expect_caption pingtool pingtool
echo "captions as expected"
