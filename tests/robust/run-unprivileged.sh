#!/usr/bin/env bash
# Runs the privilege test program as user nobody: first from a copy without any file
# capability (the run must report EPERM), then from a copy given cap_net_raw+ep as the
# README says (the run must ping). Exit 77 (skipped) when it cannot be arranged; under
# CI that is a failure instead.
set -euo pipefail
program=$(realpath "$1")

source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$program" cap_net_raw+ep

as_nobody() {
  (cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "$@")
}
NELVAR_EXPECT_RAW_SOCKET=0 as_nobody ./plain --gtest_filter='Privilege.WithoutCapNetRaw*'
NELVAR_EXPECT_RAW_SOCKET=1 as_nobody ./granted --gtest_filter='Privilege.WithTheFileCapability*'
