#include "engine/win32/WinsockIo.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace win32 {

WinsockSession::WinsockSession()
{
    WSADATA data;
    error_ = WSAStartup(MAKEWORD(2, 2), &data);
    started_ = error_ == 0;
}

WinsockSession::~WinsockSession()
{
    if (started_)
        WSACleanup();
}

uint32_t TickCount()
{
    return GetTickCount();
}

bool OpenIcmpSocket(IcmpSocket& icmp, int& error)
{
    error = 0;
    const SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return false;
    }
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ) == SOCKET_ERROR) {
        error = WSAGetLastError();
        if (event != WSA_INVALID_EVENT)
            WSACloseEvent(event);
        closesocket(s);
        return false;
    }
    icmp.socket = s;
    icmp.readEvent = event;
    return true;
}

void CloseIcmpSocket(IcmpSocket& icmp)
{
    if (icmp.IsOpen())
        closesocket(static_cast<SOCKET>(icmp.socket));
    if (icmp.readEvent)
        WSACloseEvent(icmp.readEvent);
    icmp = IcmpSocket{};
}

namespace {

int SetIntOption(const IcmpSocket& icmp, int name, DWORD value)
{
    const int r = setsockopt(static_cast<SOCKET>(icmp.socket), IPPROTO_IP, name, reinterpret_cast<const char*>(&value),
                             sizeof value);
    return r == 0 ? 0 : WSAGetLastError();
}

int GetIntOption(const IcmpSocket& icmp, int name)
{
    DWORD value = 0;
    int length = sizeof value;
    if (getsockopt(static_cast<SOCKET>(icmp.socket), IPPROTO_IP, name, reinterpret_cast<char*>(&value), &length) != 0)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

int SetTtl(const IcmpSocket& icmp, int ttl)
{
    return SetIntOption(icmp, IP_TTL, static_cast<DWORD>(ttl));
}

int SetDontFragment(const IcmpSocket& icmp, bool on)
{
    return SetIntOption(icmp, IP_DONTFRAGMENT, on ? 1 : 0);
}

int GetTtl(const IcmpSocket& icmp)
{
    return GetIntOption(icmp, IP_TTL);
}

int GetDontFragment(const IcmpSocket& icmp)
{
    return GetIntOption(icmp, IP_DONTFRAGMENT);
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

SocketWait WaitReadableOrStop(const IcmpSocket& icmp, void* stopEvent, uint32_t timeoutMs, int& error)
{
    error = 0;
    // The stop comes first: when both are set, WaitForMultipleObjects names the lower index.
    HANDLE handles[2];
    DWORD count = 0;
    const DWORD stopIndex = stopEvent ? count : MAXDWORD;
    if (stopEvent)
        handles[count++] = stopEvent;
    const DWORD readIndex = icmp.readEvent ? count : MAXDWORD;
    if (icmp.readEvent)
        handles[count++] = icmp.readEvent;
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
        if (elapsed > timeoutMs)
            return SocketWait::Timeout;
        left = timeoutMs - elapsed;
    }
}

}  // namespace win32
