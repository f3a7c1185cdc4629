#!/usr/bin/env bash
# Whole-process figures of nelvar-cli beside ping and fping, in a network and mount
# namespace of the benchmark's own (gone with the process): the kernel there answers every
# address of 198.18.8.0/22, and a hosts file gives one name ten of them.
#   exit     -c 1 on loopback, start to end (hyperfine)
#   ten      a name with ten addresses, 1000 requests each at -i 0, against fping -m
#   rate     requests a second at -i 0 on one host
#   many     1000 hosts at 1 s with --loop for SECONDS (default 60) against fping -l -p 1000:
#            CPU per request, memory per host above one host's, a /metrics scrape
# usage: cli-bench.sh NELVAR_CLI [exit|ten|rate|many]... (default: all) ; SECONDS=N for many
set -uo pipefail
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: needs root for private namespaces" >&2; exit 77; }
  exec unshare --net --mount -- bash "$0" --inside "$(realpath "$1")" "${@:2}"
fi
cli=$2
shift 2
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(exit ten rate many)
seconds=${SECONDS_TO_RUN:-60}
mount --make-rprivate /
ip link set lo up
ip route add local 198.18.8.0/22 dev lo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "127.0.0.1 localhost"
  for i in $(seq 1 10); do echo "198.18.9.$i ten.nelvar.test"; done
} >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# CPU seconds (user + system) and the peak resident set (KiB) of a process tree's leader.
cpu_of() { awk '{ printf "%.3f", ($14 + $15) / '"$(getconf CLK_TCK)"' }' "/proc/$1/stat"; }
rss_of() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

for part in "${parts[@]}"; do
  case $part in
  exit)
    echo "== -c 1 on loopback, start to exit"
    hyperfine -N -w 5 -r 50 "$cli -c 1 127.0.0.1" "ping -c 1 127.0.0.1" 2>&1 | grep -E 'Time|±|^Bench'
    ;;
  ten)
    echo "== ten addresses of a name, 1000 requests each, -i 0"
    hyperfine -N -w 1 -r 5 "$cli -q -c 1000 -i 0 -W 1 ten.nelvar.test" \
      "fping -q -m -c 1000 -p 1 -i 0 ten.nelvar.test" 2>&1 | grep -E 'Time|±|^Bench|faster'
    ;;
  rate)
    echo "== interval 0 on one host"
    start=$(date +%s%N)
    "$cli" -q -c 20000 -i 0 127.0.0.1 >/dev/null
    end=$(date +%s%N)
    echo "requests a second: $((20000 * 1000000000 / (end - start)))"
    ;;
  many)
    echo "== 1000 hosts at 1 s with --loop for $seconds s"
    hosts=()
    for i in $(seq 0 999); do hosts+=("198.18.$((8 + i / 250)).$((1 + i % 250))"); done
    "$cli" --loop -i 1 -q 198.18.8.1 >/dev/null &
    one=$!
    "$cli" --loop -i 1 -q --metrics 127.0.0.1:9375 "${hosts[@]}" >"$work/nelvar.out" &
    nelvar=$!
    # -i 1: fping's default of 10 ms between any two requests would send 100 a second in all.
    fping -q -l -p 1000 -i 1 "${hosts[@]}" >/dev/null 2>"$work/fping.out" &
    fping=$!
    sleep 5
    for _ in 1 2 3 4 5; do
      curl -s -o /dev/null -w 'metrics scrape: %{time_total} s, %{size_download} bytes\n' \
        http://127.0.0.1:9375/metrics
    done
    sleep $((seconds - 5))
    rss1=$(rss_of $one) rssN=$(rss_of $nelvar) rssF=$(rss_of $fping)
    cpuN=$(cpu_of $nelvar) cpuF=$(cpu_of $fping)
    requests=$(curl -s http://127.0.0.1:9375/metrics | awk '/^nelvar_requests_total/ { n += $2 } END { print n }')
    replies=$(curl -s http://127.0.0.1:9375/metrics | awk '/^nelvar_replies_total/ { n += $2 } END { print n }')
    kill -INT $nelvar $one $fping
    wait $nelvar $one $fping 2>/dev/null
    fpingSent=$(sed -n 's|.*xmt/rcv/%loss = \([0-9]*\)/.*|\1|p' "$work/fping.out" | awk '{ n += $1 } END { print n }')
    echo "nelvar-cli: CPU ${cpuN} s for $requests requests ($replies replies), RSS ${rssN} KiB; one host ${rss1} KiB"
    echo "fping:      CPU ${cpuF} s for ${fpingSent:-?} requests, RSS ${rssF} KiB"
    awk -v c="$cpuN" -v n="$requests" -v cf="$cpuF" -v nf="${fpingSent:-0}" -v r1="$rss1" -v rn="$rssN" 'BEGIN {
      printf "CPU per request: nelvar-cli %.1f us, fping %.1f us\n", c * 1e6 / n, (nf > 0 ? cf * 1e6 / nf : 0)
      printf "memory per host above one host: %.2f KiB\n", (rn - r1) / 999 }'
    grep -cE '^198\.18\.[0-9.]+ +198\.18\.[0-9.]+ +[0-9]+ +[0-9]+ ' "$work/nelvar.out" |
      sed 's/^/summary rows with an echo reply: /'
    ;;
  esac
done
