#!/usr/bin/env bash
# The built program on a terminal with no display (DISPLAY, WAYLAND_DISPLAY and
# QT_QPA_PLATFORM unset): -V/--version and -h/--help answer on stdout and exit 0 before Qt
# starts; an argument Qt does not take, or an option among --watch's hosts, gives one line
# on stderr and exit 2, the same with a display (offscreen) and without, and no window.
# Only arguments that would open the window say in one line that it needs a display (exit 1).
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

for opt in --version -V; do
  nodisplay "$opt"
  expect "$opt" 0 "^Nelvar ${version//./\\.}\$" ''
  [ "$(wc -l <"$work/out")" -eq 1 ] || fail "$opt: more than one line"
  [ -s "$work/err" ] && fail "$opt wrote to stderr: $(cat "$work/err")"
done

for opt in --help -h; do
  nodisplay "$opt"
  expect "$opt" 0 '^Usage: .*--help.*--version' ''
  grep -q -- '--version' "$work/out" || fail "$opt does not list --version"
  grep -q -- '--watch \[HOST...\]' "$work/out" || fail "$opt does not list --watch"
  [ -s "$work/err" ] && fail "$opt wrote to stderr: $(cat "$work/err")"
done

# Arguments that open the window, Qt's own options among them: only these need a display.
for args in "" "--watch 198.18.0.1" "-style Fusion --watch" "-title --help"; do
  # shellcheck disable=SC2086  # each case is a list of words
  nodisplay $args
  expect "'$args' without a display" 1 '' 'needs a graphical display'
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$args' without a display: not one line on stderr: $(cat "$work/err")"
done

# Refused with or without a display, before any window: "arguments|message".
refused=("--bogus|unknown argument '--bogus'"
         "extra|unknown argument 'extra'"
         "-x|unknown argument '-x'"
         "-style Fusion foo|unknown argument 'foo'"
         "127.0.0.1 --watch|unknown argument '127.0.0.1'"
         "--watch 127.0.0.1 -x|'-x' is not a host to watch")
for mode in nodisplay offscreen; do
  for case in "${refused[@]}"; do
    args=${case%%|*} message=${case#*|}
    # shellcheck disable=SC2086
    $mode $args
    expect "$mode '$args'" 2 '' "^$(basename "$bin"): $message \\(see '$(basename "$bin") --help'\\)\\.\$"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$mode '$args': not one line on stderr: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$mode '$args' wrote to stdout: $(cat "$work/out")"
  done
done

[ $fails -eq 0 ] && echo "command line: all cases pass"
exit $((fails > 0))
