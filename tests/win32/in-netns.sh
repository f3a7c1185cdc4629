#!/usr/bin/env bash
# Runs a command inside a small network of namespaces made for this run, and removes them:
#
#   client NAME-c  c0 198.18.0.2/30 --- r0 198.18.0.1/30  router NAME-r  (forwarding)
#                     2001:db8::2/64     2001:db8::1/64
#                                       r1 198.19.1.1/24 --- t0 198.19.1.2/24      target NAME-t
#                                       r2 2001:db8:1::1/64 --- t1 2001:db8:1::2/64
#
# The router-to-target IPv4 link has an MTU of 576 and the IPv6 one 1280 (IPv6's least), so
# a larger datagram with Don't Fragment set is refused there. The client's names come from a
# hosts file of its own ("target.test", "café.test" and its IDN form, "target6.test"), and
# its name server is the router, which has none: no lookup leaves the testbed. The command
# learns the addresses from NELVAR_NET_* variables. A wine program gets a wine server of its
# own inside the client namespace (wine's server opens the sockets), which is stopped before
# the namespaces go.
#   in-netns.sh COMMAND ARGS...
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "in-netns.sh: needs root for namespaces and raw sockets" >&2; exit 77; }
name="nvw$$-$RANDOM"
c=$name-c r=$name-r t=$name-t

cleanup() {
  if [ -n "${NELVAR_WINEPREFIX:-}" ]; then
    ip netns exec "$c" env WINEPREFIX="$NELVAR_WINEPREFIX" wineserver -k 2>/dev/null || true
  fi
  for ns in "$c" "$r" "$t"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "/etc/netns/$c"
}
trap cleanup EXIT

for ns in "$c" "$r" "$t"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip link add c0 netns "$c" type veth peer name r0 netns "$r"
ip link add r1 netns "$r" type veth peer name t0 netns "$t"
ip link add r2 netns "$r" type veth peer name t1 netns "$t"
ip -n "$c" addr add 198.18.0.2/30 dev c0
ip -n "$r" addr add 198.18.0.1/30 dev r0
ip -n "$r" addr add 198.19.1.1/24 dev r1
ip -n "$t" addr add 198.19.1.2/24 dev t0
ip -n "$r" link set r1 mtu 576
ip -n "$t" link set t0 mtu 576
ip -n "$r" link set r2 mtu 1280
ip -n "$t" link set t1 mtu 1280
ip -n "$c" addr add 2001:db8::2/64 dev c0 nodad
ip -n "$r" addr add 2001:db8::1/64 dev r0 nodad
ip -n "$r" addr add 2001:db8:1::1/64 dev r2 nodad
ip -n "$t" addr add 2001:db8:1::2/64 dev t1 nodad
for link in "$c:c0" "$r:r0" "$r:r1" "$r:r2" "$t:t0" "$t:t1"; do ip -n "${link%%:*}" link set "${link#*:}" up; done
ip -n "$c" route add default via 198.18.0.1
ip -n "$t" route add default via 198.19.1.1
ip -n "$c" -6 route add default via 2001:db8::1
ip -n "$t" -6 route add default via 2001:db8:1::1
ip netns exec "$r" sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1

# ip netns exec mounts these over /etc/hosts and /etc/resolv.conf for the client.
mkdir -p "/etc/netns/$c"
printf '%s\n' "127.0.0.1 localhost" "::1 localhost" "198.19.1.2 target.test" "198.19.1.2 café.test" \
  "198.19.1.2 xn--caf-dma.test" "2001:db8:1::2 target6.test" >"/etc/netns/$c/hosts"
echo "nameserver 198.18.0.1" >"/etc/netns/$c/resolv.conf"

export NELVAR_NET_ROUTER=198.18.0.1 NELVAR_NET_TARGET=198.19.1.2 NELVAR_NET_PATH_MTU=576
export NELVAR_NET_ROUTER6=2001:db8::1 NELVAR_NET_TARGET6=2001:db8:1::2 NELVAR_NET_PATH_MTU6=1280
start=$EPOCHREALTIME
status=0
ip netns exec "$c" "$@" || status=$?
awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "in-netns.sh: the command took %.2f s\n", b - a }'
exit $status
