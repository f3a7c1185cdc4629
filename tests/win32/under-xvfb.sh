#!/usr/bin/env bash
# Runs a command with a private X server for it (a wine program needs a display to make
# windows): under-xvfb.sh COMMAND ARGS...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/x11-session.sh"
work=$(mktemp -d)
stop() {
  # The wine server that served this display goes with it.
  [ -n "${NELVAR_WINEPREFIX:-}" ] && WINEPREFIX=$NELVAR_WINEPREFIX wineserver -k 2>/dev/null
  kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
start_xvfb "$work" || { echo "under-xvfb.sh: no X server" >&2; exit 1; }
"$@"
