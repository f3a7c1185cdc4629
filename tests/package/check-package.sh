#!/usr/bin/env bash
# Builds the Debian package once with scripts/package and checks it: what the script
# prints, the package's name, its files, the desktop entry (and the packaged window's X11
# class), the AppStream record, the icons, the manual pages against each program's --help,
# the dependencies, lintian --pedantic, the post-install step and the packaged programs
# themselves (the window and nelvar-cli), which answer their arguments without a display.
# Exit 77 (skipped) when a checking tool is missing; under CI that is a failure instead.
# usage: check-package.sh SOURCE_DIR PACKAGE_BUILD_DIR VERSION
set -uo pipefail
src=$1 build=$2 version=$3
skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
for tool in dpkg-deb dpkg-buildflags dpkg-shlibdeps cpack lintian desktop-file-validate appstreamcli man file objdump \
            xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps package)"
done
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# On success scripts/package prints the package's path relative to the checkout, and
# nothing else on either stream.
NELVAR_PACKAGE_BUILD_DIR=$build "$src/scripts/package" >"$work/package.out" 2>"$work/package.err" ||
  { tail -40 "$work/package.err"; echo "FAIL: scripts/package failed"; exit 1; }
arch=$(dpkg --print-architecture)
[ "$(wc -l <"$work/package.out")" -eq 1 ] || fail "scripts/package printed more than the path: $(cat "$work/package.out")"
[ -s "$work/package.err" ] && fail "scripts/package wrote to stderr: $(cat "$work/package.err")"
printed=$(cat "$work/package.out")
[ "$printed" = "$(realpath --relative-to="$src" "$build")/nelvar_${version}_$arch.deb" ] ||
  fail "scripts/package printed '$printed', not the package's path relative to the checkout"
deb=$src/$printed
[ "$(basename "$deb")" = "nelvar_${version}_${arch}.deb" ] || fail "package file is $(basename "$deb")"
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
echo "package: $deb"

# Every file a desktop installation needs, with its mode. The entry and the icon keep the
# id; AppStream's component id is its lower-case form.
id=example.nelvar.Nelvar
cid=example.nelvar.nelvar
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $1, $6 }' >"$work/contents"
want=("-rwxr-xr-x /usr/bin/nelvar"
      "-rwxr-xr-x /usr/bin/nelvar-cli"
      "-rwxr-xr-x /usr/libexec/nelvar/nelvar-probe"
      "-rw-r--r-- /usr/share/applications/$id.desktop"
      "-rw-r--r-- /usr/share/metainfo/$cid.metainfo.xml"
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
# On X11 a desktop shell matches a window to its entry by WM_CLASS: the packaged window's
# class is the entry's StartupWMClass.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ -n "$wmclass" ] || fail "desktop entry has no StartupWMClass"
cat >"$work/wmclass.sh" <<'SCRIPT'
"$1" & pid=$!
for _ in $(seq 100); do
  window=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] && xprop -id "$window" WM_CLASS
kill "$pid"
wait "$pid" 2>/dev/null
exit 0
SCRIPT
out=$(env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work" \
  timeout 60 xvfb-run -a -s "-nolisten tcp -screen 0 1024x768x24" sh "$work/wmclass.sh" "$root/usr/bin/nelvar" 2>/dev/null)
[ "$out" = "WM_CLASS(STRING) = \"nelvar\", \"$wmclass\"" ] ||
  fail "the packaged window's WM_CLASS is not (nelvar, $wmclass): $out"

# AppStream: valid, also pedantically; the one note left is that the validator does not
# know the id's top-level domain (example, reserved for such names).
metainfo=$root/usr/share/metainfo/$cid.metainfo.xml
appstreamcli validate --pedantic --no-net "$metainfo" >"$work/asv" 2>&1 || fail "appstreamcli validate: $(cat "$work/asv")"
grep -E '^[EWIP]: ' "$work/asv" | grep -v "^I: $cid:[0-9]*: cid-maybe-not-rdns $cid\$" >"$work/asv.notes" &&
  fail "appstreamcli validate --pedantic: $(cat "$work/asv.notes")"
grep -q "<id>$cid</id>" "$metainfo" || fail "metainfo id is not $cid"
grep -Pzq "<replaces>\\s*<id>$id</id>\\s*</replaces>" "$metainfo" || fail "metainfo does not replace the earlier id $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launches another entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
for program in nelvar nelvar-cli; do
  grep -q "<binary>$program</binary>" "$metainfo" || fail "metainfo does not provide $program"
done
# Its screenshots are secure addresses of the pictures the checkout keeps in docs/.
mapfile -t images < <(sed -n 's|^ *<image>\(.*\)</image>$|\1|p' "$metainfo")
{ [ ${#images[@]} -ge 1 ] && grep -q '<screenshot type="default">' "$metainfo"; } || fail "metainfo has no default screenshot"
for image in "${images[@]}"; do
  [[ $image == https://* ]] || fail "screenshot $image is not https"
  file "$src/docs/$(basename "$image")" | grep -q 'PNG image data' || fail "screenshot $image is no picture in docs/"
done
grep -q 'IPv6' "$metainfo" || fail "metainfo does not mention IPv6"
grep -q 'IPv6' "$work/control/control" || fail "the control Description does not mention IPv6"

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
# A page's options are exactly those of the packaged program's --help, short forms and
# values included ("-c, --count N", "-i SECONDS", "--watch [HOST...]"). Read from --help:
# each line that starts, after blanks, with an option; from the page: each tag of its
# OPTIONS list (a line at the margin whose description is indented below it).
same_options() {  # program page at-least
  local program=$1 page=$2 least=$3
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" --help >"$work/$page.help" 2>&1 ||
    fail "packaged $program --help failed"
  sed -n 's/^ *\(-[^ ]*\( [^ ][^ ]*\)*\)\(  .*\)\{0,1\}$/\1/p' "$work/$page.help" | sort >"$work/$page.help-options"
  awk '/^[A-Z]/ { inside = ($0 == "OPTIONS") }
       inside && tag != "" && /^              [^ ]/ { print tag }
       { tag = "" }
       inside && /^       -[^ ]/ { tag = substr($0, 8) }' "$work/$page.man" | sort >"$work/$page.man-options"
  [ "$(wc -l <"$work/$page.help-options")" -ge "$least" ] ||
    fail "too few options read from $program --help: $(cat "$work/$page.help")"
  diff "$work/$page.help-options" "$work/$page.man-options" >"$work/$page.diff" ||
    fail "$page.1's options differ from $program --help (< help, > man): $(cat "$work/$page.diff")"
}
render_man nelvar
tr -s ' \n' '  ' <"$work/nelvar.man" >"$work/nelvar.flat"
grep -q 'nelvar - the easiest GUI ping tool' "$work/nelvar.man" || fail "nelvar.1 has no NAME line"
same_options nelvar nelvar 3
# It describes the window menu and its entries, the graph, the watch window and IPv6, and
# refers to the command line.
for phrase in 'The window menu' 'About Nelvar...' 'Round-trip graph' 'Watch hosts' 'The round-trip graph' \
              'The watch window' 'IPv6' 'ICMPv6' 'hop limit' 'xdg-utils' 'SEE ALSO nelvar-cli(1),'; do
  grep -qF -- "$phrase" "$work/nelvar.flat" || fail "nelvar.1 does not mention '$phrase'"
done
render_man nelvar-cli
# Its text with every run of blanks and line breaks as one space, for phrases that wrap.
tr -s ' \n' '  ' <"$work/nelvar-cli.man" >"$work/nelvar-cli.flat"
grep -q 'NAME nelvar-cli - ping every address of a host' "$work/nelvar-cli.flat" || fail "nelvar-cli.1 has no NAME line"
# Its options are those of --help, and it names every JSON event, metric and exit status.
same_options nelvar-cli nelvar-cli 20
grep -qF 'IPv4 only' "$work/nelvar-cli.flat" && fail "nelvar-cli.1 still says IPv4 only"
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

# Dependencies: the Qt libraries it links (from dpkg-shlibdeps), the platform plugins and
# setcap for the post-install step. What opens web addresses is only recommended: as a
# dependency it pulls some seventy packages into a minimal system.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins libcap2-bin; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
grep -Eq "(^|, )xdg-utils( |,|$)" <<<"$depends" && fail "xdg-utils is a dependency: $depends"
[ "$(dpkg-deb -f "$deb" Recommends)" = "xdg-utils" ] || fail "Recommends is not xdg-utils: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

# lintian --pedantic: not one tag, of any level.
lintian --pedantic --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
grep -E '^[EWIPXO]: ' "$work/lintian" && fail "lintian --pedantic reports the tags above"

# The packaged programs are stripped, of the compiler's notes too; nelvar-cli needs no Qt
# or X library.
for program in bin/nelvar bin/nelvar-cli libexec/nelvar/nelvar-probe; do
  file "$root/usr/$program" | grep -q ', stripped' || fail "/usr/$program is not stripped"
  objdump -h "$root/usr/$program" | grep -q ' \.comment ' && fail "/usr/$program keeps its .comment section"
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
# Without a display, both answer every argument: "program#arguments#status#stdout#stderr"
# (the output's first line, exactly; empty: nothing).
usage="Usage: nelvar [--watch [HOST...] | --help | --version]"
refusal="(see 'nelvar --help')."
cases=("nelvar#--version#0#Nelvar $version#"
       "nelvar#-V#0#Nelvar $version#"
       "nelvar#--help#0#$usage#"
       "nelvar#-h#0#$usage#"
       "nelvar#foo#2##nelvar: unknown argument 'foo' $refusal"
       "nelvar#-V2#2##nelvar: unknown argument '-V2' $refusal"
       "nelvar#--watch 198.18.0.1 -x#2##nelvar: '-x' is not a host to watch $refusal"
       "nelvar##1##Nelvar needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)."
       "nelvar-cli#--version#0#nelvar-cli $version#"
       "nelvar-cli#-V#0#nelvar-cli $version#")
for case in "${cases[@]}"; do
  IFS='#' read -r program args want_status want_out want_err <<<"$case"
  # shellcheck disable=SC2086  # the arguments are words
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$program" $args >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "packaged $program $args: exit status $status, expected $want_status"
  [ "$(head -n 1 "$work/out")" = "$want_out" ] || fail "packaged $program $args printed: $(cat "$work/out")"
  [ "$(cat "$work/err")" = "$want_err" ] || fail "packaged $program $args said on stderr: $(cat "$work/err")"
done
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
