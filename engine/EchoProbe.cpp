#include "engine/EchoProbe.h"

#include "engine/StopSignal.h"
#include "engine/posix/IdnResolve.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>

namespace {

constexpr size_t IPV4_MIN_HEADER = 20;
constexpr size_t ICMP_HEADER = 8;
constexpr uint8_t IPV4_PROTOCOL_ICMP = 1;

uint16_t ReadWord(const uint8_t* at)
{
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void WriteWord(uint8_t* at, uint16_t value)
{
    std::memcpy(at, &value, sizeof value);
}

// Length of the IPv4 header at `at` (from its IHL field), or 0 when it is not a
// well-formed IPv4 header within `available` bytes.
size_t Ipv4HeaderLength(const uint8_t* at, size_t available)
{
    if (available < IPV4_MIN_HEADER || (at[0] >> 4) != 4)
        return 0;
    const size_t length = size_t(at[0] & 0x0f) * 4;
    if (length < IPV4_MIN_HEADER || length > available)
        return 0;
    return length;
}

void ClearStatistics(PingStatistics& statistics)
{
    statistics = PingStatistics{};
}

}  // namespace

ReplyMatch MatchReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence)
{
    ReplyMatch match;
    const size_t outer = Ipv4HeaderLength(datagram, length);
    if (outer == 0 || length < outer + ICMP_HEADER)
        return match;
    const uint8_t* icmp = datagram + outer;
    const uint8_t type = icmp[0];

    const uint8_t* quotedIds = nullptr;  // identifier and sequence to compare
    if (type == ICMP_TYPE_ECHO_REPLY) {
        quotedIds = icmp + 4;
    } else if (type == ICMP_TYPE_DEST_UNREACHABLE || type == ICMP_TYPE_TIME_EXCEEDED) {
        // The error quotes the IPv4 header of our request and at least 8 bytes of its ICMP header.
        const uint8_t* quotedIp = icmp + ICMP_HEADER;
        const size_t available = length - outer - ICMP_HEADER;
        const size_t inner = Ipv4HeaderLength(quotedIp, available);
        if (inner == 0 || available < inner + ICMP_HEADER || quotedIp[9] != IPV4_PROTOCOL_ICMP)
            return match;
        const uint8_t* quotedIcmp = quotedIp + inner;
        if (quotedIcmp[0] != ICMP_TYPE_ECHO_REQUEST)
            return match;
        quotedIds = quotedIcmp + 4;
    } else {
        // Our own echo request looped back, or any other message: not the answer.
        return match;
    }
    if (ReadWord(quotedIds) != identifier || ReadWord(quotedIds + 2) != sequence)
        return match;

    match.accepted = true;
    match.type = type;
    match.code = icmp[1];
    match.ttl = datagram[8];
    return match;
}

uint16_t InternetChecksum(const uint8_t* data, int32_t length)
{
    uint32_t sum = 0;
    int32_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += ReadWord(data + i);
    if (i < length) {
        // The last byte padded with a zero byte, read in the machine's order.
        const uint8_t pad[2] = {data[i], 0};
        sum += ReadWord(pad);
    }
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return uint16_t(~sum);
}

AddressList ResolveHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, so that every address comes once; SOCK_RAW refuses the service "0".
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int error = GetAddrInfoIdn(host.c_str(), "0", hints, &list);
    if (error != 0) {
        std::printf("Invalid address %s, getaddrinfo() failed with error code %d\n", host.c_str(), error);
        std::fflush(stdout);
        return AddressList();
    }
    return AddressList(list);
}

EchoProbe::EchoProbe(EngineIo& engineIo) : io(engineIo) {}

void OpenProbeSocket(EchoProbe& probe)
{
    probe.socket = -1;
    probe.status = PROBE_NONE;
    probe.errorCode = 0;
    probe.setUpError = 0;
    ClearStatistics(probe.statistics);
    int error = 0;
    const int fd = probe.io.OpenSocket(error);
    if (fd < 0) {
        probe.status = PROBE_SOCKET_ERROR;
        probe.errorCode = uint32_t(error);
        probe.setUpError = uint32_t(error);
        return;
    }
    probe.socket = fd;
}

void SetProbeTarget(EchoProbe& probe, const addrinfo* entry, const std::string& targetText, int32_t ttl,
                    int32_t dataSize, uint32_t timeout, bool dontFragment)
{
    probe.targetText = targetText;
    probe.ttl = ttl;
    probe.target = entry;
    probe.dataSize = dataSize;
    probe.timeout = timeout;
    // Results not examined: a refused option leaves the socket as it was.
    probe.io.SetIpOption(probe.socket, IP_TTL, ttl);
    // Linux sets Don't Fragment by default (path MTU discovery), so "off" must be said.
    probe.io.SetIpOption(probe.socket, IP_MTU_DISCOVER, dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
    ClearStatistics(probe.statistics);
}

namespace {

// Waits for the datagram that answers the request sent at `sendTime`; leaves the result
// in the probe. Every datagram that is not the answer is dropped, and the timeout and
// the stop are then tested as after an empty wait.
int32_t AwaitAnswer(EchoProbe& probe, uint32_t sendTime, uint16_t identifier, uint16_t sequence)
{
    EngineIo& io = probe.io;
    for (;;) {
        const uint32_t elapsed = io.TickCount() - sendTime;
        if (elapsed > probe.timeout) {
            probe.status = PROBE_TIMED_OUT;
            return RESULT_TIMED_OUT;
        }
        // Until one tick past the timeout: equal is not yet a timeout.
        const uint64_t remaining = uint64_t(probe.timeout) - elapsed + 1;
        int error = 0;
        const WaitOutcome outcome =
            io.Wait(probe.socket, remaining > 0x7fffffff ? 0x7fffffff : uint32_t(remaining), error);
        if (outcome == WAIT_FAILED) {
            probe.status = PROBE_SOCKET_ERROR;
            probe.errorCode = uint32_t(error);
            return RESULT_ERROR;
        }
        if (outcome == WAIT_STOP) {
            probe.status = PROBE_CANCELLED;
            return RESULT_CANCELLED;
        }
        if (outcome != WAIT_READABLE)
            continue;

        const uint32_t candidate = io.TickCount() - sendTime;
        probe.replySourceLength = PROBE_SOURCE_CAPACITY;
        const long received = io.RecvFrom(probe.socket, probe.receiveBuffer, PROBE_RECEIVE_CAPACITY,
                                          reinterpret_cast<sockaddr*>(&probe.replySource),
                                          &probe.replySourceLength, error);
        if (received <= 0)
            continue;
        const ReplyMatch match = MatchReply(probe.receiveBuffer, size_t(received), identifier, sequence);
        if (!match.accepted)
            continue;
        probe.roundTripTime = int32_t(candidate);
        probe.replyTtl = match.ttl;
        probe.replyType = match.type;
        probe.replyCode = match.code;
        return RESULT_REPLY;
    }
}

void CountOutcome(EchoProbe& probe)
{
    PingStatistics& s = probe.statistics;
    if (probe.status == PROBE_NONE) {
        const int32_t rtt = probe.roundTripTime;
        ++s.sent;
        ++s.received;
        // Wrapping, never undefined, however long a run counts.
        s.rttSum = int32_t(uint32_t(s.rttSum) + uint32_t(rtt));
        if (rtt > s.rttMax)
            s.rttMax = rtt;
        if (s.rttMin == -1 || rtt < s.rttMin)
            s.rttMin = rtt;
    } else if (probe.status == PROBE_TIMED_OUT) {
        ++s.sent;
        ++s.lost;
    }
}

}  // namespace

int32_t SendEchoAndWait(EchoProbe& probe)
{
    EngineIo& io = probe.io;
    probe.status = PROBE_NONE;
    probe.errorCode = 0;
    std::memset(probe.receiveBuffer, 0, sizeof probe.receiveBuffer);
    probe.replySourceLength = PROBE_SOURCE_CAPACITY;

    if (IsStopRequested()) {
        probe.status = PROBE_CANCELLED;
        return RESULT_CANCELLED;
    }

    int32_t result = RESULT_REPLY;
    // A negative size cannot be built into a request; refuse it instead of writing past it.
    const size_t length = probe.dataSize >= 0 ? size_t(probe.dataSize) + ICMP_HEADER : 0;
    uint8_t* request = length != 0 ? new (std::nothrow) uint8_t[length] : nullptr;
    if (request == nullptr) {
        result = RESULT_ERROR;
        probe.status = PROBE_ALLOC_FAILED;
        probe.errorCode = uint32_t(length != 0 ? ENOMEM : EINVAL);
    } else {
        const uint16_t identifier = uint16_t(io.ProcessId());
        std::memset(request, 0, ICMP_HEADER);
        request[0] = ICMP_TYPE_ECHO_REQUEST;
        request[1] = 0;
        WriteWord(request + 4, identifier);
        std::memset(request + ICMP_HEADER, PROBE_DATA_BYTE, length - ICMP_HEADER);
        const uint16_t sequence = uint16_t(io.TickCount());
        WriteWord(request + 6, sequence);
        WriteWord(request + 2, InternetChecksum(request, int32_t(length)));

        int error = 0;
        const sockaddr* to = probe.target ? probe.target->ai_addr : nullptr;
        const socklen_t toLength = probe.target ? probe.target->ai_addrlen : 0;
        if (probe.socket < 0 && probe.setUpError != 0) {
            // No socket: the send fails with the reason the socket could not be had.
            result = RESULT_ERROR;
            probe.status = PROBE_SOCKET_ERROR;
            probe.errorCode = probe.setUpError;
        } else if (io.SendTo(probe.socket, request, length, to, toLength, error) < 0) {
            if (error == EMSGSIZE) {
                result = RESULT_NEEDS_FRAGMENT;
                probe.status = PROBE_NEEDS_FRAGMENT;
            } else {
                result = RESULT_ERROR;
                probe.status = PROBE_SOCKET_ERROR;
                probe.errorCode = uint32_t(error);
            }
        } else {
            result = AwaitAnswer(probe, io.TickCount(), identifier, sequence);
        }
    }

    // A stop seen at the end wins over whatever came before.
    if (IsStopRequested()) {
        result = RESULT_CANCELLED;
        probe.status = PROBE_CANCELLED;
    }
    CountOutcome(probe);
    delete[] request;
    return result;
}

void CloseProbeSocket(EchoProbe& probe)
{
    if (probe.socket >= 0)
        probe.io.CloseSocket(probe.socket);
    probe.socket = -1;
}

void EchoProbeRelease::operator()(EchoProbe* probe) const
{
    if (probe == nullptr)
        return;
    CloseProbeSocket(*probe);
    delete probe;
}

EchoProbePtr CreateEchoProbe(EngineIo& io)
{
    EchoProbePtr probe(new EchoProbe(io));
    OpenProbeSocket(*probe);
    return probe;
}
