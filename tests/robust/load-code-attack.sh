#!/usr/bin/env bash
# Code loaded into the window gains nothing. As user nobody, in a network namespace of its
# own whose datagram range is closed (so the window starts its probe helper, the only file
# with cap_net_raw+p, installed root-owned beside a root-owned window), the window watching
# 127.0.0.1 under Xvfb is made to load the test's library four ways:
#   mesa     QT_WIDGETS_RHI=1 QT_WIDGETS_RHI_BACKEND=opengl LIBGL_ALWAYS_SOFTWARE=1
#            LIBGL_DRIVERS_DIR=<folder with the library as swrast_dri.so>
#   vulkan   QT_WIDGETS_RHI=1 QT_WIDGETS_RHI_BACKEND=vulkan QT_VULKAN_LIB=<the library>
#   copy     no environment: a copy of the window in a folder nobody can write, with an
#            image format plugin in imageformats/ beside it (and a link to the probe)
#   qtconf   the same with a qt.conf beside the copy naming a plugin folder of nobody's
# Each time the library's constructor must have run and found no capability and no raw
# socket (nothing to set IP_HDRINCL on or send a forged packet from, none to open, none to
# take from the probe with pidfd_getfd or ptrace: the probe is not dumpable), the
# window must hold no raw socket while its probe holds them, and the namespace must see
# the window's echo requests: it still pings, through the probe.
# usage: load-code-attack.sh NELVAR PROBE INJECTED_LIBRARY INJECTED_IMAGE_PLUGIN
# Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
set -uo pipefail
window=$(realpath "$1")
probe=$(realpath "$2")
library=$(realpath "$3")
plugin=$(realpath "$4")

source "$(dirname "$0")/../support/nobody-copies.sh"
[ "$(id -u)" -eq 0 ] || skip "changing to user nobody needs root"
for tool in Xvfb setpriv setcap ip sysctl pgrep qtpaths6; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

ns=nvatk$$
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }

# Installed: root's, nobody cannot write it.
mkdir -m 755 "$work/inst"
cp "$window" "$work/inst/nelvar"
cp "$probe" "$work/inst/nelvar-probe"
chmod 755 "$work/inst/nelvar" "$work/inst/nelvar-probe"
setcap cap_net_raw+p "$work/inst/nelvar-probe" || skip "this file system takes no file capabilities"
# Nobody's own folders.
user=$work/user
mkdir -p "$user/mesa" "$user/vulkan" "$user/copy/imageformats" "$user/qtconf/plugins/imageformats" "$user/run"
cp "$library" "$user/mesa/swrast_dri.so"
cp "$library" "$user/vulkan/libvulkan-attack.so"
for copy in copy qtconf; do
  cp "$window" "$user/$copy/nelvar"
  ln -s "$work/inst/nelvar-probe" "$user/$copy/nelvar-probe"
done
cp "$plugin" "$user/copy/imageformats/"
cp "$plugin" "$user/qtconf/plugins/imageformats/"
# The folder a qt.conf names is every plugin's: the attacker links the system's platforms.
qt_plugins=$(qtpaths6 --plugin-dir 2>/dev/null || true)
[ -d "$qt_plugins/platforms" ] || skip "Qt's plugin folder is not found (qtpaths6 --plugin-dir)"
ln -s "$qt_plugins/platforms" "$user/qtconf/plugins/platforms"
printf '[Paths]\nPlugins = plugins\n' >"$user/qtconf/qt.conf"
chown -R 65534:65534 "$user"
chmod 700 "$user/run"

ip netns add "$ns" || skip "no network namespaces here"
ip -n "$ns" link set lo up
ip netns exec "$ns" sysctl -q -w net.ipv4.ping_group_range="1 0"
# Reachable from the namespace through its socket file; nobody may connect.
Xvfb -displayfd 3 -noreset -ac -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n 1 "$work/display")"

# The echo requests the namespace's kernel has answered (Icmp InEchos).
echoes() { ip netns exec "$ns" awk '$1 == "Icmp:" && ++n == 2 { print $10 }' /proc/net/snmp; }

# attack CASE REPORT PROGRAM [VAR=VALUE...]: the program as nobody watching 127.0.0.1 with
# those variables; waits for REPORT and for the probe, then inspects both processes.
attack() {
  case=$1
  local report=$2 program=$3 pid helper before after
  shift 3
  before=$(echoes)
  ip netns exec "$ns" env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR="$user/run" DISPLAY="$display" \
    QT_QPA_PLATFORM=xcb "$@" setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- \
    "$program" --watch 127.0.0.1 >"$work/$case.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    [ -e "$report" ] && [ -n "$(probe_of "$pid")" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  sleep 2.5  # a few of the watch's requests
  helper=$(probe_of "$pid")
  local window_raw probe_raw probe_caps
  window_raw=$(raw_sockets_of "$pid" | wc -l)
  probe_raw=$([ -n "$helper" ] && raw_sockets_of "$helper" | wc -l)
  probe_caps=$([ -n "$helper" ] && capabilities_of "$helper")
  after=$(echoes)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null

  if [ ! -e "$report" ]; then
    fail "the library was not loaded, so this attack shows nothing: $(tail -n 5 "$work/$case.log")"
    return
  fi
  local line
  for line in "CapEff:	0000000000000000" "CapPrm:	0000000000000000" "held-raw-sockets=0" "open-raw=1" \
              "children=1" "stolen-descriptors=0" "ptrace=1"; do
    grep -qxF "$line" "$report" || fail "expected '$line' from the loaded code: $(cat "$report")"
  done
  grep -Eq '^(hdrincl=set|forged=sent)$' "$report" && fail "the loaded code forged a packet: $(cat "$report")"
  [ -n "$helper" ] || fail "no probe ran beside the window: $(tail -n 5 "$work/$case.log")"
  [ "$window_raw" = 0 ] || fail "the window holds $window_raw raw sockets"
  [ "${probe_raw:-0}" = 3 ] || fail "the probe holds ${probe_raw:-0} raw sockets, expected 3"
  grep -v '0000000000000000$' <<<"$probe_caps" | grep -q Cap && fail "the probe kept a capability: $probe_caps"
  [ $((after - before)) -ge 2 ] || fail "the namespace saw $((after - before)) echo requests: the window did not ping"
  echo "$case: loaded, found nothing; the window pinged through its probe ($((after - before)) requests)"
}

attack mesa "$user/mesa/swrast_dri.so.report" "$work/inst/nelvar" QT_WIDGETS_RHI=1 QT_WIDGETS_RHI_BACKEND=opengl \
  LIBGL_ALWAYS_SOFTWARE=1 LIBGL_DRIVERS_DIR="$user/mesa"
attack vulkan "$user/vulkan/libvulkan-attack.so.report" "$work/inst/nelvar" QT_WIDGETS_RHI=1 \
  QT_WIDGETS_RHI_BACKEND=vulkan QT_VULKAN_LIB="$user/vulkan/libvulkan-attack.so"
attack copy "$user/copy/imageformats/$(basename "$plugin").report" "$user/copy/nelvar"
attack qtconf "$user/qtconf/plugins/imageformats/$(basename "$plugin").report" "$user/qtconf/nelvar"

exit $((fails > 0))
