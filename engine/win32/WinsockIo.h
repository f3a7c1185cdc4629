// The engine's system calls on Windows: Winsock's raw ICMP socket, the millisecond tick
// and a wait that blocks on the socket and the stop event together. Plain functions over
// a small socket record, wrapped by the Winsock EngineIo. No Windows header here, so the
// engine's own headers can be included beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

namespace win32 {

// WSAStartup (version 2.2) for as long as the object lives; WSACleanup when it started.
class WinsockSession {
public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool Started() const { return started_; }
    int Error() const { return error_; }

private:
    bool started_ = false;
    int error_ = 0;
};

// A raw ICMP (or ICMPv6) socket and the event that Winsock sets when it has a datagram to read.
struct IcmpSocket {
    uintptr_t socket = ~uintptr_t(0);  // INVALID_SOCKET when closed
    void* readEvent = nullptr;         // WSAEVENT, selected for FD_READ
    bool ipv6 = false;                 // ICMPv6: hop limit and DF at IPPROTO_IPV6, no IP header received
    bool IsOpen() const { return socket != ~uintptr_t(0); }
};

enum class SocketWait { Timeout, Readable, Stop, Failed };

// "%d_STOP" with the current process id: the name of the process's stop event.
std::wstring StopEventName();

// GetTickCount: milliseconds since start, wrapping at 2^32.
uint32_t TickCount();

// socket(AF_INET, SOCK_RAW, IPPROTO_ICMP) with its read event, or for ipv6
// socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) that also delivers each datagram's hop limit.
// False with error = the Winsock error (WSAEACCES without administrator rights).
bool OpenIcmpSocket(IcmpSocket& icmp, int& error, bool ipv6 = false);
void CloseIcmpSocket(IcmpSocket& icmp);

// IP_TTL and IP_DONTFRAGMENT (the flag set on every datagram; a send longer than the
// path then fails with WSAEMSGSIZE); IPV6_UNICAST_HOPS and IPV6_DONTFRAG on an ICMPv6
// socket. 0, or the Winsock error.
int SetTtl(const IcmpSocket& icmp, int ttl);
int SetDontFragment(const IcmpSocket& icmp, bool on);
// getsockopt of the same two, for tests; -1 when it fails.
int GetTtl(const IcmpSocket& icmp);
int GetDontFragment(const IcmpSocket& icmp);

// The bytes sent, or -1 with error = the Winsock error (WSAEMSGSIZE, 10040, when the
// datagram does not fit the path and may not be fragmented).
long SendTo(const IcmpSocket& icmp, const void* data, size_t length, const sockaddr* to, int toLength, int& error);
// One datagram, IPv4 header first; its length, or -1 with error = the Winsock error.
long RecvFrom(const IcmpSocket& icmp, void* buffer, size_t capacity, sockaddr* from, int* fromLength, int& error);
// One ICMPv6 message (no IPv6 header) through WSARecvMsg, with its hop limit from the
// ancillary data (-1 when none came); as RecvFrom otherwise.
long RecvFromWithHopLimit(const IcmpSocket& icmp, void* buffer, size_t capacity, sockaddr* from, int* fromLength,
                          int& hopLimit, int& error);

// Clears the socket's read event and the FD_READ Winsock recorded for it. Only safe right
// before a receive that finds the queue empty: that receive makes Winsock report the next
// datagram anew, so none is missed.
void ClearReadEvent(const IcmpSocket& icmp);
// Reads off and drops what is queued on the socket (at most `most` datagrams), and leaves
// the read event clear, to be set by the next datagram that comes. How many were dropped.
size_t DropQueued(const IcmpSocket& icmp, size_t most);

// The ICMPv6 checksum of `length` bytes of message (its checksum field 0) sent to `to` (a
// sockaddr_in6), over the pseudo header with the source address the routing table picks
// for it. False when no source can be learnt; the field is then left to the stack.
bool Icmp6Checksum(const IcmpSocket& icmp, const void* message, size_t length, const sockaddr* to, int toLength,
                   uint16_t& checksum);

// Blocks until the socket has a datagram, the stop event (a HANDLE; may be null) is set,
// or timeoutMs has passed; no polling. A set stop wins over a readable socket. A closed
// socket waits for the stop or the time only. Failed: error = GetLastError or the
// Winsock error.
SocketWait WaitReadableOrStop(const IcmpSocket& icmp, void* stopEvent, uint32_t timeoutMs, int& error);

}  // namespace win32
