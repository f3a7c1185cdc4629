// nelvar-icmppeer: an ICMP echo responder for the test network. It runs in a target
// namespace whose kernel ignores pings (net.ipv4.icmp_echo_ignore_all=1) and answers each
// of its addresses after that address's own delay. On request it also sends odd datagrams
// around the real answer, so that the engine's matching meets them on a real socket.
//
//   nelvar-icmppeer --time-limit SECONDS [options]
//     --delay ADDR=MS      answer ADDR after MS milliseconds (default: --default-delay)
//     --default-delay MS   delay of every other address (0)
//     --silent ADDR        never answer ADDR
//     --answer KIND        echo (an echo reply, the default), reassembly (time exceeded,
//                          code 1), ttl-other (time exceeded, code 2), unreachable
//                          (destination unreachable, code 3), frag-needed (destination
//                          unreachable, code 4, next-hop MTU 1400); the errors quote the
//                          request; none (no answer, only what --odd asks for)
//     --odd K[,K...]       before each answer send: wrong-id, wrong-seq, other-type
//                          (a timestamp reply with the request's identifier and sequence),
//                          echo-request (a copy of the request), truncated (6 bytes of ICMP),
//                          spoofed (the echo reply, forged as coming from host .77 of the
//                          target's /24), elsewhere (a destination unreachable quoting the
//                          request as if it had been sent to host .78 of that /24),
//                          bad-checksum (the echo reply with its ICMP checksum wrong),
//                          bad-checksum-error (an unreachable quoting the request, its
//                          checksum wrong), wrong-id-error (an unreachable quoting the
//                          request with another identifier)
//     --options            the answer's IPv4 header carries a 4-byte option block
//     --duplicates N       send the answer N more times
//     --flood RATE,COUNT   from the first request on, send COUNT echo replies of other
//                          hosts (other identifiers, other sources of the target's /24)
//                          at RATE a second to the requester
//     --flood-mixed        every other flood datagram is an error (host unreachable)
//                          quoting an echo request of another identifier
//     --ttl N              time to live of everything sent (64)
//
// It prints "ready" on stdout once its sockets are open, ends by itself after the time
// limit and at once on SIGTERM or SIGINT. It sends only to 198.18.0.0/15 and loopback.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <queue>
#include <set>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The raw-socket ICMP type filter of <linux/icmp.h>, whose other definitions clash with
// <netinet/ip_icmp.h>.
constexpr int RAW_ICMP_FILTER = 1;
struct RawIcmpFilter {
    uint32_t blockedTypes;
};

enum AnswerKind {
    ANSWER_ECHO,
    ANSWER_REASSEMBLY,
    ANSWER_TTL_OTHER,
    ANSWER_UNREACHABLE,
    ANSWER_FRAG_NEEDED,
    ANSWER_NONE
};
constexpr uint16_t FRAG_NEEDED_MTU = 1400;

struct PeerOptions {
    int timeLimitSeconds = 0;
    int defaultDelayMs = 0;
    std::map<uint32_t, int> delays;  // network-order address -> ms
    std::set<uint32_t> silent;
    AnswerKind answer = ANSWER_ECHO;
    std::vector<std::string> odd;
    bool ipOptions = false;
    int duplicates = 0;
    int floodRate = 0;
    int floodCount = 0;
    bool floodMixed = false;
    int ttl = 64;
};

struct Outgoing {
    Clock::time_point due;
    uint64_t order;  // keeps datagrams of the same instant in the order they were planned
    std::vector<uint8_t> datagram;
    uint32_t destination;
    bool operator>(const Outgoing& other) const { return due != other.due ? due > other.due : order > other.order; }
};

uint16_t Checksum(const uint8_t* data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

bool AllowedDestination(uint32_t address)
{
    const uint32_t host = ntohl(address);
    return (host & 0xFFFE0000u) == 0xC6120000u      // 198.18.0.0/15
           || (host & 0xFF000000u) == 0x7F000000u;  // 127.0.0.0/8
}

bool ParseAddress(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

bool ParseNumber(const std::string& text, int low, int high, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end || parsed < low || parsed > high)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// An IPv4 datagram from `source` to `destination` around `payload`.
std::vector<uint8_t> BuildIp(uint32_t source, uint32_t destination, int ttl, bool withOptions,
                             const std::vector<uint8_t>& payload)
{
    const size_t headerLength = withOptions ? 24 : 20;
    std::vector<uint8_t> datagram(headerLength + payload.size());
    iphdr header{};
    header.version = 4;
    header.ihl = static_cast<unsigned>(headerLength / 4);
    header.tot_len = htons(static_cast<uint16_t>(datagram.size()));
    header.ttl = static_cast<uint8_t>(ttl);
    header.protocol = IPPROTO_ICMP;
    header.saddr = source;
    header.daddr = destination;
    std::memcpy(datagram.data(), &header, sizeof header);
    if (withOptions) {
        const uint8_t block[4] = {IPOPT_NOP, IPOPT_NOP, IPOPT_NOP, IPOPT_END};
        std::memcpy(datagram.data() + 20, block, sizeof block);
    }
    const uint16_t sum = Checksum(datagram.data(), headerLength);
    std::memcpy(datagram.data() + 10, &sum, 2);
    std::memcpy(datagram.data() + headerLength, payload.data(), payload.size());
    return datagram;
}

// An ICMP message: type, code, the 4 bytes of rest-of-header as they stand, then the body.
std::vector<uint8_t> BuildIcmp(uint8_t type, uint8_t code, const uint8_t rest[4], const uint8_t* body,
                               size_t bodyLength)
{
    std::vector<uint8_t> message(8 + bodyLength);
    message[0] = type;
    message[1] = code;
    std::memcpy(message.data() + 4, rest, 4);
    if (bodyLength)
        std::memcpy(message.data() + 8, body, bodyLength);
    const uint16_t sum = Checksum(message.data(), message.size());
    std::memcpy(message.data() + 2, &sum, 2);
    return message;
}

class Peer {
public:
    explicit Peer(const PeerOptions& options) : options_(options) {}

    int Run()
    {
        receiveSocket_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        sendSocket_ = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);  // IPPROTO_RAW implies IP_HDRINCL
        if (receiveSocket_ < 0 || sendSocket_ < 0) {
            std::fprintf(stderr, "nelvar-icmppeer: raw socket: %s\n", std::strerror(errno));
            return 1;
        }
        const RawIcmpFilter filter{~(1u << ICMP_ECHO)};  // only echo requests reach us
        setsockopt(receiveSocket_, SOL_RAW, RAW_ICMP_FILTER, &filter, sizeof filter);

        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

        std::printf("ready\n");
        std::fflush(stdout);

        const Clock::time_point end = Clock::now() + std::chrono::seconds(options_.timeLimitSeconds);
        for (;;) {
            const Clock::time_point now = Clock::now();
            if (now >= end)
                break;
            SendDue(now);
            Clock::time_point wake = end;
            if (!queue_.empty() && queue_.top().due < wake)
                wake = queue_.top().due;
            if (FloodPending() && FloodDue() < wake)
                wake = FloodDue();
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
            const long long waitNs = wait.count() > 0 ? wait.count() : 0;
            timespec limit{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
            pollfd fds[2] = {{receiveSocket_, POLLIN, 0}, {signalFd, POLLIN, 0}};
            const int ready = ppoll(fds, 2, &limit, nullptr);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                break;
            if (fds[0].revents & POLLIN)
                Receive();
        }
        std::fprintf(stderr, "nelvar-icmppeer: %llu requests, %llu datagrams sent\n",
                     static_cast<unsigned long long>(requests_), static_cast<unsigned long long>(sent_));
        return 0;
    }

private:
    void Plan(Clock::time_point due, std::vector<uint8_t> datagram, uint32_t destination)
    {
        queue_.push(Outgoing{due, order_++, std::move(datagram), destination});
    }

    void SendNow(const std::vector<uint8_t>& datagram, uint32_t destination)
    {
        if (!AllowedDestination(destination))
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = destination;
        if (sendto(sendSocket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) >= 0)
            ++sent_;
    }

    void SendDue(Clock::time_point now)
    {
        while (!queue_.empty() && queue_.top().due <= now) {
            SendNow(queue_.top().datagram, queue_.top().destination);
            queue_.pop();
        }
        SendFlood(now);
    }

    void Receive()
    {
        uint8_t buffer[65536];
        const ssize_t length = recv(receiveSocket_, buffer, sizeof buffer, 0);
        if (length < 20)
            return;
        const size_t headerLength = static_cast<size_t>(buffer[0] & 0x0F) * 4;
        if (headerLength < 20 || static_cast<size_t>(length) < headerLength + 8)
            return;
        const uint8_t* icmp = buffer + headerLength;
        if (icmp[0] != ICMP_ECHO)
            return;
        uint32_t source, destination;
        std::memcpy(&source, buffer + 12, 4);
        std::memcpy(&destination, buffer + 16, 4);
        if (options_.silent.count(destination))
            return;
        ++requests_;

        const auto delay = options_.delays.find(destination);
        const int delayMs = delay != options_.delays.end() ? delay->second : options_.defaultDelayMs;
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        const size_t icmpLength = static_cast<size_t>(length) - headerLength;
        const uint8_t* rest = icmp + 4;  // identifier and sequence, exactly as the requester stored them
        const uint8_t* data = icmp + 8;
        const size_t dataLength = icmpLength - 8;
        const int ttl = options_.ttl;

        // Another host of the target's /24, for the forged datagrams.
        const auto Neighbour = [&](uint32_t last) { return htonl((ntohl(destination) & 0xFFFFFF00u) | last); };
        for (const std::string& kind : options_.odd) {
            uint8_t changed[4];
            std::memcpy(changed, rest, 4);
            std::vector<uint8_t> message;
            if (kind == "spoofed") {
                // IP_HDRINCL lets root forge any source: the real reply, from someone else.
                message = BuildIcmp(ICMP_ECHOREPLY, 0, rest, data, dataLength);
                Plan(due, BuildIp(Neighbour(77), source, ttl, false, message), source);
                continue;
            }
            if (kind == "elsewhere") {
                std::vector<uint8_t> quoted(buffer, buffer + headerLength + 8);
                const uint32_t other = Neighbour(78);
                std::memcpy(quoted.data() + 16, &other, 4);
                const uint8_t unused[4] = {};
                message = BuildIcmp(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, unused, quoted.data(), quoted.size());
                Plan(due, BuildIp(destination, source, ttl, false, message), source);
                continue;
            }
            if (kind == "bad-checksum-error" || kind == "wrong-id-error") {
                std::vector<uint8_t> quoted(buffer, buffer + headerLength + 8);
                if (kind == "wrong-id-error")
                    quoted[headerLength + 4] ^= 0x5A;
                const uint8_t unused[4] = {};
                message = BuildIcmp(ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, unused, quoted.data(), quoted.size());
                if (kind == "bad-checksum-error")
                    message[2] ^= 0x01;
                Plan(due, BuildIp(destination, source, ttl, false, message), source);
                continue;
            }
            if (kind == "bad-checksum") {
                message = BuildIcmp(ICMP_ECHOREPLY, 0, rest, data, dataLength);
                message[3] ^= 0x01;
            } else if (kind == "wrong-id") {
                changed[0] ^= 0x5A;
                message = BuildIcmp(ICMP_ECHOREPLY, 0, changed, data, dataLength);
            } else if (kind == "wrong-seq") {
                changed[2] ^= 0xA5;
                message = BuildIcmp(ICMP_ECHOREPLY, 0, changed, data, dataLength);
            } else if (kind == "other-type") {
                const uint8_t stamps[12] = {};
                message = BuildIcmp(ICMP_TIMESTAMPREPLY, 0, rest, stamps, sizeof stamps);
            } else if (kind == "echo-request") {
                message = BuildIcmp(ICMP_ECHO, 0, rest, data, dataLength);
            } else if (kind == "truncated") {
                message = BuildIcmp(ICMP_ECHOREPLY, 0, rest, nullptr, 0);
                message.resize(6);  // type, code, checksum, identifier: the sequence is cut off
            }
            Plan(due, BuildIp(destination, source, ttl, false, message), source);
        }

        std::vector<uint8_t> answer;
        if (options_.answer == ANSWER_NONE) {
            // Only the odd datagrams go out.
        } else if (options_.answer == ANSWER_ECHO) {
            answer = BuildIcmp(ICMP_ECHOREPLY, 0, rest, data, dataLength);
        } else {
            // An error quotes the request's IPv4 header and the first 8 bytes of its ICMP message.
            const bool fragNeeded = options_.answer == ANSWER_FRAG_NEEDED;
            // Fragmentation needed carries the next hop's MTU in its last two bytes.
            const uint8_t unused[4] = {0, 0, uint8_t(fragNeeded ? FRAG_NEEDED_MTU >> 8 : 0),
                                       uint8_t(fragNeeded ? FRAG_NEEDED_MTU & 0xff : 0)};
            const bool unreachable = options_.answer == ANSWER_UNREACHABLE || fragNeeded;
            const uint8_t type = unreachable ? ICMP_DEST_UNREACH : ICMP_TIME_EXCEEDED;
            const uint8_t code = fragNeeded                             ? ICMP_FRAG_NEEDED
                                 : options_.answer == ANSWER_REASSEMBLY ? ICMP_EXC_FRAGTIME
                                 : options_.answer == ANSWER_TTL_OTHER  ? 2
                                                                        : ICMP_PORT_UNREACH;
            answer = BuildIcmp(type, code, unused, buffer, headerLength + 8);
        }
        if (options_.answer != ANSWER_NONE) {
            const std::vector<uint8_t> reply = BuildIp(destination, source, ttl, options_.ipOptions, answer);
            for (int copy = 0; copy <= options_.duplicates; ++copy)
                Plan(due, reply, source);
        }

        if (options_.floodCount > 0 && !flooding_) {
            flooding_ = true;
            floodStart_ = Clock::now();
            floodRequester_ = source;
            floodOwnAddress_ = destination;
        }
    }

    // Echo replies of other hosts of the target's /24 to other identifiers, towards the
    // requester; made one at a time when due, so a long flood holds no memory.
    Clock::time_point FloodDue() const
    {
        return floodStart_ + std::chrono::nanoseconds(1000000000LL * floodNext_ / options_.floodRate);
    }
    bool FloodPending() const { return flooding_ && floodNext_ < options_.floodCount; }

    void SendFlood(Clock::time_point now)
    {
        const uint8_t body[32] = {};
        while (FloodPending() && FloodDue() <= now) {
            const int i = floodNext_++;
            const uint32_t other =
                htonl((ntohl(floodOwnAddress_) & 0xFFFFFF00u) | static_cast<uint32_t>(100 + i % 100));
            const uint8_t rest[4] = {static_cast<uint8_t>(0xF0 | (i & 0x0F)), static_cast<uint8_t>(i >> 4),
                                     static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
            if (options_.floodMixed && i % 2 == 1) {
                // An error about a request of another identifier that the requester sent
                // to this host: the IPv4 header and the first 8 bytes of the request.
                const uint8_t request[8] = {ICMP_ECHO, 0, 0, 0, rest[0], rest[1], rest[2], rest[3]};
                const std::vector<uint8_t> quoted =
                    BuildIp(floodRequester_, other, 64, false, std::vector<uint8_t>(request, request + sizeof request));
                const uint8_t unused[4] = {};
                SendNow(BuildIp(other, floodRequester_, options_.ttl, false,
                                BuildIcmp(ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, unused, quoted.data(), quoted.size())),
                        floodRequester_);
                continue;
            }
            SendNow(BuildIp(other, floodRequester_, options_.ttl, false,
                            BuildIcmp(ICMP_ECHOREPLY, 0, rest, body, sizeof body)),
                    floodRequester_);
        }
    }

    PeerOptions options_;
    int receiveSocket_ = -1;
    int sendSocket_ = -1;
    std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<Outgoing>> queue_;
    uint64_t order_ = 0;
    uint64_t requests_ = 0;
    uint64_t sent_ = 0;
    bool flooding_ = false;
    int floodNext_ = 0;
    Clock::time_point floodStart_;
    uint32_t floodRequester_ = 0;
    uint32_t floodOwnAddress_ = 0;
};

int Usage(const char* problem)
{
    std::fprintf(
        stderr,
        "nelvar-icmppeer: %s\nusage: nelvar-icmppeer --time-limit SECONDS [--delay ADDR=MS]... "
        "[--default-delay MS] [--silent ADDR]... [--answer echo|reassembly|ttl-other|unreachable|frag-needed|none] "
        "[--odd KIND,...] [--options] [--duplicates N] [--flood RATE,COUNT] [--flood-mixed] [--ttl N]\n",
        problem);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    PeerOptions options;
    static const std::set<std::string> ODD_KINDS = {"wrong-id",           "wrong-seq",     "other-type", "echo-request",
                                                    "truncated",          "spoofed",       "elsewhere",  "bad-checksum",
                                                    "bad-checksum-error", "wrong-id-error"};
    static const std::map<std::string, AnswerKind> ANSWER_KINDS = {
        {"echo", ANSWER_ECHO}, {"reassembly", ANSWER_REASSEMBLY},   {"ttl-other", ANSWER_TTL_OTHER},
        {"none", ANSWER_NONE}, {"unreachable", ANSWER_UNREACHABLE}, {"frag-needed", ANSWER_FRAG_NEEDED}};
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--options") {
            options.ipOptions = true;
            continue;
        }
        if (flag == "--flood-mixed") {
            options.floodMixed = true;
            continue;
        }
        if (i + 1 >= argc)
            return Usage(("missing value after " + flag).c_str());
        const std::string value = argv[++i];
        bool good = true;
        if (flag == "--time-limit") {
            good = ParseNumber(value, 1, 3600, options.timeLimitSeconds);
        } else if (flag == "--default-delay") {
            good = ParseNumber(value, 0, 60000, options.defaultDelayMs);
        } else if (flag == "--delay") {
            const size_t equals = value.find('=');
            uint32_t address = 0;
            int ms = 0;
            good = equals != std::string::npos && ParseAddress(value.substr(0, equals), address) &&
                   ParseNumber(value.substr(equals + 1), 0, 60000, ms);
            if (good)
                options.delays[address] = ms;
        } else if (flag == "--silent") {
            uint32_t address = 0;
            good = ParseAddress(value, address);
            if (good)
                options.silent.insert(address);
        } else if (flag == "--answer") {
            const auto kind = ANSWER_KINDS.find(value);
            good = kind != ANSWER_KINDS.end();
            if (good)
                options.answer = kind->second;
        } else if (flag == "--odd") {
            size_t start = 0;
            while (good && start <= value.size()) {
                const size_t comma = value.find(',', start);
                const std::string kind =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                good = ODD_KINDS.count(kind) > 0;
                options.odd.push_back(kind);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (flag == "--duplicates") {
            good = ParseNumber(value, 0, 100, options.duplicates);
        } else if (flag == "--flood") {
            const size_t comma = value.find(',');
            good = comma != std::string::npos && ParseNumber(value.substr(0, comma), 1, 2000000, options.floodRate) &&
                   ParseNumber(value.substr(comma + 1), 1, 1000000000, options.floodCount);
        } else if (flag == "--ttl") {
            good = ParseNumber(value, 1, 255, options.ttl);
        } else {
            return Usage(("unknown option " + flag).c_str());
        }
        if (!good)
            return Usage(("bad value for " + flag + ": " + value).c_str());
    }
    if (options.timeLimitSeconds == 0)
        return Usage("--time-limit is required");
    return Peer(options).Run();
}
