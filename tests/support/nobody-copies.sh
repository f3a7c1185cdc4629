# Sourced by the tests that run a program as user nobody from copies with and without a
# file capability. skip REASON: exit 77 (skipped), under CI a failure instead.
# nobody_copies PROGRAM CAPS [TOOL...]: checks for root and the tools (setpriv, setcap and
# getcap always), then leaves in $work (removed on exit) "plain", a copy without file
# capabilities, and "granted", a copy given CAPS.

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}

nobody_copies() {
  local program=$1 caps=$2 tool
  shift 2
  [ "$(id -u)" -eq 0 ] || skip "changing to user nobody needs root"
  for tool in setpriv setcap getcap "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done

  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  cp "$program" "$work/plain"
  cp "$program" "$work/granted"
  chmod 755 "$work/plain" "$work/granted"
  setcap -r "$work/plain" 2>/dev/null || true
  [ -z "$(getcap "$work/plain")" ] || { echo "FAIL: the plain copy still has capabilities" >&2; exit 1; }
  setcap "$caps" "$work/granted" || skip "this file system takes no file capabilities"
}
