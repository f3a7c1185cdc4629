#!/usr/bin/env bash
# The real Nelvar.exe under wine with --watch: a refused host is a message box and exit
# status 2; a host given opens "Nelvar watch" beside the main window, and the list is in
# the history file under the prefix's %LOCALAPPDATA%\Nelvar. Runs inside in-netns.sh and
# under-xvfb.sh:   watch-e2e.sh WINE_RUN NELVAR_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/x11-session.sh"
wine_run=$1 exe=$2
fail() { echo "watch-e2e: $*" >&2; exit 1; }
[ -n "${NELVAR_WINEPREFIX:-}" ] || fail "NELVAR_WINEPREFIX is not set"
# Presses Enter on a message box until it goes (wine takes X key events late).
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

# The history folder is the prefix's; it is removed afterwards only if this run made it.
local_data=$NELVAR_WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
folder=$local_data/Nelvar
made_folder=1
[ -e "$folder" ] && made_folder=0
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ "$made_folder" -eq 1 ] && rm -rf "$folder"
}
trap cleanup EXIT

"$wine_run" "$exe" --watch "" &
app=$!
box=$(find_window '^Nelvar$') || fail "no box for the refused host"
dismiss "$box" || fail "the refusal's box stays"
wait "$app"
status=$?
app=
[ "$status" -eq 2 ] || fail "a refused host exits with $status, not 2"

host=127.0.0.1
"$wine_run" "$exe" --watch "$host" &
app=$!
main=$(find_window '^Nelvar \(The Easiest GUI ping tool\)$') || fail "no main window"
find_window '^Nelvar watch$' >/dev/null || fail "no watch window"
history=$folder/history.sqlite
# The file comes first, its tables and the list within a moment.
listed=
for _ in $(seq 100); do
  listed=$(python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True, timeout=5)
print(",".join(h for (h,) in db.execute("SELECT host FROM watched_hosts ORDER BY position")))' "$history" 2>/dev/null)
  [ "$listed" = "$host" ] && break
  sleep 0.1
done
[ -f "$history" ] || fail "no $history"
[ "$listed" = "$host" ] || fail "the watched list in $history is '$listed', not '$host'"

xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+F4
bye=$(find_window '^Nelvar$') || fail "no Bye! box"
dismiss "$bye" || fail "Bye! stays"
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "still running after Bye!"
wait "$app"
app=
echo "watch-e2e: passed"
