# Sourced by the tests that run a program as user nobody, the way it is installed: the
# program without any capability, and beside it nelvar-probe, the helper it starts where
# no datagram ICMP socket serves. skip REASON: exit 77 (skipped), under CI a failure instead.
# nobody_copies PROGRAM PROBE CAPS [TOOL...]: checks for root and the tools (setpriv, setcap
# and getcap always), then leaves in $work (root-owned, removed on exit):
#   granted   the program, beside a probe given CAPS ($granted_probe)
#   plain     the program, beside a probe without file capabilities ($plain_probe)
# Each is a link to the program in a folder of its own, where it finds its probe.

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}

nobody_copies() {
  local program=$1 probe=$2 caps=$3 tool copy
  shift 3
  [ "$(id -u)" -eq 0 ] || skip "changing to user nobody needs root"
  for tool in setpriv setcap getcap "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  for copy in granted plain; do
    mkdir -m 755 "$work/$copy.d"
    cp "$program" "$work/$copy.d/$copy"
    cp "$probe" "$work/$copy.d/nelvar-probe"
    chmod 755 "$work/$copy.d/$copy" "$work/$copy.d/nelvar-probe"
    setcap -r "$work/$copy.d/$copy" "$work/$copy.d/nelvar-probe" 2>/dev/null || true
    ln -s "$copy.d/$copy" "$work/$copy"
  done
  granted_probe=$work/granted.d/nelvar-probe
  plain_probe=$work/plain.d/nelvar-probe
  [ -z "$(getcap "$plain_probe" "$work/plain.d/plain")" ] ||
    { echo "FAIL: the plain copies still have capabilities" >&2; exit 1; }
  setcap "$caps" "$granted_probe" || skip "this file system takes no file capabilities"
}

# raw_sockets_of PID: a line "raw-socket" for each of its descriptors that its namespace's
# /proc/net/raw or /proc/net/raw6 lists (socket inodes compared).
raw_sockets_of() {
  local link inode
  for link in /proc/$1/fd/*; do
    inode=$(readlink "$link" 2>/dev/null | sed -n 's/^socket:\[\([0-9]*\)\]$/\1/p')
    [ -n "$inode" ] && awk -v inode="$inode" '$10 == inode { print "raw-socket" }' "/proc/$1/net/raw" "/proc/$1/net/raw6"
  done
  return 0
}

# capabilities_of PID: the capability lines of every thread's status.
capabilities_of() {
  local task
  for task in /proc/$1/task/*; do
    grep -E '^Cap(Eff|Prm|Inh|Amb):' "$task/status" 2>/dev/null
  done
  return 0
}

# probe_of PID: the process id of the nelvar-probe it started ("" when none).
probe_of() { pgrep -P "$1" -x nelvar-probe || true; }
