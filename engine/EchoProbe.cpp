#include "engine/EchoProbe.h"

#include "engine/StopSignal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

void ClearStatistics(PingStatistics& statistics)
{
    statistics = PingStatistics{};
}

}  // namespace

ResolveResult ResolveHost(EngineIo& io, const std::string& host)
{
    ResolveResult result = io.Resolve(host, FAMILY_ANY);
    // IPv4 first, so that a name with both kinds is pinged exactly as it always was.
    for (const AddressFamily family : {FAMILY_IPV4, FAMILY_IPV6}) {
        ResolveResult chosen;
        for (const NetAddress& address : result.addresses) {
            if (address.family == family)
                chosen.addresses.push_back(address);
        }
        if (!chosen.addresses.empty())
            return chosen;
    }
    result.addresses.clear();
    std::printf("Invalid address %s, getaddrinfo() failed with error code %d\n", host.c_str(),
                int(result.resolverCode));
    std::fflush(stdout);
    return result;
}

ResolveResult ResolveHost(const std::string& host)
{
    return ResolveHost(SystemEngineIo(), host);
}

EchoProbe::EchoProbe(EngineIo& engineIo, StopSignal& stopSignal) : io(engineIo), stop(stopSignal) {}

void OpenProbeSocket(EchoProbe& probe)
{
    probe.socket = INVALID_SOCKET_HANDLE;
    probe.status = PROBE_NONE;
    probe.errorCode = 0;
    probe.setUpError = 0;
    if (probe.identifierHeld)
        probe.io.ReleaseIdentifier(probe.identifier);
    probe.identifier = probe.io.ClaimIdentifier();
    probe.identifierHeld = true;
    ClearStatistics(probe.statistics);
    int error = 0;
    const SocketHandle socket = probe.io.OpenSocket(probe.family, error);
    if (socket == INVALID_SOCKET_HANDLE) {
        probe.status = PROBE_SOCKET_ERROR;
        probe.errorCode = uint32_t(error);
        probe.setUpError = uint32_t(error);
        return;
    }
    probe.socket = socket;
    // Nothing but what can answer a request wakes the wait (a flood of other ICMP).
    probe.io.SetOption(socket, OPTION_ICMP_FILTER,
                       probe.family == FAMILY_IPV6 ? ICMP6_ANSWER_TYPES : ICMP_ANSWER_TYPES);
}

void SetProbeTarget(EchoProbe& probe, const NetAddress& target, const std::string& targetText, int32_t ttl,
                    int32_t dataSize, uint32_t timeout, bool dontFragment)
{
    probe.targetText = targetText;
    probe.ttl = ttl;
    probe.sentTtl = ttl;
    probe.ttlReplaced = false;
    probe.target = target;
    probe.dataSize = dataSize;
    probe.timeout = timeout;
    probe.dontFragment = dontFragment;
    probe.anySource = IsMulticast(target) || probe.io.IsBroadcast(target);
    probe.sentTtl = ttl;
    probe.ttlReplaced = false;
    if (probe.socket != INVALID_SOCKET_HANDLE && probe.io.SetOption(probe.socket, OPTION_HOP_LIMIT, ttl) != 0) {
        // Refused (Linux cannot send TTL 0): every request says the system's default
        // instead, set explicitly, so that no value from before stays on the socket.
        probe.sentTtl = probe.io.DefaultHopLimit(probe.family);
        probe.ttlReplaced = true;
        probe.io.SetOption(probe.socket, OPTION_HOP_LIMIT, probe.sentTtl);
    }
    // Linux sets Don't Fragment by default (path MTU discovery), so "off" must be said.
    probe.io.SetOption(probe.socket, OPTION_DONT_FRAGMENT, dontFragment ? 1 : 0);
    ClearStatistics(probe.statistics);
}

namespace {

// A request the system would not send: at the send, or later where another process sends
// for us (ReceivedMeta::sendFailed); the report reads the same either way.
int32_t SendRefused(EchoProbe& probe, SendOutcome sent, int error)
{
    if (sent == SEND_NEEDS_FRAGMENT) {
        probe.status = PROBE_NEEDS_FRAGMENT;
        return RESULT_NEEDS_FRAGMENT;
    }
    probe.status = PROBE_SOCKET_ERROR;
    probe.errorCode = uint32_t(error);
    return RESULT_ERROR;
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

int32_t SendEcho(EchoProbe& probe, EchoExchange& exchange)
{
    EngineIo& io = probe.io;
    probe.status = PROBE_NONE;
    probe.errorCode = 0;
    std::memset(probe.receiveBuffer, 0, *probe.receiveUsed);
    *probe.receiveUsed = 0;

    if (IsStopRequested(probe.stop)) {
        probe.status = PROBE_CANCELLED;
        return RESULT_CANCELLED;
    }

    // A negative size cannot be built into a request; refuse it instead of writing past it.
    const size_t length = probe.dataSize >= 0 ? size_t(probe.dataSize) + ICMP_HEADER_BYTES : 0;
    std::unique_ptr<uint8_t[]> request(length != 0 ? new (std::nothrow) uint8_t[length] : nullptr);
    if (request == nullptr) {
        probe.status = PROBE_ALLOC_FAILED;
        probe.errorCode = uint32_t(length != 0 ? ENOMEM : EINVAL);
        return RESULT_ERROR;
    }
    EchoKey& key = exchange.key;
    key = EchoKey{};
    key.target = probe.target;
    key.identifier = probe.identifier;
    key.anySource = probe.anySource;
    key.dontFragment = probe.dontFragment;
    key.sequence = uint16_t(io.TickCount());
    if (probe.family == FAMILY_IPV6)
        BuildEcho6Request(request.get(), length, key.identifier, key.sequence);
    else
        BuildEchoRequest(request.get(), length, key.identifier, key.sequence);

    if (probe.socket == INVALID_SOCKET_HANDLE && probe.setUpError != 0) {
        // No socket: the send fails with the reason the socket could not be had.
        probe.status = PROBE_SOCKET_ERROR;
        probe.errorCode = probe.setUpError;
        return RESULT_ERROR;
    }
    // Read just before the send: a reply can come while the send call still returns
    // (loopback, a preempted thread), and no round trip may read shorter than the path.
    int error = 0;
    exchange.sendTime = io.TickCount();
    const uint64_t sentMicros = io.MonotonicMicros();
    const SendOutcome sent = io.SendTo(probe.socket, request.get(), length, probe.target, error);
    if (sent != SEND_OK)
        return SendRefused(probe, sent, error);
    probe.sentMicros = sentMicros;
    return RESULT_PENDING;
}

uint32_t EchoDeadlineTick(const EchoProbe& probe, const EchoExchange& exchange)
{
    // The first tick at which the timeout is exceeded (equal is not yet a timeout).
    return exchange.sendTime + probe.timeout + 1;
}

int32_t EchoTimedOut(EchoProbe& probe, const EchoExchange& exchange, uint32_t tick)
{
    if (tick - exchange.sendTime <= probe.timeout)
        return RESULT_PENDING;
    probe.status = PROBE_TIMED_OUT;
    return RESULT_TIMED_OUT;
}

int32_t TakeEchoAnswer(EchoProbe& probe, const EchoExchange& exchange, uint32_t readableTick, uint64_t readableMicros)
{
    EngineIo& io = probe.io;
    const uint32_t candidate = readableTick - exchange.sendTime;
    ReceivedMeta meta;
    int error = 0;
    const long received = io.Receive(probe.socket, probe.receiveBuffer, PROBE_RECEIVE_CAPACITY, meta, error);
    if (received > 0 && size_t(received) > *probe.receiveUsed)
        *probe.receiveUsed = size_t(received) < PROBE_RECEIVE_CAPACITY ? size_t(received) : PROBE_RECEIVE_CAPACITY;
    if (received < 0 && meta.sendFailed)
        return SendRefused(probe, error == EMSGSIZE ? SEND_NEEDS_FRAGMENT : SEND_FAILED, error);
    if (received <= 0)
        return RESULT_PENDING;
    probe.replySource = meta.source;
    const ReplyMatch match = MatchReply(probe.receiveBuffer, size_t(received), meta.source, exchange.key);
    if (!match.accepted)
        return RESULT_PENDING;
    if (probe.family == FAMILY_IPV6 && match.type == ICMP6_TYPE_PACKET_TOO_BIG) {
        // IPv6 routers never fragment. With DF off the kernel has learnt the path's MTU
        // and fragments from the next request on; this one is lost.
        if (!probe.dontFragment)
            return RESULT_PENDING;
        probe.status = PROBE_NEEDS_FRAGMENT;
        return RESULT_NEEDS_FRAGMENT;
    }
    probe.roundTripTime = int32_t(candidate);
    probe.roundTripMicros = int64_t(readableMicros - probe.sentMicros);
    if (meta.sentMicros != 0 && meta.receivedMicros >= meta.sentMicros) {
        // Measured where the request left and the answer came, not across the helper's
        // socket pair; the tick counter is the same clock in milliseconds.
        probe.sentMicros = meta.sentMicros;
        probe.roundTripMicros = int64_t(meta.receivedMicros - meta.sentMicros);
        probe.roundTripTime = int32_t(uint32_t(meta.receivedMicros / 1000u) - uint32_t(meta.sentMicros / 1000u));
    }
    probe.replyTtl = meta.ttl >= 0 ? meta.ttl : match.ttl;
    probe.replyType = match.type;
    probe.replyCode = match.code;
    return RESULT_REPLY;
}

int32_t EchoWaitFailed(EchoProbe& probe, int error)
{
    probe.status = PROBE_SOCKET_ERROR;
    probe.errorCode = uint32_t(error);
    return RESULT_ERROR;
}

int32_t EchoCancelled(EchoProbe& probe)
{
    probe.status = PROBE_CANCELLED;
    return RESULT_CANCELLED;
}

int32_t FinishEcho(EchoProbe& probe, int32_t result)
{
    // A stop seen at the end wins over whatever came before.
    if (IsStopRequested(probe.stop))
        result = EchoCancelled(probe);
    CountOutcome(probe);
    return result;
}

int32_t SendEchoAndWait(EchoProbe& probe)
{
    EngineIo& io = probe.io;
    EchoExchange exchange;
    int32_t result = SendEcho(probe, exchange);
    // Every datagram that is not the answer is dropped, and the timeout and the stop are
    // then tested as after an empty wait. A timeout of 2^31 ticks or more is waited out in
    // several steps.
    while (result == RESULT_PENDING) {
        const uint32_t now = io.TickCount();
        result = EchoTimedOut(probe, exchange, now);
        if (result != RESULT_PENDING)
            break;
        const uint32_t elapsed = now - exchange.sendTime;
        const uint32_t step = ClampWaitMs(uint64_t(probe.timeout) - elapsed + 1);
        int error = 0;
        const WaitOutcome outcome = io.Wait(probe.socket, probe.stop, exchange.sendTime + elapsed + step, error);
        if (outcome == WAIT_FAILED)
            result = EchoWaitFailed(probe, error);
        else if (outcome == WAIT_STOP)
            result = EchoCancelled(probe);
        else if (outcome == WAIT_READABLE)
            result = TakeEchoAnswer(probe, exchange, io.TickCount(), io.MonotonicMicros());
    }
    return FinishEcho(probe, result);
}

void CloseProbeSocket(EchoProbe& probe)
{
    if (probe.socket != INVALID_SOCKET_HANDLE)
        probe.io.CloseSocket(probe.socket);
    probe.socket = INVALID_SOCKET_HANDLE;
    if (probe.identifierHeld)
        probe.io.ReleaseIdentifier(probe.identifier);
    probe.identifierHeld = false;
}

void EchoProbeRelease::operator()(EchoProbe* probe) const
{
    if (probe == nullptr)
        return;
    CloseProbeSocket(*probe);
    probe->~EchoProbe();
    std::free(probe);
}

namespace {

EchoProbePtr MakeEchoProbe(EngineIo& io, StopSignal& stop, AddressFamily family, uint8_t* sharedBuffer,
                           size_t* sharedUsed)
{
    // The probe and, unless it shares one, its receive buffer behind it. Zeroed memory from
    // the allocator: the buffer starts cleared without being written, so its pages stay
    // untouched until a datagram needs them.
    constexpr size_t head =
        (sizeof(EchoProbe) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
    void* memory = std::calloc(1, sharedBuffer != nullptr ? sizeof(EchoProbe) : head + PROBE_RECEIVE_CAPACITY);
    if (memory == nullptr)
        throw std::bad_alloc();
    EchoProbePtr probe(new (memory) EchoProbe(io, stop));
    if (sharedBuffer != nullptr) {
        probe->receiveBuffer = sharedBuffer;
        probe->receiveUsed = sharedUsed;
    } else {
        probe->receiveBuffer = static_cast<uint8_t*>(memory) + head;
        probe->receiveUsed = &probe->ownReceiveUsed;
    }
    probe->family = family;
    OpenProbeSocket(*probe);
    return probe;
}

}  // namespace

EchoProbePtr CreateEchoProbe(EngineIo& io, StopSignal& stop, AddressFamily family)
{
    return MakeEchoProbe(io, stop, family, nullptr, nullptr);
}

EchoProbePtr CreateEchoProbe(EngineIo& io, StopSignal& stop, AddressFamily family, uint8_t* sharedBuffer,
                             size_t* sharedUsed)
{
    return MakeEchoProbe(io, stop, family, sharedBuffer, sharedUsed);
}
