// ICMP over the unprivileged datagram socket (AF_INET, SOCK_DGRAM, IPPROTO_ICMP), which
// Linux grants where net.ipv4.ping_group_range holds the process's group. The kernel picks
// the echo identifier, strips the IPv4 header and puts ICMP errors on the error queue; the
// receive here rebuilds every answer as the raw socket would have delivered it, so that the
// matcher and the report see one form whichever socket served.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

// Opens the datagram socket with IP_RECVTTL and IP_RECVERR on. Returns the descriptor, or
// -1 with error = errno (EACCES where the group range does not admit us).
int OpenIcmpDatagramSocket(int& error);

// A socket of a run's own: the datagram socket where allowed, else a raw socket (root or
// CAP_NET_RAW). When both fail the raw socket's errno is reported (EPERM), as a plain
// raw-socket program would. `isDatagram` says which kind came back.
int OpenIcmpSocket(bool& isDatagram, int& error);

// Drops whatever the error queue holds (an answer to an earlier request that came after
// its probe ended), so that its pending error cannot fail the next send.
void DrainIcmpErrorQueue(int fd);

// Receives one answer without blocking: first from the error queue, then a datagram.
// Writes it the way a raw socket delivers it: a 20-byte IPv4 header (time to live from the
// control message, protocol ICMP, source) and the ICMP message; an error from the queue
// becomes type, code, next-hop MTU, the quoted IPv4 header addressed to the original
// destination and the quoted ICMP message. Where the kernel's identifier (the socket's
// port) stands, `sentIdentifier` is written back, as the kernel has already matched it.
// The ICMP checksum is then computed over the message as written (the kernel has verified
// the one that came), so that the rebuilt form checks like a raw socket's.
// `from` gets the answer's source (the router for an error). Returns the length; 0 for a
// message that is no answer (a local error such as EMSGSIZE, already reported by the
// send); -1 with error = errno (EAGAIN when nothing is queued).
long ReceiveIcmpDatagram(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                         uint16_t sentIdentifier, int& error);

// --- ICMPv6 ---
// Its sockets hand the ICMPv6 message alone (no IPv6 header), raw or datagram alike, and
// the hop limit as ancillary data; the datagram socket also needs the group range.

// The ICMPv6 socket of a run's own: the datagram socket (IPV6_RECVHOPLIMIT, IPV6_RECVERR)
// where the group range allows it, else a raw one (root or CAP_NET_RAW). When both fail the
// raw socket's errno is reported.
int OpenIcmp6Socket(bool& isDatagram, int& error);

// The datagram ICMPv6 socket alone, as OpenIcmpDatagramSocket.
int OpenIcmp6DatagramSocket(int& error);

// Receives one ICMPv6 answer from a datagram socket without blocking, error queue first. An
// error from the queue is rebuilt as a raw socket shows it: type, code, 4 bytes (the MTU
// of a packet-too-big), a quoted IPv6 header to the original destination, and the quoted
// echo request. `sentIdentifier` is put back where the kernel's identifier stands.
// `hopLimit` gets the hop limit (-1 when none came). Returns as ReceiveIcmpDatagram.
long ReceiveIcmp6Datagram(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                          uint16_t sentIdentifier, int& hopLimit, int& error);

// Receives one message from a raw ICMPv6 socket (blocking as the socket does); `hopLimit`
// from the ancillary data, -1 when none came.
long ReceiveIcmp6Raw(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength, int& hopLimit,
                     int& error);
