// Start-up privilege handling, before any library that loads code (Qt's plugins) runs.
// Where the unprivileged ICMP datagram socket is refused and the executable carries
// cap_net_raw in its permitted set, the raw socket is opened once, with the capability
// raised only for that call; then every capability goes for good and the socket serves
// every run. Call both at the very start of main, while the process has one thread
// (capabilities belong to threads, and only the calling thread's are dropped).
#pragma once

// Opens the raw ICMP socket when the datagram socket is refused. rawSocket becomes the
// descriptor, or -1 when none was opened: a datagram socket serves (returns 0), or the
// raw socket was refused too (returns its errno, EPERM without the capability; the run
// then reports the same failure itself).
int OpenPrivilegedSocket(int& rawSocket);

// Empties the bounding set (where CAP_SETPCAP allows it, as for root), the ambient set,
// then the effective, permitted and inheritable sets. Returns 0 once all three read back
// empty, else the errno of the failing step. Nothing here can raise a capability again.
int DropAllCapabilities();

// The effective and permitted sets of the calling thread as bit masks (for tests and the
// start-up check); false when they cannot be read.
bool ReadCapabilities(unsigned long long& effective, unsigned long long& permitted);
