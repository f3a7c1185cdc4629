#!/usr/bin/env bash
# nelvar-cli builds and runs where Qt is not installed: a build folder of its own with the
# window, tests and benchmarks off and CMake forbidden to find Qt, then the program built
# there answers --version, refuses a bad value with status 2 and pings 127.0.0.1 (or, with
# no socket at all, reports the socket failure with status 1).
# usage: build-without-qt.sh SOURCE_DIR VERSION
set -euo pipefail
src=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELVAR_GUI=OFF -DNELVAR_TESTS=OFF \
  -DNELVAR_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configuring without Qt failed"; }
cmake --build "$work" -j 4 --target nelvar-cli >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log"; fail "building nelvar-cli without Qt failed"; }
# Not one compile command may see a Qt header folder.
grep -qi 'qt6\|qtcore' "$work/compile_commands.json" && fail "a compile command names Qt"

cli=$work/cli/nelvar-cli
out=$("$cli" --version) || fail "--version failed"
[ "$out" = "nelvar-cli $version" ] || fail "--version says: $out"
status=0
"$cli" --ttl 256 127.0.0.1 >/dev/null 2>"$work/err" || status=$?
[ $status = 2 ] || fail "--ttl 256 gave exit status $status, expected 2"
grep -qF -- '--ttl: Valid range is from 1 to 255!' "$work/err" || fail "--ttl 256 said: $(cat "$work/err")"
status=0
"$cli" --count 1 --interval 0 127.0.0.1 >"$work/out" 2>&1 || status=$?
case $status in
  0) grep -q '^Reply from 127\.0\.0\.1: bytes=32 ' "$work/out" || fail "no reply: $(cat "$work/out")" ;;
  1) grep -qx 'SOCKET() failed with error code 1' "$work/out" || fail "no reply and no socket failure: $(cat "$work/out")" ;;
  *) fail "pinging 127.0.0.1 gave exit status $status: $(cat "$work/out")" ;;
esac
echo "nelvar-cli builds and runs without Qt"
