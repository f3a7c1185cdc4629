#!/usr/bin/env bash
# Runs the privilege test program as user nobody: first from a copy without any file
# capability (the run must report EPERM), then from a copy given cap_net_raw+ep as the
# README says (the run must ping). Exit 77 (skipped) when it cannot be arranged; under
# CI that is a failure instead.
set -euo pipefail
program=$(realpath "$1")

skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "changing to user nobody needs root"
for tool in setpriv setcap getcap; do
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
setcap cap_net_raw+ep "$work/granted" || skip "this file system takes no file capabilities"

as_nobody() {
  (cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "$@")
}
NELVAR_EXPECT_RAW_SOCKET=0 as_nobody ./plain --gtest_filter='Privilege.WithoutCapNetRaw*'
NELVAR_EXPECT_RAW_SOCKET=1 as_nobody ./granted --gtest_filter='Privilege.WithTheFileCapability*'
