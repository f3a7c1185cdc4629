/*
 * Sends and receives ICMP and ICMPv6 messages over a raw Winsock socket and waits for them without
 * polling. A WinsockSession must have started before the socket calls can work. OpenIcmpSocket
 * ties the socket to an event and makes it non-blocking; the usual round is then SendTo,
 * WaitReadableOrStop and a receive, which lets Winsock signal the next datagram. The record's ipv6
 * flag picks the option level and names, so callers use the same functions for both families.
 * CloseIcmpSocket leaves the record ready to be opened again.
 */
#include "engine/win32/WinsockIo.h"

#include "engine/IcmpWire.h"

#include <cstring>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

namespace win32 {

WinsockSession::WinsockSession()
{
    WSADATA data;
    // WSAStartup returns its error itself; WSAGetLastError cannot be used for it, since Winsock
    // may not be up.
    error_ = WSAStartup(MAKEWORD(2, 2), &data);
    started_ = error_ == 0;
}

WinsockSession::~WinsockSession()
{
    // WSACleanup must balance a successful WSAStartup only.
    if (started_)
        WSACleanup();
}

uint32_t TickCount()
{
    return GetTickCount();
}

// Fills `icmp` only on success; a failure closes whatever was made and leaves the record as it
// was. Pass a closed record, because the handles of an open one would be overwritten, not closed.
bool OpenIcmpSocket(IcmpSocket& icmp, int& error, bool ipv6)
{
    error = 0;
    const SOCKET s = ipv6 ? socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6) : socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    if (ipv6) {
        // The reply's hop limit comes only as ancillary data: the message has no IPv6 header.
        const DWORD on = 1;
        // The result is not checked: without the option no hop limit arrives, and
        // RecvFromWithHopLimit then reports -1.
        setsockopt(s, IPPROTO_IPV6, IPV6_HOPLIMIT, reinterpret_cast<const char*>(&on), sizeof on);
    }
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ) == SOCKET_ERROR) {
        // Read before the clean-up calls below, which may overwrite the last error.
        error = WSAGetLastError();
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
        closesocket(s);
        return false;
    }
    icmp.socket = s;
    icmp.readEvent = event;
    icmp.ipv6 = ipv6;
    return true;
}

void CloseIcmpSocket(IcmpSocket& icmp)
{
    if (icmp.IsOpen())
        closesocket(static_cast<SOCKET>(icmp.socket));
    if (icmp.readEvent)
        WSACloseEvent(icmp.readEvent);
    // Back to the closed defaults, so that a second close finds neither a socket nor an event.
    icmp = IcmpSocket{};
}

namespace {

// The level must come from the same family as the option name that TtlOption or DontFragmentOption
// returns.
int Level(const IcmpSocket& icmp)
{
    return icmp.ipv6 ? IPPROTO_IPV6 : IPPROTO_IP;
}

int TtlOption(const IcmpSocket& icmp)
{
    return icmp.ipv6 ? IPV6_UNICAST_HOPS : IP_TTL;
}

int DontFragmentOption(const IcmpSocket& icmp)
{
    return icmp.ipv6 ? IPV6_DONTFRAG : IP_DONTFRAGMENT;
}

int SetIntOption(const IcmpSocket& icmp, int name, DWORD value)
{
    const int r = setsockopt(static_cast<SOCKET>(icmp.socket), Level(icmp), name, reinterpret_cast<const char*>(&value),
                             sizeof value);
    return r == 0 ? 0 : WSAGetLastError();
}

int GetIntOption(const IcmpSocket& icmp, int name)
{
    // Starts at zero, so that an answer shorter than a DWORD leaves no stray bytes in the value.
    DWORD value = 0;
    int length = sizeof value;
    if (getsockopt(static_cast<SOCKET>(icmp.socket), Level(icmp), name, reinterpret_cast<char*>(&value), &length) != 0)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

int SetTtl(const IcmpSocket& icmp, int ttl)
{
    return SetIntOption(icmp, TtlOption(icmp), static_cast<DWORD>(ttl));
}

int SetDontFragment(const IcmpSocket& icmp, bool on)
{
    return SetIntOption(icmp, DontFragmentOption(icmp), on ? 1 : 0);
}

int GetTtl(const IcmpSocket& icmp)
{
    return GetIntOption(icmp, TtlOption(icmp));
}

int GetDontFragment(const IcmpSocket& icmp)
{
    return GetIntOption(icmp, DontFragmentOption(icmp));
}

long SendTo(const IcmpSocket& icmp, const void* data, size_t length, const sockaddr* to, int toLength, int& error)
{
    error = 0;
    const int sent = sendto(static_cast<SOCKET>(icmp.socket), static_cast<const char*>(data), static_cast<int>(length),
                            0, to, toLength);
    if (sent == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return sent;
}

// The socket does not block, so an empty queue fails at once with WSAEWOULDBLOCK. A datagram
// longer than `capacity` fails with WSAEMSGSIZE and its remainder is lost.
long RecvFrom(const IcmpSocket& icmp, void* buffer, size_t capacity, sockaddr* from, int* fromLength, int& error)
{
    error = 0;
    const int got = recvfrom(static_cast<SOCKET>(icmp.socket), static_cast<char*>(buffer), static_cast<int>(capacity),
                             0, from, fromLength);
    if (got == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    return got;
}

long RecvFromWithHopLimit(const IcmpSocket& icmp, void* buffer, size_t capacity, sockaddr* from, int* fromLength,
                          int& hopLimit, int& error)
{
    error = 0;
    hopLimit = -1;
    const SOCKET s = static_cast<SOCKET>(icmp.socket);
    LPFN_WSARECVMSG recvMsg = nullptr;
    GUID id = WSAID_WSARECVMSG;
    DWORD got = 0;
    // WSARecvMsg is reached through a pointer that the provider hands out. If it has none, a plain
    // receive still delivers the message, with hopLimit left at -1.
    if (WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvMsg, sizeof recvMsg, &got, nullptr,
                 nullptr) == SOCKET_ERROR ||
        recvMsg == nullptr)
        return RecvFrom(icmp, buffer, capacity, from, fromLength, error);

    // Each item takes a header and padding besides its INT, which WSA_CMSG_SPACE counts in. There
    // is room for four, though OpenIcmpSocket asks for one.
    char control[WSA_CMSG_SPACE(sizeof(INT)) * 4] = {};
    WSABUF data{static_cast<ULONG>(capacity), static_cast<char*>(buffer)};
    WSAMSG message{};
    message.name = from;
    // The length goes in as the room at `from` and comes back as the size of the address written
    // there.
    message.namelen = fromLength ? *fromLength : 0;
    message.lpBuffers = &data;
    message.dwBufferCount = 1;
    message.Control = WSABUF{sizeof control, control};
    DWORD received = 0;
    if (recvMsg(s, &message, &received, nullptr, nullptr) == SOCKET_ERROR) {
        error = WSAGetLastError();
        return -1;
    }
    if (fromLength)
        *fromLength = message.namelen;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
            INT value = 0;
            std::memcpy(&value, WSA_CMSG_DATA(c), sizeof value);
            hopLimit = value;
        }
    }
    return static_cast<long>(received);
}

// Given the event handle, WSAEnumNetworkEvents clears the record and resets the event in one step;
// what it reports is thrown away.
void ClearReadEvent(const IcmpSocket& icmp)
{
    WSANETWORKEVENTS events;
    if (icmp.readEvent)
        WSAEnumNetworkEvents(static_cast<SOCKET>(icmp.socket), icmp.readEvent, &events);
}

// With three datagrams queued, three reads count them, the fourth finds the queue empty and clears
// the event, and the fifth finds it still empty and ends the loop with 3. If `most` is reached
// first, the loop ends without that clear, and the event may still be set for what is left.
size_t DropQueued(const IcmpSocket& icmp, size_t most)
{
    if (!icmp.IsOpen() || !icmp.readEvent)
        return 0;
    // The socket does not block (WSAEventSelect made it so). A datagram longer than the
    // scratch is dropped whole all the same (WSAEMSGSIZE).
    char scratch[2048];
    size_t dropped = 0;
    bool cleared = false;
    while (dropped < most) {
        const int n = recv(static_cast<SOCKET>(icmp.socket), scratch, sizeof scratch, 0);
        const int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
        if (n != SOCKET_ERROR || error == WSAEMSGSIZE) {
            ++dropped;
            // This datagram may have set the event again after a clear, so the next empty read has
            // to clear once more.
            cleared = false;
            continue;
        }
        if (error != WSAEWOULDBLOCK || cleared)
            break;
        // Empty. The reads above may have left the event set for what they then read:
        // clear it, and look once more, so that a datagram that came meanwhile is either
        // dropped here or sets the event anew.
        ClearReadEvent(icmp);
        cleared = true;
    }
    return dropped;
}

bool Icmp6Checksum(const IcmpSocket& icmp, const void* message, size_t length, const sockaddr* to, int toLength,
                   uint16_t& checksum)
{
    if (to->sa_family != AF_INET6)
        return false;
    sockaddr_in6 source{};
    DWORD got = 0;
    // The checksum covers the source address, which the socket does not know before sending, so
    // the routing table is asked which one it would use for `to`.
    if (WSAIoctl(static_cast<SOCKET>(icmp.socket), SIO_ROUTING_INTERFACE_QUERY, const_cast<sockaddr*>(to),
                 static_cast<DWORD>(toLength), &source, sizeof source, &got, nullptr, nullptr) == SOCKET_ERROR ||
        source.sin6_family != AF_INET6)
        return false;
    // Source, destination, the upper-layer length and the next header (58), then the message.
    std::vector<uint8_t> sum(40 + length, 0);
    std::memcpy(&sum[0], &source.sin6_addr, 16);
    std::memcpy(&sum[16], &reinterpret_cast<const sockaddr_in6*>(to)->sin6_addr, 16);
    const uint32_t upper = htonl(static_cast<uint32_t>(length));
    std::memcpy(&sum[32], &upper, 4);
    sum[39] = IPPROTO_ICMPV6;
    std::memcpy(&sum[40], message, length);
    checksum = InternetChecksum(sum.data(), static_cast<int32_t>(sum.size()));
    return true;
}

// After Readable the caller must receive: the event is already reset, and Winsock reports FD_READ
// again only after a receive call.
SocketWait WaitReadableOrStop(const IcmpSocket& icmp, void* stopEvent, uint32_t timeoutMs, int& error)
{
    error = 0;
    // The stop comes first: when both are set, WaitForMultipleObjects names the lower index.
    HANDLE handles[2];
    DWORD count = 0;
    // MAXDWORD stands for a handle that is absent, an index no wait returns. With both handles the
    // stop is 0 and the socket 1; without a stop the socket is 0.
    const DWORD stopIndex = stopEvent ? count : MAXDWORD;
    if (stopEvent)
        handles[count++] = stopEvent;
    const DWORD readIndex = icmp.readEvent ? count : MAXDWORD;
    if (icmp.readEvent)
        handles[count++] = icmp.readEvent;
    // WaitForMultipleObjects refuses an empty list, so the time is simply slept through.
    if (count == 0) {
        Sleep(timeoutMs);
        return SocketWait::Timeout;
    }

    const DWORD start = GetTickCount();
    DWORD left = timeoutMs;
    for (;;) {
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, left);
        if (r == WAIT_TIMEOUT)
            return SocketWait::Timeout;
        if (r == WAIT_FAILED) {
            error = static_cast<int>(GetLastError());
            return SocketWait::Failed;
        }
        const DWORD index = r - WAIT_OBJECT_0;
        if (index == stopIndex)
            return SocketWait::Stop;
        if (index != readIndex) {
            error = static_cast<int>(GetLastError());
            return SocketWait::Failed;
        }
        // Reads and resets the socket's event; Winsock sets it again after a receive that
        // leaves a datagram queued.
        WSANETWORKEVENTS events;
        if (WSAEnumNetworkEvents(static_cast<SOCKET>(icmp.socket), icmp.readEvent, &events) == SOCKET_ERROR) {
            error = WSAGetLastError();
            return SocketWait::Failed;
        }
        if (events.lNetworkEvents & FD_READ)
            return SocketWait::Readable;
        // Woken for nothing: wait on for what remains of the time.
        const DWORD elapsed = GetTickCount() - start;
        // When exactly the whole time has passed, `left` becomes 0 and the handles are checked
        // once more without waiting.
        if (elapsed > timeoutMs)
            return SocketWait::Timeout;
        left = timeoutMs - elapsed;
    }
}

}  // namespace win32
