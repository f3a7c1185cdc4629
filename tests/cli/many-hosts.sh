#!/usr/bin/env bash
# Hundreds of hosts in one nelvar-cli, as installed, in a network namespace of this test's
# own (named after its process, removed on every way out) whose kernel answers every
# address of 198.18.8.0/22: every reply is counted, and credited to its own host, both as
# root (the raw sockets held from start-up) and as user nobody beside a probe helper with
# cap_net_raw (the helper's sockets). One address without a route fails on its own.
# Exit 77 (skipped) when it cannot be arranged; under CI that is a failure.
# usage: many-hosts.sh NELVAR_CLI NELVAR_PROBE
set -uo pipefail
program=$(realpath "$1")
probe=$(realpath "$2")

source "$(dirname "$0")/../support/nobody-copies.sh"
nobody_copies "$program" "$probe" cap_net_raw+p ip python3
namespace=nelvar-many-$$-$RANDOM
ip netns add "$namespace" || skip "no network namespace can be made here"
trap 'ip netns delete "$namespace"; rm -rf "$work"' EXIT
ip -n "$namespace" link set lo up
ip -n "$namespace" route add local 198.18.8.0/22 dev lo

fails=0
fail() { echo "FAIL [$case]: $*" >&2; fails=$((fails + 1)); }

hosts=()
for i in $(seq 0 399); do hosts+=("198.18.$((8 + i / 250)).$((1 + i % 250))"); done
unroutable=198.18.200.1
count=3

# check CASE STATUS: the JSON lines of out/CASE.json against the hosts.
check() {
  case=$1
  [ "$2" = 1 ] || fail "exit status $2, not 1 (one host had no echo reply)"
  python3 - "$work/$case.json" "$count" "$unroutable" "${hosts[@]}" <<'EOF' || fails=$((fails + 1))
import collections, json, sys
path, count, unroutable, hosts = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
replies = collections.Counter()
statistics = {}
errors = collections.Counter()
for line in open(path):
    event = json.loads(line)
    host = event.get("host")
    if event["event"] == "reply":
        if not (host == event["address"] == event["from"]):
            sys.exit(f"a reply credited elsewhere: {line.strip()}")
        replies[host] += 1
    elif event["event"] == "statistics":
        statistics[host] = event
    elif event["event"] == "error":
        errors[host] += 1
bad = [h for h in hosts if replies[h] != count or statistics.get(h, {}).get("received") != count]
if bad:
    sys.exit(f"{len(bad)} hosts without {count} replies, e.g. {bad[0]}: {replies[bad[0]]}, {statistics.get(bad[0])}")
if sum(replies.values()) != count * len(hosts):
    sys.exit(f"{sum(replies.values())} replies, not {count * len(hosts)}")
if replies[unroutable] != 0 or errors[unroutable] == 0:
    sys.exit(f"the unroutable host: {replies[unroutable]} replies, {errors[unroutable]} errors")
EOF
}

# As root: the raw sockets held from start-up.
ip netns exec "$namespace" "$work/granted" --json -c "$count" -i 0.2 -W 1 "${hosts[@]}" "$unroutable" \
  >"$work/root.json" 2>"$work/root.err"
check root $?

# As nobody: the probe helper holds the raw sockets.
chmod 755 "$work"
ip netns exec "$namespace" setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$work/granted" --json -c "$count" -i 0.2 -W 1 "${hosts[@]}" "$unroutable" >"$work/nobody.json" 2>"$work/nobody.err"
check nobody $?

# The terminal's summary: a row for every host, its own address the fastest.
case=summary
ip netns exec "$namespace" "$work/granted" -q -c 2 -i 0.2 -W 1 "${hosts[@]}" >"$work/summary.out" 2>&1
status=$?
[ "$status" = 0 ] || fail "exit status $status"
rows=$(awk -v n=2 '$1 == $2 && $3 == n && $4 == n' "$work/summary.out" | wc -l)
[ "$rows" = "${#hosts[@]}" ] || fail "$rows summary rows with their own address and 2 of 2, not ${#hosts[@]}"

[ "$fails" = 0 ] || exit 1
echo "every reply of ${#hosts[@]} hosts counted and credited to its own host"
