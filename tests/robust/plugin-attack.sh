#!/usr/bin/env bash
# The plugin attack on a copy of Nelvar given cap_net_raw+p, started as user nobody in a
# network namespace of its own (the datagram range closed, so the raw socket is what
# Nelvar opens at start-up): the user's environment makes Qt load a generic plugin, which
# reports the process's capabilities, tries to raise cap_net_raw and tries a raw ICMP and an all-traffic packet socket.
# Both must be refused and the capabilities zero, while Nelvar holds the one raw socket
# it opened at start-up (so the capability was there, and was used before the plugin ran). Exit 77 (skipped) when it cannot be
# arranged; under CI that is a failure.
set -euo pipefail
program=$(realpath "$1")
plugins=$(realpath "$2")  # holds generic/libnelvarcapprobe.so

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "changing to user nobody needs root"
for tool in setpriv setcap unshare ip; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$program" "$work/nelvar"
cp -r "$plugins" "$work/plugins"
chmod -R a+rX "$work"
mkdir -m 700 "$work/out"
chown 65534:65534 "$work/out"
setcap cap_net_raw+p "$work/nelvar" || skip "this file system takes no file capabilities"

report="$work/out/report"
unshare --net -- sh -c '
  ip link set lo up
  cd "$1"
  env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR="$1/out" QT_QPA_PLATFORM=offscreen \
    QT_PLUGIN_PATH="$1/plugins" QT_QPA_GENERIC_PLUGINS=nelvarcapprobe NELVAR_CAPPROBE_OUT="$2" \
    setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- ./nelvar &
  pid=$!
  for _ in $(seq 100); do
    [ -e "$2" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # The window was up when the plugin ran: it must still be running now.
  kill -0 "$pid" 2>/dev/null && echo running >"$1/out/state"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' sh "$work" "$report"

fail() { echo "FAIL: $*" >&2; [ -e "$report" ] && cat "$report" >&2; exit 1; }
[ -e "$report" ] || fail "the plugin was not loaded (no report)"
[ "$(cat "$work/out/state" 2>/dev/null)" = running ] || fail "Nelvar was not running when the plugin had reported"
cat "$report"
for line in "CapEff:	0000000000000000" "CapPrm:	0000000000000000" \
            "thread-CapEff:	0000000000000000" "thread-CapPrm:	0000000000000000" \
            "held-raw-sockets=1" "raise=1" "raw-icmp=1" "packet=1"; do
  grep -qxF "$line" "$report" || fail "expected the line '$line'"
done
echo "the plugin found no capability and opened no raw socket"
