#!/usr/bin/env bash
# The built program on a terminal with no display: --version and --help answer on stdout
# and exit 0 before Qt starts; without arguments it says in one line that it needs a
# display and exits 1. With a display (offscreen), an argument Qt does not take gives one
# line on stderr and exit 2, and no window; so does an option among --watch's hosts.
# usage: command-line.sh NELVAR_BINARY VERSION
set -uo pipefail
bin=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Runs the program with no display at all; leaves stdout, stderr and the status.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" "$@" >"$work/out" 2>"$work/err"; status=$?; }
offscreen() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" \
    timeout 10 "$bin" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
expect() {  # what status stdout-pattern stderr-pattern (an empty pattern checks nothing)
  local what=$1 want=$2 out=$3 err=$4
  [ "$status" -eq "$want" ] || fail "$what: exit status $status, expected $want"
  [ -z "$out" ] || grep -Eq -- "$out" "$work/out" || fail "$what: stdout does not match /$out/: $(cat "$work/out")"
  [ -z "$err" ] || grep -Eq -- "$err" "$work/err" || fail "$what: stderr does not match /$err/: $(cat "$work/err")"
}

nodisplay --version
expect "--version" 0 "^Nelvar ${version//./\\.}\$" ''
[ "$(wc -l <"$work/out")" -eq 1 ] || fail "--version: more than one line"
[ -s "$work/err" ] && fail "--version wrote to stderr: $(cat "$work/err")"

for opt in --help -h; do
  nodisplay "$opt"
  expect "$opt" 0 '^Usage: .*--help.*--version' ''
  grep -q -- '--version' "$work/out" || fail "$opt does not list --version"
  grep -q -- '--watch \[HOST...\]' "$work/out" || fail "$opt does not list --watch"
  [ -s "$work/err" ] && fail "$opt wrote to stderr: $(cat "$work/err")"
done

nodisplay
expect "no arguments, no display" 1 '' 'needs a graphical display'
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no display: not one line on stderr: $(cat "$work/err")"

for arg in --bogus extra -x; do
  offscreen "$arg"
  expect "unknown argument $arg" 2 '' "unknown argument '$arg'"
  [ "$(grep -c "unknown argument" "$work/err")" -eq 1 ] || fail "$arg: not one message"
done

# --watch takes hosts, never an option.
offscreen --watch 127.0.0.1 -x
expect "--watch with an option among its hosts" 2 '' "'-x' is not a host to watch"
offscreen 127.0.0.1 --watch
expect "a host without --watch" 2 '' "unknown argument '127.0.0.1'"

[ $fails -eq 0 ] && echo "command line: all cases pass"
exit $((fails > 0))
