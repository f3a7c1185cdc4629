// Privilege handling: nelvar-probe's raw sockets and every program's capability drop.
// Where the unprivileged ICMP datagram socket is refused and the process may open raw
// sockets (root, or cap_net_raw in the executable's permitted set, raised only for these
// calls), the raw sockets of both families are opened once; then every capability goes for
// good. Call while the process has one thread (capabilities belong to threads, and only
// the calling thread's are dropped).
#pragma once
#include "engine/Startup.h"

// The raw ICMP sockets opened at start-up; -1 where none was opened.
struct StartupSockets {
    int ipv4 = -1;              // reads the answers; sends with Don't Fragment off
    int ipv4DontFragment = -1;  // sends with Don't Fragment on
    int ipv6 = -1;
};

// Whether the unprivileged datagram ICMP socket of the family (AF_INET with IPPROTO_ICMP,
// AF_INET6 with IPPROTO_ICMPV6) can be had.
bool OpensDatagramSocket(int family, int protocol);

// Opens the raw sockets of each family whose datagram socket is refused. Returns 0 when
// every family has a socket to use (datagram or raw), else the errno of the first refused
// raw socket (EPERM without the capability; a run of that family then reports the same
// failure itself).
int OpenPrivilegedSockets(StartupSockets& sockets);

// nelvar-probe opens them so: OpenPrivilegedSockets, DropAllCapabilities, then it serves.

// Empties the bounding set (where CAP_SETPCAP allows it, as for root), the ambient set,
// then the effective, permitted and inheritable sets. Returns 0 once all three read back
// empty, else the errno of the failing step. Nothing here can raise a capability again.
int DropAllCapabilities();

// The effective and permitted sets of the calling thread as bit masks (for tests and the
// start-up check); false when they cannot be read.
bool ReadCapabilities(unsigned long long& effective, unsigned long long& permitted);
