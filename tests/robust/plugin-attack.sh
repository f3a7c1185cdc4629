#!/usr/bin/env bash
# The plugin attack on a copy of Nelvar given cap_net_raw+p, started as user nobody in a
# network namespace of its own (the datagram range closed, so the raw socket is what
# Nelvar opens at start-up): the user's environment names a folder of plugins and a generic
# plugin in it that, once loaded, reports the process's capabilities, the raw sockets it
# holds, and tries to raise cap_net_raw and to open a raw ICMP and an all-traffic packet
# socket.
#
# Started with the capability, the process runs in secure-execution mode and forgets those
# variables before Qt starts: the plugin is never loaded, and the window still starts.
# The same attack on a copy without the capability shows that the plugin does load where
# the process holds nothing (so the first result is not a broken test set-up), and finds
# no capability and no raw socket. Qt's own options that load code are refused with the
# capability. Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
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
cp "$program" "$work/nelvar-plain"
cp -r "$plugins" "$work/plugins"
chmod -R a+rX "$work"
mkdir -m 700 "$work/out"
chown 65534:65534 "$work/out"
setcap cap_net_raw+p "$work/nelvar" || skip "this file system takes no file capabilities"

fail() { echo "FAIL: $*" >&2; exit 1; }

# attack NAME PROGRAM [ARGS...]: runs PROGRAM as nobody under the attacking environment,
# with Qt's plugin log on; leaves out/NAME.report (if the plugin ran), out/NAME.state
# ("running" when it was still up 3 s after start, or a plugin report, else its exit
# status) and out/NAME.log (its standard error).
attack() {
  local name=$1 binary=$2
  shift 2
  unshare --net -- sh -c '
    work=$1 name=$2 binary=$3
    shift 3
    ip link set lo up
    cd "$work"
    env -i PATH=/usr/bin:/bin HOME=/nonexistent XDG_RUNTIME_DIR="$work/out" QT_QPA_PLATFORM=offscreen \
      QT_PLUGIN_PATH="$work/plugins" QT_QPA_GENERIC_PLUGINS=nelvarcapprobe QT_DEBUG_PLUGINS=1 \
      NELVAR_CAPPROBE_OUT="$work/out/$name.report" \
      setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "./$binary" "$@" \
      2>"$work/out/$name.log" &
    pid=$!
    for _ in $(seq 30); do
      [ -e "$work/out/$name.report" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo running >"$work/out/$name.state"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    else
      status=0
      wait "$pid" || status=$?
      echo "exited $status" >"$work/out/$name.state"
    fi
  ' sh "$work" "$name" "$binary" "$@"
}

# With the capability: the window starts, the plugin folder is never searched.
attack capability nelvar
state=$(cat "$work/out/capability.state")
[ "$state" = running ] || { cat "$work/out/capability.log" >&2; fail "Nelvar with the capability did not stay up: $state"; }
if [ -e "$work/out/capability.report" ]; then
  cat "$work/out/capability.report" >&2
  fail "the plugin was loaded into Nelvar with the capability"
fi
grep -q "offscreen" "$work/out/capability.log" || fail "no sign in Qt's plugin log that the window started"
if grep -qF "$work/plugins" "$work/out/capability.log"; then
  grep -F "$work/plugins" "$work/out/capability.log" >&2
  fail "Qt looked into the folder the user named"
fi

# Without the capability the environment is honoured: the plugin loads, and finds nothing.
attack plain nelvar-plain
report="$work/out/plain.report"
[ -e "$report" ] || { cat "$work/out/plain.log" >&2; fail "the plugin did not load even without the capability"; }
[ "$(cat "$work/out/plain.state")" = running ] || fail "Nelvar without the capability was not running when the plugin reported"
for line in "CapEff:	0000000000000000" "CapPrm:	0000000000000000" \
            "thread-CapEff:	0000000000000000" "thread-CapPrm:	0000000000000000" \
            "held-raw-sockets=0" "raise=1" "raw-icmp=1" "packet=1"; do
  grep -qxF "$line" "$report" || { cat "$report" >&2; fail "expected the line '$line' from the plugin"; }
done

# Qt's options that load code are refused with the capability, before Qt starts.
for option in -platformpluginpath --platformpluginpath -plugin; do
  attack refused nelvar "$option" "$work/plugins"
  [ "$(cat "$work/out/refused.state")" = "exited 2" ] || fail "$option: $(cat "$work/out/refused.state")"
  grep -qF -- "$option is refused" "$work/out/refused.log" || fail "$option: no message: $(cat "$work/out/refused.log")"
  [ ! -e "$work/out/refused.report" ] || fail "$option: the plugin was loaded"
  rm -f "$work/out/refused".*
done
echo "with the capability the plugin is never loaded and the window starts; without it the plugin finds nothing"
