#!/usr/bin/env bash
# The Windows edition as a user gets it: scripts/package-windows --built packs the build,
# the MSI's tables are read with msiinfo, then under wine (under-xvfb.sh gives the display
# and the prefix's server) it is installed with msiexec /qn, the installed Nelvar.exe is
# started and closed like a user closes it, and it is uninstalled again.
#   msi-install.sh WINE_RUN BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$here/../support/x11-session.sh"
wine_run=$1 build=$2
fail() { echo "msi-install: $*" >&2; exit 1; }
work=$(mktemp -d)
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

NELVAR_WINDOWS_BUILD_DIR=$build NELVAR_WINDOWS_PACKAGE_DIR=$work/package "$root/scripts/package-windows" --built \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "packaging failed"; }
cat "$work/package.log"
msi=$(tail -n 1 "$work/package.log")
zip=${msi%.msi}.zip

# The tables: the window and the command line, the Start-menu shortcut to the window, the
# version, per machine, the upgrade code that every release keeps.
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
property() { table Property | awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }
[ "$(table File | cut -f 3 | sort)" = $'Nelvar.exe\nnelvar-cli.exe' ] || fail "File table: $(table File)"
shortcut=$(table Shortcut)
[ "$(cut -f 2,5 <<<"$shortcut")" = $'ProgramMenuFolder\t[INSTALLDIR]Nelvar.exe' ] || fail "Shortcut table: $shortcut"
[ "$(property ProductVersion)" = "2.0.0.1" ] || fail "ProductVersion $(property ProductVersion)"
[ "$(property ALLUSERS)" = "1" ] || fail "not per machine"
[ "$(property UpgradeCode)" = "{48702806-D8D1-4B2D-800D-EE0B830C22B1}" ] || fail "UpgradeCode $(property UpgradeCode)"
product=$(property ProductCode)
# The executables inside are the stripped ones, and so are the zip's.
size=$(table File | awk -F'\t' '$3 == "Nelvar.exe" { print $4 }')
# The bound of scripts/package-windows (SQLite of the watch window's history included).
[ "$size" -le $((1536 * 1024)) ] || fail "Nelvar.exe is $size bytes"
# Listed once: grep -q ends early, which would fail the listing's pipe.
listing=$(unzip -Z1 "$zip")
for exe in Nelvar.exe nelvar-cli.exe; do
  grep -qx "$exe" <<<"$listing" || fail "no $exe in the zip"
done

prefix=$NELVAR_WINEPREFIX
program="$prefix/drive_c/Program Files/Nelvar/Nelvar.exe"
links=("$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Nelvar.lnk"
  "$prefix/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Nelvar.lnk")
# The uninstall entry, from the registry file once the server has written it out.
uninstall_entry() {
  WINEPREFIX=$prefix wineserver -w
  grep -qF "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\$product]" "$prefix/system.reg"
}
has_link() { for l in "${links[@]}"; do [ -f "$l" ] && return 0; done; return 1; }

start=$EPOCHREALTIME
"$wine_run" msiexec /i "Z:${msi//\//\\}" /qn || fail "msiexec /i failed"
awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "msi-install: installed in %.2f s\n", b - a }'
[ -f "$program" ] || fail "no $program"
cmp -s "$program" "$work/package/stage/Nelvar.exe" || fail "the installed program is not the packaged one"
cli=${program%/*}/nelvar-cli.exe
cmp -s "$cli" "$work/package/stage/nelvar-cli.exe" || fail "the installed nelvar-cli.exe is not the packaged one"
# The installed command line starts and answers.
version=$("$wine_run" 'C:\Program Files\Nelvar\nelvar-cli.exe' --version </dev/null) || fail "nelvar-cli.exe --version failed"
grep -q '^nelvar-cli 2\.0\.0\.1' <<<"$version" || fail "nelvar-cli.exe --version: $version"
has_link || fail "no Start-menu shortcut"
uninstall_entry || fail "no uninstall entry for $product"

# The installed program shows its window and ends through its close request ("Bye!").
"$wine_run" 'C:\Program Files\Nelvar\Nelvar.exe' &
app=$!
main=$(find_window '^Nelvar \(The Easiest GUI ping tool\)$') || fail "the installed program shows no window"
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key alt+F4
bye=$(find_window '^Nelvar$') || fail "no Bye! box"
for _ in $(seq 20); do
  xdotool windowactivate --sync "$bye" 2>/dev/null || xdotool windowfocus --sync "$bye" 2>/dev/null
  xdotool key Return
  sleep 0.3
  kill -0 "$app" 2>/dev/null || break
done
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the installed program is still running after Bye!"
wait "$app"
app=

"$wine_run" msiexec /x "Z:${msi//\//\\}" /qn || fail "msiexec /x failed"
[ ! -e "$program" ] || fail "$program is still there"
[ ! -e "$cli" ] || fail "$cli is still there"
has_link && fail "the shortcut is still there"
uninstall_entry && fail "the uninstall entry is still there"
echo "msi-install: passed"
