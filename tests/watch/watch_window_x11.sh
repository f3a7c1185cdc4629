#!/usr/bin/env bash
# The built program under Xvfb: `Nelvar --watch` with hosts in a network namespace of this
# test (its loopback answers 198.18.8.0/22; 198.18.30.9 sits behind a link whose far end
# has no address, so it never answers; a name cannot be looked up, the namespace has no way out). The watch window must
# appear with one row per host in the history file's list; after a while it is photographed
# with `import` into the build folder (watch-window.png) and the history holds requests.
# usage: watch_window_x11.sh NELVAR_BINARY OUTPUT_PNG
set -uo pipefail
nelvar=$1
picture=$2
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

[ "$(id -u)" -eq 0 ] || skip "needs root to make a network namespace"
for tool in ip Xvfb xdotool import; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

netns="nvwatch$$"
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
made_netns=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$made_netns" ] && ip netns del "$netns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$netns" || skip "cannot make a network namespace"
made_netns=1
ip -n "$netns" link set lo up &&
  ip -n "$netns" route add local 198.18.8.0/22 dev lo &&
  ip -n "$netns" link add quiet0 type veth peer name quiet1 &&
  ip -n "$netns" link set quiet0 up &&
  ip -n "$netns" link set quiet1 up &&
  ip -n "$netns" addr add 198.18.30.1/24 dev quiet0 &&
  ip -n "$netns" neigh add 198.18.30.9 lladdr 02:00:00:00:00:09 dev quiet0 nud permanent ||
  fail "cannot set up the namespace $netns"

. "$(dirname "$0")/../support/x11-session.sh"
start_xvfb "$work" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

hosts=(198.18.8.1 198.18.8.2 198.18.9.77 198.18.30.9 no-such-host.test)
ip netns exec "$netns" env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
  XDG_DATA_HOME="$work/data" HOME="$work" "$nelvar" --watch "${hosts[@]}" >"$work/app.log" 2>&1 &
app_pid=$!

watch=$(find_window '^Nelvar watch$') || fail "the watch window did not appear: $(cat "$work/app.log")"
find_window '^Nelvar \(The Easiest GUI ping tool\)$' >/dev/null || fail "the main window did not appear"
history="$work/data/nelvar/history.sqlite"
[ -s "$history" ] || fail "no history file at \$XDG_DATA_HOME/nelvar/history.sqlite"
# Four down-going timeouts and a few seconds of replies, then the picture.
sleep "${NELVAR_WATCH_SECONDS:-8}"
kill -0 "$app_pid" 2>/dev/null || fail "Nelvar ended: $(cat "$work/app.log")"
xdotool windowactivate --sync "$watch" 2>/dev/null
sleep 1.5
import -window "$watch" "$picture" || fail "import could not photograph the window"
[ -s "$picture" ] || fail "no picture"

if command -v sqlite3 >/dev/null; then
  listed=$(sqlite3 "$history" "SELECT group_concat(host, ' ') FROM (SELECT host FROM watched_hosts ORDER BY position)")
  [ "$listed" = "${hosts[*]}" ] || fail "the remembered list is '$listed'"
  sent=$(sqlite3 "$history" "SELECT coalesce(sum(sent), 0) FROM sample_blocks")
  [ "$sent" -gt 0 ] || fail "no request in the history"
  changes=$(sqlite3 "$history" "SELECT count(*) FROM state_changes")
  [ "$changes" -ge 4 ] || fail "only $changes changes of state in the history"
fi
echo "PASS: the watch window under X with ${#hosts[@]} hosts; picture in $picture"
