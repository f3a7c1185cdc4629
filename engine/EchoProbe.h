// One ICMP echo exchange at a time over a raw socket, its classification, and the
// statistics of the address being pinged. Plain functions over one context; the engine
// never throws and never shows anything: outcomes are result codes, status and errno.
#pragma once
#include "engine/EngineIo.h"
#include "engine/IcmpWire.h"

#include <cstdint>
#include <memory>
#include <string>

class StopSignal;

enum ProbeResult : int32_t {
    RESULT_REPLY = 0,
    RESULT_TIMED_OUT = 1,
    RESULT_CANCELLED = 2,
    RESULT_NEEDS_FRAGMENT = 3,
    // SendEcho, TakeEchoAnswer, EchoTimedOut: the request is out and its answer still awaited.
    RESULT_PENDING = 4,
    RESULT_ERROR = -1,
};

enum ProbeStatus : int32_t {
    PROBE_NONE = 0,
    PROBE_ALLOC_FAILED = 160,
    PROBE_SOCKET_ERROR = 161,
    PROBE_CANCELLED = 162,
    PROBE_TIMED_OUT = 163,
    PROBE_NEEDS_FRAGMENT = 177,
};

constexpr size_t PROBE_RECEIVE_CAPACITY = 65535;

struct PingStatistics {
    int32_t sent = 0;
    int32_t received = 0;
    int32_t lost = 0;
    int32_t rttSum = 0;
    int32_t rttMax = 0;
    int32_t rttMin = -1;  // -1: no answer counted yet
};

// The addresses of a host, each once, in the resolver's order: its IPv4 addresses, or,
// when it has none, its IPv6 ones (an IPv6 literal, a name with only AAAA records). One
// lookup serves both families. When it gives neither (empty list) writes "Invalid address
// %s, getaddrinfo() failed with error code %d\n" to stdout with the resolver's code.
ResolveResult ResolveHost(EngineIo& io, const std::string& host);
ResolveResult ResolveHost(const std::string& host);  // the system's resolver

struct EchoProbe {
    EchoProbe(EngineIo& io, StopSignal& stop);
    EchoProbe(const EchoProbe&) = delete;
    EchoProbe& operator=(const EchoProbe&) = delete;

    EngineIo& io;
    StopSignal& stop;
    SocketHandle socket = INVALID_SOCKET_HANDLE;
    AddressFamily family = FAMILY_IPV4;  // of the socket and of every target of the run
    NetAddress target;
    std::string targetText;
    int32_t ttl = 0;  // as asked
    // The TTL / hop limit every request to this target carries: `ttl`, or the system's
    // default where the system cannot send the asked value (Linux: 0), then ttlReplaced.
    int32_t sentTtl = 0;
    bool ttlReplaced = false;
    bool anySource = false;  // a multicast or broadcast target: members answer from their own address
    int32_t dataSize = 0;
    uint32_t timeout = 0;
    bool dontFragment = false;
    // Drawn at random when the socket is opened, unique among the live probes of the io.
    uint16_t identifier = 0;
    bool identifierHeld = false;
    int32_t status = PROBE_NONE;
    uint32_t errorCode = 0;
    // errno of a failed set-up: every send of the run then reports it (sending on no
    // socket would only say EBADF, which hides why there is none).
    uint32_t setUpError = 0;
    NetAddress replySource;  // source of the last datagram received
    // PROBE_RECEIVE_CAPACITY bytes: the probe's own, or one buffer that every probe served
    // by the same thread reads into.
    uint8_t* receiveBuffer = nullptr;
    // How much of receiveBuffer may be other than zero (in the buffer's owner). Clearing
    // only that part at each request leaves the buffer as wholly zero as clearing all of
    // it, and leaves the pages no datagram reached untouched.
    size_t* receiveUsed = nullptr;
    size_t ownReceiveUsed = 0;
    int32_t roundTripTime = 0;    // ms of the tick counter
    int64_t roundTripMicros = 0;  // as measured by the microsecond clock
    uint64_t sentMicros = 0;      // when the last request left, MonotonicMicros()
    int32_t replyTtl = 0;         // TTL, or hop limit for IPv6
    uint8_t replyType = 0;        // ICMP type and code of the last accepted answer
    uint8_t replyCode = 0;
    PingStatistics statistics;
};

// Opens the socket of probe.family and draws the probe's identifier.
void OpenProbeSocket(EchoProbe& probe);
// Sets what every request to the target carries: TTL (sentTtl, ttlReplaced say what went
// out), Don't Fragment, size; clears the statistics.
void SetProbeTarget(EchoProbe& probe, const NetAddress& target, const std::string& targetText, int32_t ttl,
                    int32_t dataSize, uint32_t timeout, bool dontFragment);
// For IPv6 a packet-too-big answer is the needs-fragment case while Don't Fragment is on
// (RESULT_NEEDS_FRAGMENT, not counted); with it off the kernel fragments the next requests
// and the error is dropped, so that request times out.
int32_t SendEchoAndWait(EchoProbe& probe);

// The same exchange in steps, for one thread that serves many probes: SendEcho, then for
// each datagram the socket has TakeEchoAnswer and at the deadline tick EchoTimedOut while
// the answer is pending, then FinishEcho with the result. SendEchoAndWait is exactly these
// steps around the probe's own waits.
struct EchoExchange {
    uint32_t sendTime = 0;  // tick read just before the send
    EchoKey key;
};
// Builds and sends the request: RESULT_PENDING once it is out, otherwise the result.
int32_t SendEcho(EchoProbe& probe, EchoExchange& exchange);
// The tick at which a pending answer is late (the first tick past the timeout).
uint32_t EchoDeadlineTick(const EchoProbe& probe, const EchoExchange& exchange);
// RESULT_TIMED_OUT when the timeout has passed at `tick`, else RESULT_PENDING.
int32_t EchoTimedOut(EchoProbe& probe, const EchoExchange& exchange, uint32_t tick);
// Receives one datagram (the socket was seen readable at `readableTick` / `readableMicros`)
// and classifies it: the answer's result, or RESULT_PENDING when it was none.
int32_t TakeEchoAnswer(EchoProbe& probe, const EchoExchange& exchange, uint32_t readableTick, uint64_t readableMicros);
// A failed wait or a stop while pending, then the end of every exchange: a stop seen now
// wins, and the outcome is counted. Returns the final result.
int32_t EchoWaitFailed(EchoProbe& probe, int error);
int32_t EchoCancelled(EchoProbe& probe);
int32_t FinishEcho(EchoProbe& probe, int32_t result);
void CloseProbeSocket(EchoProbe& probe);

// Creates the context on the heap (with its 64 KiB receive buffer), opens the socket,
// and closes it again when released, on every way out.
struct EchoProbeRelease {
    void operator()(EchoProbe* probe) const;
};
using EchoProbePtr = std::unique_ptr<EchoProbe, EchoProbeRelease>;
EchoProbePtr CreateEchoProbe(EngineIo& io, StopSignal& stop, AddressFamily family = FAMILY_IPV4);
// A probe that reads into `sharedBuffer` (PROBE_RECEIVE_CAPACITY bytes, zero at first)
// whose cleared extent is `*sharedUsed`; both outlive it. For many probes on one thread.
EchoProbePtr CreateEchoProbe(EngineIo& io, StopSignal& stop, AddressFamily family, uint8_t* sharedBuffer,
                             size_t* sharedUsed);
