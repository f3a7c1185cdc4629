// nelvar-probe: the only file given cap_net_raw. Started by the window or nelvar-cli with
// its end of a socket pair on PROBE_CHANNEL_FD, it opens the raw ICMP sockets the
// datagram socket cannot replace, drops every capability, and then only sends the echo
// requests it is asked for and passes back the answers that carry a live request's
// identifier (engine/posix/ProbeProtocol.h). It loads no library beyond the C and C++
// run times, reads no environment, and ends with its program.
#include "engine/IcmpWire.h"
#include "engine/posix/PosixEngineIo.h"
#include "engine/posix/Privilege.h"
#include "engine/posix/ProbeProtocol.h"
#include "engine/posix/SharedIcmpSocket.h"

#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

uint64_t NowMicros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

// One run of the program: the held socket's share that sends its requests.
struct ProbeShare {
    AddressFamily family = FAMILY_IPV4;
    int handle = -1;
    uint64_t sentMicros = 0;  // of its latest request
};

class ProbeServer {
public:
    ProbeServer(int channel, SharedIcmpSocket* shared4, int receive4, SharedIcmpSocket* shared6, int receive6)
        : channel_(channel), record_(PROBE_LARGEST_RECORD + 1), answer_(sizeof(ProbeAnswer) + PROBE_LARGEST_MESSAGE)
    {
        families_[0] = {shared4, receive4};
        families_[1] = {shared6, receive6};
    }

    // Until the program's end of the pair closes.
    void Serve()
    {
        for (;;) {
            pollfd set[3] = {{channel_, POLLIN | POLLRDHUP, 0},
                             {families_[0].receive, POLLIN, 0},
                             {families_[1].receive, POLLIN, 0}};
            if (poll(set, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int f = 0; f < 2; ++f) {
                if (set[f + 1].revents != 0)
                    PassAnswers(families_[f], NowMicros());
            }
            if (set[0].revents != 0 && !ReadRecord((set[0].revents & (POLLHUP | POLLRDHUP)) != 0))
                return;
        }
    }

private:
    struct Family {
        SharedIcmpSocket* shared = nullptr;
        int receive = -1;  // -1: none held (poll skips it)
    };

    // False once the program is gone (`hangUp`: its end is closed, so an empty read is
    // the end rather than an empty record).
    bool ReadRecord(bool hangUp)
    {
        iovec part{record_.data(), record_.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t n;
        do {
            n = recvmsg(channel_, &message, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return errno == EAGAIN;
        if (n == 0 && hangUp)
            return false;
        const size_t length = size_t(n);
        uint32_t type = 0;
        if (length >= sizeof type)
            std::memcpy(&type, record_.data(), sizeof type);
        if ((message.msg_flags & MSG_TRUNC) != 0)
            return Reply(Shared(length), EMSGSIZE, 0, Sequence(length));
        if (type == PROBE_SEND)
            return Send(length);
        if (type == PROBE_CLOSE && length == sizeof(ProbeClose)) {
            ProbeClose close;
            std::memcpy(&close, record_.data(), sizeof close);
            CloseShare(close.share);
            return true;
        }
        return Reply(Shared(length), EPROTO, 0);
    }

    // The share a record names, when it is long enough to name one.
    uint32_t Shared(size_t length) const
    {
        uint32_t share = 0;
        if (length >= 2 * sizeof share)
            std::memcpy(&share, record_.data() + sizeof share, sizeof share);
        return share;
    }

    // The sequence a send record names, when it is long enough to name one.
    uint32_t Sequence(size_t length) const
    {
        uint32_t type = 0;
        uint32_t sequence = 0;
        if (length >= offsetof(ProbeSend, sequence) + sizeof sequence) {
            std::memcpy(&type, record_.data(), sizeof type);
            std::memcpy(&sequence, record_.data() + offsetof(ProbeSend, sequence), sizeof sequence);
        }
        return type == PROBE_SEND ? sequence : 0;
    }

    bool Reply(uint32_t share, int error, uint64_t sentMicros, uint32_t sequence = 0) const
    {
        ProbeSent sent;
        sent.share = share;
        sent.error = error;
        sent.sequence = sequence;
        sent.sentMicros = sentMicros;
        return Write(&sent, sizeof sent);
    }

    bool Write(const void* data, size_t length) const
    {
        ssize_t n;
        do {
            n = send(channel_, data, length, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n == ssize_t(length);
    }

    // Every field checked before anything is sent; the reason of a refusal goes back.
    int Check(const ProbeSend& request, size_t length) const
    {
        if (length < sizeof request)
            return EPROTO;
        if (request.messageLength > PROBE_LARGEST_MESSAGE)
            return EMSGSIZE;
        if (length != sizeof request + request.messageLength)
            return EPROTO;
        if (request.share == 0 || (request.family != 4 && request.family != 6))
            return EINVAL;
        if (request.hopLimit < 1 || request.hopLimit > 255 || request.dontFragment > 1)
            return EINVAL;
        if (request.sourceFamily != 0 && request.sourceFamily != request.family)
            return EINVAL;
        if (request.family == 4) {
            for (int i = 4; i < 16; ++i) {
                if (request.destination[i] != 0 || request.sourceAddress[i] != 0)
                    return EINVAL;
            }
            if (request.scope != 0)
                return EINVAL;
        }
        // An echo request of the family, nothing else.
        const uint8_t* icmp = record_.data() + sizeof request;
        const uint8_t echo = request.family == 4 ? ICMP_TYPE_ECHO_REQUEST : ICMP6_TYPE_ECHO_REQUEST;
        if (request.messageLength < ICMP_HEADER_BYTES || icmp[0] != echo || icmp[1] != 0)
            return EINVAL;
        if (families_[request.family == 4 ? 0 : 1].shared == nullptr)
            return EAFNOSUPPORT;
        return 0;
    }

    bool Send(size_t length)
    {
        ProbeSend request;
        if (length >= sizeof request)
            std::memcpy(&request, record_.data(), sizeof request);
        if (const int refused = Check(request, length))
            return Reply(Shared(length), refused, 0, Sequence(length));
        const AddressFamily family = request.family == 4 ? FAMILY_IPV4 : FAMILY_IPV6;
        SharedIcmpSocket& shared = *families_[family == FAMILY_IPV4 ? 0 : 1].shared;
        auto found = shares_.find(request.share);
        if (found != shares_.end() && found->second.family != family)
            return Reply(request.share, EINVAL, 0, request.sequence);
        if (found == shares_.end()) {
            if (shares_.size() >= PROBE_MAX_SHARES)
                return Reply(request.share, EMFILE, 0, request.sequence);
            int error = 0;
            ProbeShare share;
            share.family = family;
            share.handle = shared.Open(error);
            if (share.handle < 0)
                return Reply(request.share, error, 0, request.sequence);
            found = shares_.emplace(request.share, share).first;
            byHandle_[family == FAMILY_IPV4 ? 0 : 1][share.handle] = request.share;
        }
        ProbeShare& share = found->second;

        SendSource source;
        source.interfaceIndex = request.interfaceIndex;
        if (request.sourceFamily == 4) {
            source.family = AF_INET;
            std::memcpy(&source.address4, request.sourceAddress, 4);
        } else if (request.sourceFamily == 6) {
            source.family = AF_INET6;
            std::memcpy(&source.address6, request.sourceAddress, 16);
        }
        int error = 0;
        shared.SetOption(share.handle, OPTION_HOP_LIMIT, int32_t(request.hopLimit));
        shared.SetOption(share.handle, OPTION_DONT_FRAGMENT, int32_t(request.dontFragment));
        if (shared.SetSource(share.handle, source, error) != 0)
            return Reply(request.share, error, 0, request.sequence);

        uint8_t* icmp = record_.data() + sizeof request;
        // The checksum is ours to write: ICMPv6's is the kernel's.
        icmp[2] = icmp[3] = 0;
        if (family == FAMILY_IPV4) {
            const uint16_t sum = InternetChecksum(icmp, int32_t(request.messageLength));
            std::memcpy(icmp + 2, &sum, sizeof sum);
        }
        sockaddr_storage storage{};
        socklen_t size = sizeof(sockaddr_in);
        if (family == FAMILY_IPV6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
            in6.sin6_family = AF_INET6;
            std::memcpy(&in6.sin6_addr, request.destination, 16);
            in6.sin6_scope_id = request.scope;
            size = sizeof in6;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(storage);
            in.sin_family = AF_INET;
            std::memcpy(&in.sin_addr, request.destination, 4);
        }
        share.sentMicros = NowMicros();
        const SendOutcome outcome = shared.Send(share.handle, icmp, request.messageLength,
                                                reinterpret_cast<const sockaddr*>(&storage), size, error);
        if (outcome == SEND_OK)
            return true;  // its answer, or the run's timeout, says the rest
        return Reply(request.share, error != 0 ? error : EIO, share.sentMicros, request.sequence);
    }

    void CloseShare(uint32_t id)
    {
        const auto found = shares_.find(id);
        if (found == shares_.end())
            return;
        const int f = found->second.family == FAMILY_IPV4 ? 0 : 1;
        families_[f].shared->Close(found->second.handle);
        byHandle_[f].erase(found->second.handle);
        shares_.erase(found);
    }

    // What the held socket has for the live shares, each answer to its program.
    void PassAnswers(Family& family, uint64_t receivedMicros)
    {
        ready_.clear();
        family.shared->TakeReady(ready_);
        const int f = &family == &families_[0] ? 0 : 1;
        for (const int handle : ready_) {
            const auto id = byHandle_[f].find(handle);
            if (id == byHandle_[f].end())
                continue;
            const ProbeShare& share = shares_[id->second];
            for (;;) {
                sockaddr_storage from{};
                int hopLimit = -1;
                int error = 0;
                const long n = family.shared->Receive(handle, answer_.data() + sizeof(ProbeAnswer),
                                                      answer_.size() - sizeof(ProbeAnswer), from, hopLimit, error);
                if (n < 0)
                    break;
                ProbeAnswer head;
                head.share = id->second;
                head.family = f == 0 ? 4 : 6;
                head.hopLimit = hopLimit;
                head.sentMicros = share.sentMicros;
                head.receivedMicros = receivedMicros;
                if (from.ss_family == AF_INET6) {
                    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(from);
                    std::memcpy(head.source, &in6.sin6_addr, 16);
                    head.scope = in6.sin6_scope_id;
                } else {
                    std::memcpy(head.source, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, 4);
                }
                head.messageLength = uint32_t(n);
                std::memcpy(answer_.data(), &head, sizeof head);
                Write(answer_.data(), sizeof head + size_t(n));
            }
        }
    }

    const int channel_;
    Family families_[2];
    std::vector<uint8_t> record_;
    std::vector<uint8_t> answer_;
    std::map<uint32_t, ProbeShare> shares_;
    std::map<int, uint32_t> byHandle_[2];
    std::vector<int> ready_;
};

bool IsChannel(int fd)
{
    int type = 0, domain = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
        return false;
    length = sizeof domain;
    return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_UNIX;
}

}  // namespace

int main()
{
    // Ends with its program (the signal is set here: exec of a file with capabilities
    // clears one set by the parent), and on the pair's end-of-file.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (!IsChannel(PROBE_CHANNEL_FD)) {
        std::fputs("nelvar-probe: this helper is started by Nelvar and nelvar-cli; it is not a program to run.\n",
                   stderr);
        return 2;
    }
    closefrom(PROBE_CHANNEL_FD + 1);
    signal(SIGPIPE, SIG_IGN);
    // An eventfd for each run of the program (nelvar-cli pings thousands of hosts at once).
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    StartupSockets sockets;
    const int openError = OpenPrivilegedSockets(sockets);
    if (const int error = DropAllCapabilities()) {
        std::fprintf(stderr, "nelvar-probe: could not give up its privileges: %s\n", std::strerror(error));
        return 1;
    }

    ProbeHello greeting{};
    const ssize_t n = recv(PROBE_CHANNEL_FD, &greeting, sizeof greeting, 0);
    ProbeHello hello;
    hello.error4 = sockets.ipv4 >= 0 ? 0 : (openError != 0 ? openError : EAFNOSUPPORT);
    hello.error6 = sockets.ipv6 >= 0 ? 0 : (openError != 0 ? openError : EAFNOSUPPORT);
    // The version goes back whatever came, so that the program can say what it met.
    send(PROBE_CHANNEL_FD, &hello, sizeof hello, MSG_NOSIGNAL);
    if (n != ssize_t(sizeof greeting) || greeting.type != PROBE_HELLO || greeting.magic != PROBE_MAGIC ||
        greeting.version != PROBE_PROTOCOL_VERSION)
        return 2;

    // The sockets prepared as the programs prepared them in-process (filters, broadcast,
    // Don't Fragment per socket), and served through the same shares.
    UseStartupRawSockets(sockets.ipv4, sockets.ipv4DontFragment, sockets.ipv6);
    ProbeServer server(PROBE_CHANNEL_FD, HeldIcmpSocket(FAMILY_IPV4), sockets.ipv4, HeldIcmpSocket(FAMILY_IPV6),
                       sockets.ipv6);
    server.Serve();
    return 0;
}
