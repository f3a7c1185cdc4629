// EngineIo on Windows: GetTickCount, the performance counter, Sleep, GetAddrInfoW, Winsock's
// raw ICMP and ICMPv6 sockets and a wait that blocks on the socket's event and the stop event together.
#include "engine/EngineIo.h"
#include "engine/IcmpWire.h"
#include "engine/ResolvedAddresses.h"
#include "engine/StopSignal.h"
#include "engine/win32/WinsockIo.h"

#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// Ours is the engine's wait outcome, not the kernel's wait result.
#undef WAIT_TIMEOUT
#undef WAIT_FAILED

namespace {

NetAddress FromSockaddr(const sockaddr_storage& storage)
{
    NetAddress address;
    char text[INET6_ADDRSTRLEN] = "";
    if (storage.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
        address.family = FAMILY_IPV4;
        std::memcpy(address.bytes, &in.sin_addr, 4);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    } else if (storage.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
        address.family = FAMILY_IPV6;
        std::memcpy(address.bytes, &in6.sin6_addr, 16);
        address.scope = in6.sin6_scope_id;
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    }
    address.text = text;
    if (address.scope != 0)
        address.text += "%" + std::to_string(address.scope);
    return address;
}

int ToSockaddr(const NetAddress& address, sockaddr_storage& storage)
{
    storage = sockaddr_storage{};
    if (address.family == FAMILY_IPV6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address.bytes, 16);
        in6.sin6_scope_id = address.scope;
        return sizeof in6;
    }
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, address.bytes, 4);
    return sizeof in;
}

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

class WinsockEngineIo final : public EngineIo {
public:
    WinsockEngineIo()
    {
        QueryPerformanceFrequency(&frequency_);
        std::random_device device;
        random_.seed(device() ^ GetTickCount() ^ (GetCurrentProcessId() << 16));
    }

    uint32_t TickCount() override { return GetTickCount(); }

    uint64_t MonotonicMicros() override
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const uint64_t ticks = uint64_t(now.QuadPart), hz = uint64_t(frequency_.QuadPart);
        return ticks / hz * 1000000u + ticks % hz * 1000000u / hz;
    }

    void Sleep(uint32_t ms) override { ::Sleep(ms); }

    uint16_t RandomIdentifier() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<uint16_t>(random_());
    }

    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        ResolveResult result;
        ADDRINFOW hints{};
        hints.ai_family = family == FAMILY_IPV6 ? AF_INET6 : family == FAMILY_IPV4 ? AF_INET : AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;  // one entry per address
        ADDRINFOW* list = nullptr;
        // The run's host is UTF-8; the ANSI resolver would read it in the system's code page.
        result.resolverCode = GetAddrInfoW(WideFromUtf8(host).c_str(), L"0", &hints, &list);
        if (result.resolverCode != 0)
            return result;
        if (hints.ai_family == AF_UNSPEC)
            AppendEachAddressOnce<sockaddr_storage>(list, {AF_INET, AF_INET6}, FromSockaddr, result.addresses);
        else
            AppendEachAddressOnce<sockaddr_storage>(list, {hints.ai_family}, FromSockaddr, result.addresses);
        FreeAddrInfoW(list);
        return result;
    }

    // Windows' documented default (DefaultTTL): what the requests carry where the socket
    // refuses the TTL asked (wine hands IP_TTL to Linux, which refuses 0).
    int32_t DefaultHopLimit(AddressFamily) override { return 128; }

    SocketHandle OpenSocket(AddressFamily family, int& error) override
    {
        win32::IcmpSocket icmp;
        if (!win32::OpenIcmpSocket(icmp, error, family == FAMILY_IPV6))
            return INVALID_SOCKET_HANDLE;
        const SocketHandle handle = static_cast<SocketHandle>(icmp.socket);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_[handle] = icmp;
        return handle;
    }

    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override
    {
        const win32::IcmpSocket icmp = Find(socket);
        switch (option) {
        case OPTION_HOP_LIMIT:
            return win32::SetTtl(icmp, value) == 0 ? 0 : -1;
        case OPTION_DONT_FRAGMENT:
            return win32::SetDontFragment(icmp, value != 0) == 0 ? 0 : -1;
        case OPTION_ICMP_FILTER:
            return -1;  // Winsock has no such filter; Receive drops what is not for this socket
        }
        return -1;
    }

    // Every socket here is a run's own raw IPv4 one: an address binds it, as Windows' own
    // ping does for its source; sending by an interface's name is not offered.
    int SetSource(SocketHandle socket, const std::string& interfaceOrAddress, int& error) override
    {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        if (inet_pton(AF_INET, interfaceOrAddress.c_str(), &in.sin_addr) != 1) {
            in6_addr in6{};
            error = inet_pton(AF_INET6, interfaceOrAddress.c_str(), &in6) == 1 ? WSAEAFNOSUPPORT : WSAEOPNOTSUPP;
            return -1;
        }
        if (bind(static_cast<SOCKET>(socket), reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) {
            error = WSAGetLastError();
            return -1;
        }
        error = 0;
        return 0;
    }

    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override
    {
        sockaddr_storage storage;
        const int size = ToSockaddr(to, storage);
        // An unknown handle (a failed set-up) still goes to sendto, which names the error.
        win32::IcmpSocket icmp = Find(socket);
        icmp.socket = static_cast<uintptr_t>(socket);
        const auto* address = reinterpret_cast<const sockaddr*>(&storage);
        std::vector<uint8_t> message;
        uint16_t checksum = 0;
        if (icmp.ipv6 && length >= ICMP_HEADER_BYTES &&
            win32::Icmp6Checksum(icmp, data, length, address, size, checksum)) {
            // Winsock does not fill the ICMPv6 checksum of a raw socket's message.
            message.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            std::memcpy(&message[2], &checksum, sizeof checksum);
            data = message.data();
        }
        if (length >= ICMP_IDENTIFIER_END) {
            uint16_t identifier = 0;
            std::memcpy(&identifier, static_cast<const uint8_t*>(data) + 4, sizeof identifier);
            Identify(socket, identifier);
        }
        // What is still queued answered an earlier request (a late or duplicated reply, a
        // flood's rest): the answer must come after this send, as on the other systems.
        win32::DropQueued(icmp, MOST_DROPPED_PER_SEND);
        const long n = win32::SendTo(icmp, data, length, address, size, error);
        if (n >= 0)
            return SEND_OK;
        return error == WSAEMSGSIZE ? SEND_NEEDS_FRAGMENT : SEND_FAILED;
    }

    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override
    {
        error = 0;
        const win32::IcmpSocket icmp = socket == INVALID_SOCKET_HANDLE ? win32::IcmpSocket{} : Find(socket);
        if (socket != INVALID_SOCKET_HANDLE && !icmp.readEvent) {
            error = WSAENOTSOCK;
            return WAIT_FAILED;
        }
        void* stopEvent = stop.Handle() != -1 ? reinterpret_cast<void*>(stop.Handle()) : nullptr;
        for (;;) {
            // What is left until the tick `untilTick`, from a fresh read each pass.
            const uint32_t ahead = untilTick - GetTickCount();
            const uint32_t left = (ahead == 0 || ahead > ENGINE_MAX_WAIT_MS) ? 0 : ahead;
            switch (win32::WaitReadableOrStop(icmp, stopEvent, left, error)) {
            case win32::SocketWait::Stop:
                return WAIT_STOP;
            case win32::SocketWait::Readable:
                // A stop wins over a readable socket.
                return IsStopRequested(stop) ? WAIT_STOP : WAIT_READABLE;
            case win32::SocketWait::Failed:
                return WAIT_FAILED;
            case win32::SocketWait::Timeout:
                if (left == 0)
                    return IsStopRequested(stop) ? WAIT_STOP : WAIT_TIMEOUT;
                break;  // the wait's own clock may end a little before the tick moves on
            }
        }
    }

    // Winsock has no socket filter: every ICMP message of the host reaches every raw socket.
    // What answers no request of this socket's identifier (other programs' traffic, a flood)
    // is read off and dropped here, in one call, rather than handed up and waited for again.
    // With nothing of ours left, -1 and WSAEWOULDBLOCK, the read event clear.
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        uint16_t identifier = 0;
        const bool identified = IdentifierOf(socket, identifier);
        win32::IcmpSocket icmp = Find(socket);
        icmp.socket = static_cast<uintptr_t>(socket);
        bool cleared = false;
        for (size_t foreign = 0;;) {
            const long n = ReceiveOne(icmp, buffer, capacity, meta, error);
            if (n < 0) {
                if (error != WSAEWOULDBLOCK || cleared || foreign == 0)
                    return n;
                // Empty after dropping: as DropQueued, clear the event those reads may have
                // left set and look once more, so that the wait sleeps until the next datagram.
                win32::ClearReadEvent(icmp);
                cleared = true;
                continue;
            }
            uint16_t answered = 0;
            if (!identified ||
                (AnsweredIdentifier(static_cast<const uint8_t*>(buffer), size_t(n), !icmp.ipv6, answered) &&
                 answered == identifier))
                return n;
            // Not ours: the bytes go, so the buffer holds nothing beyond what is returned.
            std::memset(buffer, 0, size_t(n));
            cleared = false;
            if (++foreign == MOST_DROPPED_PER_RECEIVE) {
                // A flood that never lets up still lets the probe see its timeout and stop.
                error = WSAEWOULDBLOCK;
                return -1;
            }
        }
    }

    void CloseSocket(SocketHandle socket) override
    {
        win32::IcmpSocket icmp;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = sockets_.find(socket);
            if (found == sockets_.end())
                return;
            icmp = found->second;
            sockets_.erase(found);
            identifiers_.erase(socket);
        }
        win32::CloseIcmpSocket(icmp);
    }

private:
    static constexpr size_t ICMP_IDENTIFIER_END = 6;
    static constexpr size_t MOST_DROPPED_PER_SEND = 4096;
    static constexpr size_t MOST_DROPPED_PER_RECEIVE = 256;

    // One datagram as it is, without looking at it.
    static long ReceiveOne(const win32::IcmpSocket& icmp, void* buffer, size_t capacity, ReceivedMeta& meta, int& error)
    {
        sockaddr_storage from{};
        int fromLength = sizeof from;
        auto* name = reinterpret_cast<sockaddr*>(&from);
        meta = ReceivedMeta{};
        long n;
        if (icmp.ipv6) {
            // The ICMPv6 message alone; its hop limit from the ancillary data.
            int hopLimit = -1;
            n = win32::RecvFromWithHopLimit(icmp, buffer, capacity, name, &fromLength, hopLimit, error);
            meta.includesIpHeader = false;
            meta.ttl = hopLimit;
        } else {
            // Winsock's raw IPv4 socket hands the IPv4 header with the message.
            n = win32::RecvFrom(icmp, buffer, capacity, name, &fromLength, error);
        }
        if (n >= 0)
            meta.source = FromSockaddr(from);
        return n;
    }

    win32::IcmpSocket Find(SocketHandle socket)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = sockets_.find(socket);
        return found == sockets_.end() ? win32::IcmpSocket{} : found->second;
    }

    void Identify(SocketHandle socket, uint16_t identifier)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sockets_.count(socket) != 0)
            identifiers_[socket] = identifier;
    }

    // The identifier of the socket's requests; false before its first send.
    bool IdentifierOf(SocketHandle socket, uint16_t& identifier)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = identifiers_.find(socket);
        if (found == identifiers_.end())
            return false;
        identifier = found->second;
        return true;
    }

    // The socket layer, from the first use of the engine until the process ends.
    win32::WinsockSession session_;
    LARGE_INTEGER frequency_{};
    std::mutex mutex_;
    std::mt19937 random_;
    std::map<SocketHandle, win32::IcmpSocket> sockets_;  // each open socket and its read event
    std::map<SocketHandle, uint16_t> identifiers_;       // the identifier of each socket's requests
};

}  // namespace

EngineIo& SystemEngineIo()
{
    static WinsockEngineIo io;
    return io;
}
