#!/usr/bin/env bash
# Runs the capability-drop test program as user nobody, each time in a network namespace
# of its own (loopback only; the group range of datagram ICMP sockets is closed there by
# default, and opened for one run): from a copy with cap_net_raw+p (the raw socket path),
# the same copy with the range open (the datagram path), and a copy without capabilities
# (neither). Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
set -euo pipefail
program=$(realpath "$1")

source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$program" cap_net_raw+p unshare ip sysctl

# as_nobody RANGE EXPECTED PROGRAM TESTS: a fresh network namespace with loopback up and the
# datagram range set, then the program as nobody with no inheritable capabilities.
as_nobody() {
  local range=$1 expected=$2 copy=$3 filter=$4
  unshare --net -- sh -c '
    ip link set lo up && sysctl -q -w net.ipv4.ping_group_range="$1" &&
    cd "$2" && NELVAR_EXPECT_PATH="$3" exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all -- "./$4" --gtest_filter="$5"
  ' sh "$range" "$work" "$expected" "$copy" "$filter"
}
as_nobody "1 0" raw granted 'CapabilityDrop.TheRawSocket*'
as_nobody "0 2147483647" datagram granted 'CapabilityDrop.WhereTheDatagram*'
as_nobody "1 0" none plain 'CapabilityDrop.WithNeither*'
