#!/usr/bin/env bash
# scripts/sqlite-windows on a copy of the source it fetched for this build (no network is
# needed): a damaged file is refused by the .dsc's checksums and nothing is made from it;
# the intact copy makes the amalgamation, and a second call leaves it as it is.
#   sqlite-cache.sh SQLITE_WINDOWS FETCHED_SOURCE_DIR
set -uo pipefail
script=$1 fetched=$2
fail() { echo "sqlite-cache: $*" >&2; exit 1; }
compgen -G "$fetched/sqlite3_*.dsc" >/dev/null || fail "no fetched source in $fetched"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/damaged"
cp -r "$fetched" "$work/damaged/source"
tarball=$(compgen -G "$work/damaged/source/sqlite3_*.debian.tar.xz" | head -n 1)
printf 'x' >>"$tarball"
if "$script" "$work/damaged" >"$work/damaged.log" 2>&1; then
  fail "a damaged cache was used"
fi
grep -q "does not match" "$work/damaged.log" || { cat "$work/damaged.log" >&2; fail "no clear message"; }
[ ! -e "$work/damaged/amalgamation" ] || fail "an amalgamation was made from a damaged cache"

mkdir -p "$work/intact"
cp -r "$fetched" "$work/intact/source"
"$script" "$work/intact" >"$work/intact.log" 2>&1 || { cat "$work/intact.log" >&2; fail "the intact cache was refused"; }
grep -q "fetching" "$work/intact.log" && fail "it fetched again with the source at hand"
grep -q '#define SQLITE_VERSION ' "$work/intact/amalgamation/sqlite3.h" || fail "no sqlite3.h"
[ -s "$work/intact/amalgamation/sqlite3.c" ] || fail "no sqlite3.c"
before=$(stat -c %Y "$work/intact/amalgamation/sqlite3.c")
"$script" "$work/intact" >"$work/again.log" 2>&1 || fail "the second call failed"
[ "$(stat -c %Y "$work/intact/amalgamation/sqlite3.c")" = "$before" ] || fail "the second call made it again"
echo "sqlite-cache: passed"
