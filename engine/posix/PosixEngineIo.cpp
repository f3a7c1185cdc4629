// EngineIo on Linux: CLOCK_MONOTONIC, nanosleep, getrandom, getaddrinfo (with IDN), ICMP
// datagram sockets where the group range allows them, else shares of the raw sockets held
// from start-up, else raw ICMP sockets of a run's own (root), and ppoll(2) on the socket
// and the stop signal's eventfd up to an absolute deadline.
#include "engine/posix/PosixEngineIo.h"

#include "engine/IcmpWire.h"
#include "engine/ResolvedAddresses.h"
#include "engine/StopSignal.h"
#include "engine/posix/IcmpDatagram.h"
#include "engine/posix/IcmpFilter.h"
#include "engine/posix/IdnResolve.h"
#include "engine/posix/ProbeClient.h"
#include "engine/posix/SharedIcmpSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
// glibc's net/if.h before the kernel's headers, which then leave its names alone.
#include <net/if.h>
#include <linux/icmp.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <set>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

uint64_t MonotonicNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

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
    if (address.scope != 0) {
        // As getaddrinfo reads it back: "fe80::1%eth0", the index when the name is gone.
        char name[IF_NAMESIZE] = "";
        address.text += "%";
        address.text += if_indextoname(address.scope, name) != nullptr ? name : std::to_string(address.scope);
    }
    return address;
}

// A numeric address ("198.18.0.1", "fe80::1%eth0") as the source and as a socket address
// to bind, or else the name of an interface. False with error = ENODEV for neither.
bool ParseSource(const std::string& text, SendSource& source, sockaddr_storage& bound, socklen_t& boundLength,
                 int& error)
{
    source = SendSource{};
    sockaddr_in in{};
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        std::memcpy(&bound, &in, sizeof in);
        boundLength = sizeof in;
        source.family = AF_INET;
        source.address4 = in.sin_addr;
        return true;
    }
    // getaddrinfo reads an IPv6 address's scope ("fe80::1%eth0") too.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (text.find(':') != std::string::npos && getaddrinfo(text.c_str(), nullptr, &hints, &list) == 0) {
        std::memcpy(&bound, list->ai_addr, list->ai_addrlen);
        boundLength = list->ai_addrlen;
        freeaddrinfo(list);
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(bound);
        source.family = AF_INET6;
        source.address6 = in6.sin6_addr;
        source.interfaceIndex = in6.sin6_scope_id;  // a link-local address's link
        return true;
    }
    source.interfaceIndex = text.empty() || text.size() >= IF_NAMESIZE ? 0 : if_nametoindex(text.c_str());
    if (source.interfaceIndex == 0) {
        error = ENODEV;
        return false;
    }
    return true;
}

// Whether the address is one of this machine's: a datagram socket binds to it.
bool IsLocalAddress(const sockaddr_storage& address, socklen_t length, int& error)
{
    const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    error = bound ? 0 : errno;
    close(fd);
    return bound;
}

socklen_t ToSockaddr(const NetAddress& address, sockaddr_storage& storage)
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

class PosixEngineIo final : public EngineIo {
public:
    uint32_t TickCount() override { return uint32_t(MonotonicNanos() / 1000000u); }

    uint64_t MonotonicMicros() override { return MonotonicNanos() / 1000u; }

    void Sleep(uint32_t ms) override
    {
        timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    uint16_t RandomIdentifier() override
    {
        uint16_t value = 0;
        if (getrandom(&value, sizeof value, 0) == ssize_t(sizeof value))
            return value;
        // No entropy to be had (very early boot): the clock still differs from run to run.
        return uint16_t(MonotonicNanos() ^ (MonotonicNanos() >> 16) ^ uint64_t(getpid()));
    }

    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        ResolveResult result;
        addrinfo hints{};
        hints.ai_family = family == FAMILY_IPV6 ? AF_INET6 : family == FAMILY_IPV4 ? AF_INET : AF_UNSPEC;
        // One socket type, so that every address comes once; SOCK_RAW refuses the service "0".
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* list = nullptr;
        result.resolverCode = GetAddrInfoIdn(host.c_str(), "0", hints, &list);
        if (result.resolverCode != 0)
            return result;
        if (hints.ai_family == AF_UNSPEC)
            AppendEachAddressOnce<sockaddr_storage>(list, {AF_INET, AF_INET6}, FromSockaddr, result.addresses);
        else
            AppendEachAddressOnce<sockaddr_storage>(list, {hints.ai_family}, FromSockaddr, result.addresses);
        freeaddrinfo(list);
        return result;
    }

    int32_t DefaultHopLimit(AddressFamily family) override
    {
        // The running namespace's own values.
        std::ifstream file(family == FAMILY_IPV6 ? "/proc/sys/net/ipv6/conf/default/hop_limit"
                                                 : "/proc/sys/net/ipv4/ip_default_ttl");
        int32_t value = 0;
        if (file >> value && value >= 1 && value <= 255)
            return value;
        return 64;  // the kernel's own default, where /proc cannot be read
    }

    bool IsBroadcast(const NetAddress& address) override
    {
        if (EngineIo::IsBroadcast(address))
            return true;
        if (address.family != FAMILY_IPV4)
            return false;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        bool found = false;
        for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
            if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
                entry->ifa_broadaddr->sa_family != AF_INET)
                continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
            found = std::memcmp(&in->sin_addr, address.bytes, 4) == 0;
        }
        freeifaddrs(list);
        return found;
    }

    SocketHandle OpenSocket(AddressFamily family, int& error) override
    {
        SharedIcmpSocket* shared = family == FAMILY_IPV6 ? shared6_.get() : shared4_.get();
        int fd = -1;
        bool datagram = false;
        if (probe_ != nullptr && probe_->Serves(family)) {
            // As with held sockets: the datagram socket first, should the range have opened.
            fd = family == FAMILY_IPV6 ? OpenIcmp6DatagramSocket(error) : OpenIcmpDatagramSocket(error);
            datagram = fd >= 0;
            if (!datagram)
                return SocketHandle(probe_->Open(family, error));
        } else if (shared != nullptr) {
            // Held sockets exist because the datagram socket was refused at start-up;
            // it is still tried first, as the group range may have been opened since.
            fd = family == FAMILY_IPV6 ? OpenIcmp6DatagramSocket(error) : OpenIcmpDatagramSocket(error);
            datagram = fd >= 0;
            if (!datagram)
                return SocketHandle(shared->Open(error));
        } else {
            fd = family == FAMILY_IPV6 ? OpenIcmp6Socket(datagram, error) : OpenIcmpSocket(datagram, error);
            if (fd < 0)
                return INVALID_SOCKET_HANDLE;
        }
        if (family == FAMILY_IPV4) {
            // A broadcast target is refused (EACCES) without it.
            const int on = 1;
            setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
        const std::lock_guard<std::mutex> lock(datagramLock_);
        if (family == FAMILY_IPV6)
            ipv6Sockets_.insert(fd);
        if (datagram)
            datagramIdentifiers_[fd] = 0;
        return SocketHandle(fd);
    }

    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override
    {
        if (ProbeOwns(socket))
            return probe_->SetOption(int(socket), option, value);
        if (SharedIcmpSocket* shared = SharedOf(socket))
            return shared->SetOption(int(socket), option, value);
        const int fd = int(socket);
        if (IsIpv6(socket))
            return SetOption6(fd, option, value);
        switch (option) {
        case OPTION_HOP_LIMIT:
            return setsockopt(fd, IPPROTO_IP, IP_TTL, &value, sizeof value);
        case OPTION_DONT_FRAGMENT: {
            const int mode = value != 0 ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
            return setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
        }
        case OPTION_ICMP_FILTER: {
            // The kernel's filter is a mask of the types to drop.
            icmp_filter filter{};
            filter.data = ~uint32_t(value);
            return setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
        }
        return -1;
    }

    int SetSource(SocketHandle socket, const std::string& interfaceOrAddress, int& error) override
    {
        SendSource source;
        sockaddr_storage bound{};
        socklen_t boundLength = 0;
        if (!ParseSource(interfaceOrAddress, source, bound, boundLength, error))
            return -1;
        const bool probed = ProbeOwns(socket);
        const bool socketIpv6 = probed                        ? probe_->FamilyOf(int(socket)) == FAMILY_IPV6
                                : SharedOf(socket) != nullptr ? SharedOf(socket) == shared6_.get()
                                                              : IsIpv6(socket);
        if (source.family != AF_UNSPEC && source.family != (socketIpv6 ? AF_INET6 : AF_INET)) {
            error = EAFNOSUPPORT;
            return -1;
        }
        if (probed) {
            if (source.family != AF_UNSPEC && !IsLocalAddress(bound, boundLength, error))
                return -1;
            return probe_->SetSource(int(socket), source, error);
        }
        if (SharedIcmpSocket* shared = SharedOf(socket)) {
            // The held socket cannot be bound for one run; an address not of this machine
            // is refused here as a bind would refuse it, not at the first request.
            if (source.family != AF_UNSPEC && !IsLocalAddress(bound, boundLength, error))
                return -1;
            return shared->SetSource(int(socket), source, error);
        }
        const int fd = int(socket);
        int result = 0;
        if (source.family != AF_UNSPEC)
            result = bind(fd, reinterpret_cast<const sockaddr*>(&bound), boundLength);
        else
            result = setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceOrAddress.c_str(),
                                socklen_t(interfaceOrAddress.size()));
        error = result == 0 ? 0 : errno;
        return result == 0 ? 0 : -1;
    }

    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override
    {
        if (ProbeOwns(socket))
            return probe_->Send(int(socket), data, length, to, error);
        if (SharedIcmpSocket* shared = SharedOf(socket)) {
            sockaddr_storage storage;
            const socklen_t size = ToSockaddr(to, storage);
            return shared->Send(int(socket), data, length, reinterpret_cast<const sockaddr*>(&storage), size, error);
        }
        if (IsDatagram(socket)) {
            // The kernel writes its own identifier into the request; the answers get ours back.
            uint16_t identifier = 0;
            if (length >= ICMP_IDENTIFIER_END)
                std::memcpy(&identifier, static_cast<const uint8_t*>(data) + 4, sizeof identifier);
            {
                const std::lock_guard<std::mutex> lock(datagramLock_);
                datagramIdentifiers_[int(socket)] = identifier;
            }
            // An error that came after its probe ended would fail this send.
            DrainIcmpErrorQueue(int(socket));
        } else {
            // A raw socket of the run's own: the kernel queues only answers to its identifier.
            FilterOwnRaw(socket, data, length);
        }
        // What is still queued answered an earlier request (a late or duplicated reply), as
        // the held socket drops it for its shares: the answer must come after this send.
        DropQueued(int(socket));
        sockaddr_storage storage;
        const socklen_t size = ToSockaddr(to, storage);
        const ssize_t n = sendto(int(socket), data, length, 0, reinterpret_cast<const sockaddr*>(&storage), size);
        error = n < 0 ? errno : 0;
        if (n >= 0)
            return SEND_OK;
        return error == EMSGSIZE ? SEND_NEEDS_FRAGMENT : SEND_FAILED;
    }

    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override
    {
        // The deadline in nanoseconds of CLOCK_MONOTONIC: the start of tick `untilTick`.
        const uint64_t startNs = MonotonicNanos();
        const uint32_t ahead = untilTick - uint32_t(startNs / 1000000u);
        if (ahead == 0 || ahead > ENGINE_MAX_WAIT_MS)
            return StopOrTimeout(stop);
        const uint64_t deadlineNs = (startNs / 1000000u + ahead) * 1000000u;
        if (ProbeOwns(socket))
            return probe_->Wait(int(socket), stop, deadlineNs, error);
        if (SharedIcmpSocket* shared = SharedOf(socket))
            return shared->Wait(int(socket), stop, deadlineNs, error);

        pollfd set[2] = {{int(stop.Handle()), POLLIN, 0}, {int(socket), POLLIN, 0}};
        const nfds_t count = socket != INVALID_SOCKET_HANDLE ? 2 : 1;
        for (;;) {
            // The remaining time from a fresh clock read, so the wait ends on the boundary.
            const uint64_t nowNs = MonotonicNanos();
            if (nowNs >= deadlineNs)
                return StopOrTimeout(stop);
            const uint64_t leftNs = deadlineNs - nowNs;
            const timespec left{time_t(leftNs / 1000000000u), long(leftNs % 1000000000u)};
            const int n = ppoll(set, count, &left, nullptr);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                return WAIT_FAILED;
            }
            if (set[0].revents & POLLIN)
                return WAIT_STOP;
            if (count == 2 && (set[1].revents & POLLNVAL)) {
                error = EBADF;
                return WAIT_FAILED;
            }
            if (count == 2 && set[1].revents != 0)
                return WAIT_READABLE;
            if (n == 0)
                return WAIT_TIMEOUT;
        }
    }

    // One ppoll over the stop, the wake, the plain sockets, and the held sockets and the probe's
    // pair for the shares among `sockets`; what those hold is sorted to the shares each pass.
    WaitOutcome WaitAny(const std::vector<SocketHandle>& sockets, StopSignal& stop, StopSignal* wake,
                        uint32_t untilTick, std::vector<size_t>& readable, int& error) override
    {
        readable.clear();
        const uint64_t startNs = MonotonicNanos();
        const uint32_t ahead = untilTick - uint32_t(startNs / 1000000u);
        const uint64_t deadlineNs = ahead == 0 || ahead > ENGINE_MAX_WAIT_MS ? startNs
                                                                             : (startNs / 1000000u + ahead) * 1000000u;
        std::vector<std::pair<size_t, int>> held4, held6, probed;
        std::vector<pollfd> set;
        std::vector<size_t> plain;  // the position in `sockets` of each set entry from 2 on
        set.push_back({int(stop.Handle()), POLLIN, 0});
        set.push_back({wake != nullptr ? int(wake->Handle()) : -1, POLLIN, 0});
        for (size_t i = 0; i < sockets.size(); ++i) {
            const SocketHandle socket = sockets[i];
            if (socket == INVALID_SOCKET_HANDLE)
                continue;
            if (ProbeOwns(socket))
                probed.emplace_back(i, int(socket));
            else if (shared4_ != nullptr && shared4_->Owns(int(socket)))
                held4.emplace_back(i, int(socket));
            else if (shared6_ != nullptr && shared6_->Owns(int(socket)))
                held6.emplace_back(i, int(socket));
            else {
                set.push_back({int(socket), POLLIN, 0});
                plain.push_back(i);
            }
        }
        const size_t holders = set.size();
        if (!held4.empty())
            set.push_back({shared4_->ReceiveHandle(), POLLIN, 0});
        if (!held6.empty())
            set.push_back({shared6_->ReceiveHandle(), POLLIN, 0});
        if (!probed.empty())
            set.push_back({probe_->Channel(), POLLIN, 0});
        for (;;) {
            readable.clear();
            if (!held4.empty())
                shared4_->TakeReady(held4, readable);
            if (!held6.empty())
                shared6_->TakeReady(held6, readable);
            if (!probed.empty() && !probe_->TakeReady(probed, readable)) {
                error = EPIPE;
                return WAIT_FAILED;
            }
            const uint64_t nowNs = MonotonicNanos();
            const uint64_t leftNs = !readable.empty() || nowNs >= deadlineNs ? 0 : deadlineNs - nowNs;
            const timespec left{time_t(leftNs / 1000000000u), long(leftNs % 1000000000u)};
            const int n = ppoll(set.data(), nfds_t(set.size()), &left, nullptr);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                readable.clear();
                return WAIT_FAILED;
            }
            if (set[0].revents & POLLIN) {
                readable.clear();
                return WAIT_STOP;
            }
            bool holderReadable = false;
            for (size_t k = 2; k < set.size(); ++k) {
                if (set[k].revents == 0)
                    continue;
                if (k >= holders) {
                    holderReadable = true;
                } else if (set[k].revents & POLLNVAL) {
                    error = EBADF;
                    readable.clear();
                    return WAIT_FAILED;
                } else {
                    readable.push_back(plain[k - 2]);
                }
            }
            if (!readable.empty()) {
                std::sort(readable.begin(), readable.end());
                return WAIT_READABLE;
            }
            if (holderReadable)
                continue;  // sorted to the shares on the next pass
            if (set[1].revents & POLLIN)
                return WAIT_TIMEOUT;
            if (MonotonicNanos() >= deadlineNs)
                return StopOrTimeout(stop);
        }
    }

    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        if (ProbeOwns(socket)) {
            sockaddr_storage from{};
            int hopLimit = -1;
            meta = ReceivedMeta{};
            const long got = probe_->Receive(int(socket), buffer, capacity, from, hopLimit, meta.sentMicros,
                                             meta.receivedMicros, meta.sendFailed, error);
            meta.includesIpHeader = probe_->FamilyOf(int(socket)) == FAMILY_IPV4;
            meta.ttl = hopLimit;
            if (got >= 0)
                meta.source = FromSockaddr(from);
            return got;
        }
        if (SharedIcmpSocket* shared = SharedOf(socket)) {
            sockaddr_storage from{};
            int hopLimit = -1;
            const long got = shared->Receive(int(socket), buffer, capacity, from, hopLimit, error);
            meta = ReceivedMeta{};
            meta.includesIpHeader = shared == shared4_.get();
            meta.ttl = hopLimit;
            if (got >= 0)
                meta.source = FromSockaddr(from);
            return got;
        }
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        uint16_t identifier = 0;
        const bool datagram = SentIdentifier(socket, identifier);
        if (IsIpv6(socket)) {
            int hopLimit = -1;
            uint8_t* bytes = static_cast<uint8_t*>(buffer);
            auto* name = reinterpret_cast<sockaddr*>(&from);
            const long got =
                datagram
                    ? ReceiveIcmp6Datagram(int(socket), bytes, capacity, name, &fromLength, identifier, hopLimit, error)
                    : ReceiveIcmp6Raw(int(socket), bytes, capacity, name, &fromLength, hopLimit, error);
            meta = ReceivedMeta{};
            meta.includesIpHeader = false;
            meta.ttl = hopLimit;
            if (got >= 0)
                meta.source = FromSockaddr(from);
            return got;
        }
        if (datagram) {
            // Rebuilt in the raw socket's form, IPv4 header first; 0 for a local error.
            const long got = ReceiveIcmpDatagram(int(socket), static_cast<uint8_t*>(buffer), capacity,
                                                 reinterpret_cast<sockaddr*>(&from), &fromLength, identifier, error);
            meta = ReceivedMeta{};
            if (got >= 0)
                meta.source = FromSockaddr(from);
            return got;
        }
        ssize_t n;
        do {
            n = recvfrom(int(socket), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        } while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        meta = ReceivedMeta{};
        if (n >= 0)
            meta.source = FromSockaddr(from);
        return long(n);
    }

    void CloseSocket(SocketHandle socket) override
    {
        if (ProbeOwns(socket)) {
            probe_->Close(int(socket));
            return;
        }
        if (SharedIcmpSocket* shared = SharedOf(socket)) {
            shared->Close(int(socket));
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(datagramLock_);
            datagramIdentifiers_.erase(int(socket));
            ipv6Sockets_.erase(int(socket));
            rawIdentifiers_.erase(int(socket));
        }
        close(int(socket));
    }

    void UseStartupRawSockets(int ipv4, int ipv4DontFragment, int ipv6)
    {
        if (ipv4 >= 0) {
            const int on = 1;
            const int plain = IP_PMTUDISC_DONT, fragmentNever = IP_PMTUDISC_DO;
            const int sendDontFragment = ipv4DontFragment >= 0 ? ipv4DontFragment : ipv4;
            for (const int fd : {ipv4, sendDontFragment})
                setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            setsockopt(ipv4, IPPROTO_IP, IP_MTU_DISCOVER, &plain, sizeof plain);
            SetOption(ipv4, OPTION_ICMP_FILTER, ICMP_ANSWER_TYPES);
            if (sendDontFragment != ipv4) {
                setsockopt(sendDontFragment, IPPROTO_IP, IP_MTU_DISCOVER, &fragmentNever, sizeof fragmentNever);
                // It only sends: every answer is read from the other one.
                SetOption(sendDontFragment, OPTION_ICMP_FILTER, 0);
            }
            shared4_ = std::make_unique<SharedIcmpSocket>(FAMILY_IPV4, ipv4, ipv4, sendDontFragment);
        }
        if (ipv6 >= 0) {
            SetOption6(ipv6, OPTION_ICMP_FILTER, ICMP6_ANSWER_TYPES);
            shared6_ = std::make_unique<SharedIcmpSocket>(FAMILY_IPV6, ipv6, ipv6, ipv6);
        }
    }

    void UseProbe(std::unique_ptr<ProbeClient> probe) { probe_ = std::move(probe); }

    SharedIcmpSocket* Held(AddressFamily family) { return family == FAMILY_IPV6 ? shared6_.get() : shared4_.get(); }

private:
    static constexpr size_t ICMP_IDENTIFIER_END = 6;

    bool ProbeOwns(SocketHandle socket) { return probe_ != nullptr && probe_->Owns(int(socket)); }

    void FilterOwnRaw(SocketHandle socket, const void* data, size_t length)
    {
        if (length < ICMP_IDENTIFIER_END)
            return;
        uint16_t identifier = 0;
        std::memcpy(&identifier, static_cast<const uint8_t*>(data) + 4, sizeof identifier);
        bool ipv6 = false;
        {
            const std::lock_guard<std::mutex> lock(datagramLock_);
            const auto found = rawIdentifiers_.find(int(socket));
            if (found != rawIdentifiers_.end() && found->second == identifier)
                return;
            rawIdentifiers_[int(socket)] = identifier;
            ipv6 = ipv6Sockets_.count(int(socket)) != 0;
        }
        AttachIcmpIdentifierFilter(int(socket), ipv6 ? FAMILY_IPV6 : FAMILY_IPV4, {identifier});
    }

    static void DropQueued(int fd)
    {
        uint8_t scratch[64];
        while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
    }

    bool IsDatagram(SocketHandle socket)
    {
        const std::lock_guard<std::mutex> lock(datagramLock_);
        return datagramIdentifiers_.count(int(socket)) != 0;
    }

    bool IsIpv6(SocketHandle socket)
    {
        const std::lock_guard<std::mutex> lock(datagramLock_);
        return ipv6Sockets_.count(int(socket)) != 0;
    }

    SharedIcmpSocket* SharedOf(SocketHandle socket)
    {
        if (shared4_ != nullptr && shared4_->Owns(int(socket)))
            return shared4_.get();
        if (shared6_ != nullptr && shared6_->Owns(int(socket)))
            return shared6_.get();
        return nullptr;
    }

    static int SetOption6(int fd, SocketOption option, int32_t value)
    {
        switch (option) {
        case OPTION_HOP_LIMIT:
            // Linux would take 0 here; refused as the IPv4 TTL 0 is, so both families
            // send the default alike.
            if (value < 1 || value > 255)
                return -1;
            return setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &value, sizeof value);
        case OPTION_DONT_FRAGMENT: {
            // Off: the kernel fragments what the path cannot carry (IPv6 routers never do).
            const int on = value != 0 ? 1 : 0;
            return setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &on, sizeof on);
        }
        case OPTION_ICMP_FILTER: {
            icmp6_filter filter;
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (int bit = 0; bit < 32; ++bit) {
                if ((uint32_t(value) >> bit) & 1u)
                    ICMP6_FILTER_SETPASS(bit < 16 ? bit : 128 + bit - 16, &filter);
            }
            return setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        }
        }
        return -1;
    }

    bool SentIdentifier(SocketHandle socket, uint16_t& identifier)
    {
        const std::lock_guard<std::mutex> lock(datagramLock_);
        const auto found = datagramIdentifiers_.find(int(socket));
        if (found == datagramIdentifiers_.end())
            return false;
        identifier = found->second;
        return true;
    }

    // Set once by main before any run starts: the raw sockets held from start-up.
    std::unique_ptr<SharedIcmpSocket> shared4_;
    std::unique_ptr<SharedIcmpSocket> shared6_;
    // Set once by main where nelvar-probe holds the raw sockets instead.
    std::unique_ptr<ProbeClient> probe_;
    // The open datagram sockets (runs on several threads share this object) and the
    // identifier of each one's latest request.
    std::mutex datagramLock_;
    std::map<int, uint16_t> datagramIdentifiers_;
    std::set<int> ipv6Sockets_;               // raw or datagram ICMPv6
    std::map<int, uint16_t> rawIdentifiers_;  // a run's own raw socket: the identifier its filter passes

    static WaitOutcome StopOrTimeout(StopSignal& stop) { return IsStopRequested(stop) ? WAIT_STOP : WAIT_TIMEOUT; }
};

}  // namespace

namespace {

PosixEngineIo& ThePosixEngineIo()
{
    // Never destroyed: a run's worker may still be finishing (and sending, or waiting on
    // the shared sockets) while the process exits after its window closed.
    static PosixEngineIo* const io = new PosixEngineIo;
    return *io;
}

}  // namespace

EngineIo& SystemEngineIo()
{
    return ThePosixEngineIo();
}

void UseStartupRawSockets(int ipv4, int ipv4DontFragment, int ipv6)
{
    ThePosixEngineIo().UseStartupRawSockets(ipv4, ipv4DontFragment, ipv6);
}

void UseProbeClient(std::unique_ptr<ProbeClient> probe)
{
    ThePosixEngineIo().UseProbe(std::move(probe));
}

SharedIcmpSocket* HeldIcmpSocket(AddressFamily family)
{
    return ThePosixEngineIo().Held(family);
}
