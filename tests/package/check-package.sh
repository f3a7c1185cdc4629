#!/usr/bin/env bash
# Builds the Debian package once with scripts/package and checks it: its name, its files,
# the desktop entry, the AppStream record, the icons, the manual pages, the dependencies,
# lintian, the post-install step and the packaged programs themselves (the window and
# nelvar-cli).
# Exit 77 (skipped) when a checking tool is missing; under CI that is a failure instead.
# usage: check-package.sh SOURCE_DIR PACKAGE_BUILD_DIR VERSION
set -uo pipefail
src=$1 build=$2 version=$3
skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps cpack lintian desktop-file-validate appstreamcli man file objdump; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps package)"
done
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

NELVAR_PACKAGE_BUILD_DIR=$build "$src/scripts/package" >"$work/package.log" 2>&1 ||
  { tail -40 "$work/package.log"; echo "FAIL: scripts/package failed"; exit 1; }
deb=$(tail -n 1 "$work/package.log")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "nelvar_${version}_${arch}.deb" ] || fail "package file is $(basename "$deb")"
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
echo "package: $deb"

# Every file a desktop installation needs, with its mode.
id=example.nelvar.Nelvar
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $1, $6 }' >"$work/contents"
want=("-rwxr-xr-x /usr/bin/nelvar"
      "-rwxr-xr-x /usr/bin/nelvar-cli"
      "-rwxr-xr-x /usr/libexec/nelvar/nelvar-probe"
      "-rw-r--r-- /usr/share/applications/$id.desktop"
      "-rw-r--r-- /usr/share/metainfo/$id.metainfo.xml"
      "-rw-r--r-- /usr/share/icons/hicolor/scalable/apps/$id.svg"
      "-rw-r--r-- /usr/share/man/man1/nelvar.1.gz"
      "-rw-r--r-- /usr/share/man/man1/nelvar-cli.1.gz"
      "-rw-r--r-- /usr/share/bash-completion/completions/nelvar-cli"
      "-rw-r--r-- /usr/share/doc/nelvar/copyright"
      "-rw-r--r-- /usr/share/doc/nelvar/changelog.gz")
for size in 16 32 48 64 128 256; do
  want+=("-rw-r--r-- /usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for line in "${want[@]}"; do
  grep -qxF -- "$line" "$work/contents" || fail "package lacks '$line'"
done
grep -q ' /usr/bin/Nelvar$' "$work/contents" && fail "package holds the build's upper-case /usr/bin/Nelvar"

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

# The desktop entry and the AppStream record validate, and name the same id and icon.
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" >"$work/dfv" 2>&1 && [ ! -s "$work/dfv" ] ||
  fail "desktop-file-validate: $(cat "$work/dfv")"
grep -qx 'Exec=nelvar' "$desktop" || fail "desktop entry does not start /usr/bin/nelvar"
grep -qx "Icon=$id" "$desktop" || fail "desktop entry's icon is not $id"
grep -q '^Keywords=..*;$' "$desktop" || fail "desktop entry has no Keywords"
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/asv" 2>&1 || fail "appstreamcli validate: $(cat "$work/asv")"
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches another entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

# Each icon has the size its folder says.
for size in 16 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" ||
    fail "the ${size}x${size} icon is not a $size-pixel PNG"
done

# The manual pages render without a warning and name their programs.
render_man() {
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$1.1.gz" >"$work/$1.man" 2>"$work/$1.err" ||
    fail "man -l $1.1 failed: $(cat "$work/$1.err")"
  [ -s "$work/$1.err" ] && fail "$1.1 warnings: $(cat "$work/$1.err")"
}
render_man nelvar
grep -q 'nelvar - the easiest GUI ping tool' "$work/nelvar.man" || fail "nelvar.1 has no NAME line"
grep -q -- '--version' "$work/nelvar.man" || fail "nelvar.1 does not document --version"
render_man nelvar-cli
# Its text with every run of blanks and line breaks as one space, for phrases that wrap.
tr -s ' \n' '  ' <"$work/nelvar-cli.man" >"$work/nelvar-cli.flat"
grep -q 'NAME nelvar-cli - ping every address of a host' "$work/nelvar-cli.flat" || fail "nelvar-cli.1 has no NAME line"
# Its options are exactly those of the packaged program's --help, short forms and values
# included ("-c, --count N", "-i SECONDS", "--interval MS"), and it names every JSON
# event, metric and exit status.
"$root/usr/bin/nelvar-cli" --help >"$work/cli-help" 2>&1 || fail "packaged nelvar-cli --help failed"
sed -n 's/^ *\(-[^ ]*\( [^ ][^ ]*\)*\)\(  .*\)\{0,1\}$/\1/p' "$work/cli-help" | sort >"$work/help-options"
sed -n 's/^       \(-[^ ]*\( [^ ][^ ]*\)*\)$/\1/p' "$work/nelvar-cli.man" | sort >"$work/man-options"
[ "$(wc -l <"$work/help-options")" -ge 20 ] || fail "too few options read from --help: $(cat "$work/cli-help")"
diff "$work/help-options" "$work/man-options" >"$work/options.diff" ||
  fail "nelvar-cli.1's options differ from --help (< help, > man): $(cat "$work/options.diff")"
for word in address reply timeout ttl_expired unreachable needs_fragment error statistics fastest end \
            nelvar_requests_total nelvar_replies_total nelvar_errors_total nelvar_rtt_seconds \
            nelvar_last_rtt_seconds nelvar_up IPv6 'write error' SIGINT cap_net_raw+p ping_group_range 'SOCKET() failed with error code 1'; do
  grep -qF -- "$word" "$work/nelvar-cli.flat" || fail "nelvar-cli.1 does not mention $word"
done
for status in 0 1 2; do
  grep -qx "       $status  .*" "$work/nelvar-cli.man" || fail "nelvar-cli.1 does not describe exit status $status"
done

# The copyright file is Debian's machine-readable format with the MIT (Expat) text.
copyright=$root/usr/share/doc/nelvar/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
grep -q 'The Nelvar developers' "$copyright" && grep -q '^License: Expat$' "$copyright" ||
  fail "copyright does not name The Nelvar developers under Expat"

# Dependencies: the Qt libraries it links (from dpkg-shlibdeps), the platform plugins,
# setcap for the post-install step, and something that opens web addresses.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins libcap2-bin xdg-utils; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

# lintian: no errors; its warnings are printed.
lintian --no-tag-display-limit "$deb" >"$work/lintian" 2>&1
grep -E '^[EWI]: ' "$work/lintian"
grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"

# The packaged programs are stripped and answer --version without a display; nelvar-cli
# needs no Qt or X library.
for program in bin/nelvar bin/nelvar-cli libexec/nelvar/nelvar-probe; do
  file "$root/usr/$program" | grep -q ', stripped' || fail "/usr/$program is not stripped"
done
# The probe, the file with the capability, loads the C library (and its loader) and
# nothing else; the programs look for it where the package puts it.
probe_needs=$(objdump -p "$root/usr/libexec/nelvar/nelvar-probe" | awk '$1 == "NEEDED" { print $2 }')
[ -n "$probe_needs" ] || fail "objdump found no libraries that nelvar-probe needs"
grep -Evx 'libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+' <<<"$probe_needs" &&
  fail "nelvar-probe needs more than the C library: $probe_needs"
for program in nelvar nelvar-cli; do
  grep -qaF /usr/libexec/nelvar/nelvar-probe "$root/usr/bin/$program" ||
    fail "/usr/bin/$program does not look for its probe at /usr/libexec/nelvar/nelvar-probe"
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/nelvar" --version 2>&1)
[ "$out" = "Nelvar $version" ] || fail "packaged nelvar --version says: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/nelvar-cli" --version 2>&1)
[ "$out" = "nelvar-cli $version" ] || fail "packaged nelvar-cli --version says: $out"
needed=$(objdump -p "$root/usr/bin/nelvar-cli" | awk '$1 == "NEEDED" { print $2 }')
[ -n "$needed" ] || fail "objdump found no libraries that nelvar-cli needs"
grep -Ei 'qt|libx|xcb|wayland|libgl|egl' <<<"$needed" && fail "packaged nelvar-cli needs a display library"

# The post-install step grants cap_net_raw in the permitted set only, to the probe alone
# (the programs lose one an earlier version gave them), and a failing or missing setcap
# only warns.
postinst=$work/control/postinst
[ -x "$postinst" ] || fail "package has no executable postinst"
mkdir -p "$work/bin-ok" "$work/bin-fail" "$work/bin-none"
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$work/setcap.args" >"$work/bin-ok/setcap"
printf '#!/bin/sh\nexit 1\n' >"$work/bin-fail/setcap"
chmod +x "$work/bin-ok/setcap" "$work/bin-fail/setcap"
PATH=$work/bin-ok:/usr/bin:/bin sh "$postinst" configure ||
  fail "postinst failed with a working setcap"
[ "$(cat "$work/setcap.args" 2>/dev/null)" = $'-r /usr/bin/nelvar\n-r /usr/bin/nelvar-cli\ncap_net_raw+p /usr/libexec/nelvar/nelvar-probe' ] ||
  fail "postinst ran setcap $(cat "$work/setcap.args" 2>/dev/null), expected cap_net_raw+p for /usr/libexec/nelvar/nelvar-probe only"
grep -v '^-r ' "$work/setcap.args" | grep -q '/usr/bin/' && fail "postinst gives a program in /usr/bin a capability"
rm -f "$work/setcap.args"
PATH=$work/bin-ok:/usr/bin:/bin sh "$postinst" abort-upgrade || fail "postinst abort-upgrade failed"
[ -e "$work/setcap.args" ] && fail "postinst ran setcap outside configure"
PATH=$work/bin-fail:/usr/bin:/bin sh "$postinst" configure 2>"$work/postinst.err" ||
  fail "postinst fails when setcap fails"
grep -q "could not grant cap_net_raw+p to /usr/libexec/nelvar/nelvar-probe;" "$work/postinst.err" ||
  fail "postinst gave no warning for the probe when setcap failed"
# sh and the tools it uses, but no setcap: a copy of /bin/sh alone on PATH.
cp /bin/sh "$work/bin-none/sh"
PATH=$work/bin-none "$work/bin-none/sh" "$postinst" configure 2>"$work/postinst.err" ||
  fail "postinst fails without setcap"
grep -q 'setcap not found' "$work/postinst.err" || fail "postinst gave no warning without setcap"

# dpkg itself unpacks it into a throwaway root and removes it without a trace. (Unpacked
# only: configuring would run the post-install step inside that root, which has no shell.)
droot=$work/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
# dpkg wants root even for a root of its own; a normal user runs it under fakeroot.
asroot=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v fakeroot >/dev/null; then
    [ $fails -eq 0 ] || exit 1
    skip "dpkg --unpack needs root, or fakeroot for a normal user (scripts/install-deps package); every other check passed"
  fi
  asroot=(fakeroot)
fi
dpkgr() { "${asroot[@]}" dpkg --root="$droot" --log=/dev/null --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
dpkgr --unpack "$deb" || fail "dpkg --unpack into a throwaway root failed: $(cat "$work/dpkg.log")"
for line in "${want[@]}"; do
  [ -f "$droot${line#* }" ] || fail "dpkg did not unpack ${line#* }"
done
dpkgr --purge nelvar || fail "dpkg --purge failed: $(cat "$work/dpkg.log")"
left=$(find "$droot" -path "$droot/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "dpkg --purge left: $left"

[ $fails -eq 0 ] && echo "package: all checks pass"
exit $((fails > 0))
