// One ICMP echo exchange at a time over a raw IPv4 socket, its classification, and the
// statistics of the address being pinged. Plain functions over one context; the engine
// never throws and never shows anything: outcomes are result codes, status and errno.
#pragma once
#include "engine/EngineIo.h"

#include <cstdint>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

enum ProbeResult : int32_t {
    RESULT_REPLY = 0,
    RESULT_TIMED_OUT = 1,
    RESULT_CANCELLED = 2,
    RESULT_NEEDS_FRAGMENT = 3,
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

constexpr uint8_t ICMP_TYPE_ECHO_REPLY = 0;
constexpr uint8_t ICMP_TYPE_DEST_UNREACHABLE = 3;
constexpr uint8_t ICMP_TYPE_ECHO_REQUEST = 8;
constexpr uint8_t ICMP_TYPE_TIME_EXCEEDED = 11;
constexpr uint8_t PROBE_DATA_BYTE = 0x45;
constexpr size_t PROBE_RECEIVE_CAPACITY = 65535;
constexpr size_t PROBE_SOURCE_CAPACITY = 128;

struct PingStatistics {
    int32_t sent = 0;
    int32_t received = 0;
    int32_t lost = 0;
    int32_t rttSum = 0;
    int32_t rttMax = 0;
    int32_t rttMin = -1;  // -1: no answer counted yet
};

// What the matcher found in one received datagram.
struct ReplyMatch {
    bool accepted = false;  // the answer to the request with this identifier and sequence
    uint8_t type = 0;       // ICMP type of the datagram (valid when accepted)
    uint8_t code = 0;       // ICMP code (valid when accepted)
    uint8_t ttl = 0;        // time to live of the datagram's IPv4 header (valid when accepted)
};

// Matches a datagram (starting with its IPv4 header, `length` bytes received) against
// the request's identifier and sequence, both as written into the request (host order
// of the 16-bit fields as stored). Reads at the offsets the header lengths give, never
// past `length`. Accepted: an echo reply with both equal, or a destination-unreachable /
// time-exceeded error that quotes that echo request. Everything else is dropped.
ReplyMatch MatchReply(const uint8_t* datagram, size_t length, uint16_t identifier, uint16_t sequence);

// RFC 1071 checksum over `length` bytes, words read in the machine's byte order.
uint16_t InternetChecksum(const uint8_t* data, int32_t length);

// The IPv4 addresses of a host (narrow UTF-8 text), each once, in the resolver's order.
// Empty when the host cannot be resolved; the resolver's code then goes to stdout.
AddressList ResolveHost(const std::string& host);

struct EchoProbe {
    explicit EchoProbe(EngineIo& io);
    EchoProbe(const EchoProbe&) = delete;
    EchoProbe& operator=(const EchoProbe&) = delete;

    EngineIo& io;
    int socket = -1;
    const addrinfo* target = nullptr;
    std::string targetText;
    int32_t ttl = 0;
    int32_t dataSize = 0;
    uint32_t timeout = 0;
    int32_t status = PROBE_NONE;
    uint32_t errorCode = 0;
    // errno of a failed set-up: every send of the run then reports it (sending on no
    // socket would only say EBADF, which hides why there is none).
    uint32_t setUpError = 0;
    sockaddr_storage replySource{};
    socklen_t replySourceLength = PROBE_SOURCE_CAPACITY;
    uint8_t receiveBuffer[PROBE_RECEIVE_CAPACITY];
    int32_t roundTripTime = 0;
    int32_t replyTtl = 0;
    uint8_t replyType = 0;  // ICMP type and code of the last accepted answer
    uint8_t replyCode = 0;
    PingStatistics statistics;
};

void OpenProbeSocket(EchoProbe& probe);
void SetProbeTarget(EchoProbe& probe, const addrinfo* entry, const std::string& targetText, int32_t ttl,
                    int32_t dataSize, uint32_t timeout, bool dontFragment);
int32_t SendEchoAndWait(EchoProbe& probe);
void CloseProbeSocket(EchoProbe& probe);

// Creates the context on the heap (it holds the 64 KiB receive buffer), opens the socket,
// and closes it again when released, on every way out.
struct EchoProbeRelease {
    void operator()(EchoProbe* probe) const;
};
using EchoProbePtr = std::unique_ptr<EchoProbe, EchoProbeRelease>;
EchoProbePtr CreateEchoProbe(EngineIo& io);
