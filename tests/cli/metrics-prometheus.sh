#!/usr/bin/env bash
# A real Prometheus server (Debian's prometheus package) scrapes a running nelvar-cli
# every second, all in a network namespace of this test's own (loopback only), each on a
# free port, with its data in a temporary folder. A query through Prometheus's HTTP API
# returns the replies that nelvar-cli counted, with its labels; the program's own
# statistics at the end hold at least that many.
# Exit 77 (skipped) when not root or without prometheus; under CI that is a failure.
# usage: metrics-prometheus.sh NELVAR_CLI
set -uo pipefail
skip() {
  echo "skipped: $*" >&2
  [ "${CI:-}" = "true" ] && exit 1
  exit 77
}
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "needs root for a private network namespace"
  for tool in prometheus promtool curl python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps test)"
  done
  exec unshare --net -- bash "$0" --inside "$(realpath "$1")"
fi
cli=$2
ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
cli_port=$(free_port)
prom_port=$(free_port)

"$cli" --loop -i 0.1 --metrics "127.0.0.1:$cli_port" 127.0.0.1 >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!
pids+=("$cli_pid")
for _ in $(seq 50); do
  curl -sf -o "$work/first" "http://127.0.0.1:$cli_port/metrics" && break
  sleep 0.1
done
[ -s "$work/first" ] || fail "nelvar-cli does not serve /metrics: $(cat "$work/cli.err")"
promtool check metrics <"$work/first" >"$work/promtool" 2>&1 || fail "promtool: $(cat "$work/promtool")"

cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: nelvar
    static_configs:
      - targets: ['127.0.0.1:$cli_port']
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom_port" >"$work/prometheus.log" 2>&1 &
pids+=("$!")

# query EXPR: the first result's labels and value, as "host address value".
query() {
  curl -sf --get "http://127.0.0.1:$prom_port/api/v1/query" --data-urlencode "query=$1" |
    python3 -c '
import json, sys
data = json.load(sys.stdin)
for r in data["data"]["result"]:
    print(r["metric"].get("host", "-"), r["metric"].get("address", "-"), r["value"][1])
    break'
}
answer=""
for _ in $(seq 40); do
  answer=$(query 'nelvar_replies_total{job="nelvar"}' 2>/dev/null)
  [ -n "$answer" ] && [ "${answer##* }" -ge 3 ] 2>/dev/null && break
  sleep 0.5
done
read -r host address replies <<<"$answer"
[ -n "${replies:-}" ] || fail "Prometheus returned no nelvar_replies_total; its log: $(tail -5 "$work/prometheus.log")"
[ "$host" = 127.0.0.1 ] && [ "$address" = 127.0.0.1 ] || fail "labels host=$host address=$address"
[ "$replies" -ge 3 ] || fail "Prometheus saw $replies replies"
up=$(query 'up{job="nelvar"}')
[ "${up##* }" = 1 ] || fail "up of the scrape: $up"
nelvar_up=$(query 'nelvar_up{job="nelvar"}')
[ "${nelvar_up##* }" = 1 ] || fail "nelvar_up: $nelvar_up"
requests=$(query 'nelvar_requests_total{job="nelvar"}')
[ "${requests##* }" -ge "$replies" ] || fail "requests $requests below replies $replies"

kill -INT "$cli_pid"
wait "$cli_pid"
received=$(sed -n 's/.*Received = \([0-9]*\),.*/\1/p' "$work/cli.out")
[ -n "$received" ] && [ "$received" -ge "$replies" ] ||
  fail "nelvar-cli received ${received:-nothing}, Prometheus counted $replies: $(cat "$work/cli.out")"
echo "Prometheus counted $replies replies of nelvar-cli's $received"
