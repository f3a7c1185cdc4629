// The records nelvar-probe and the programs exchange over a SOCK_SEQPACKET socket pair: one
// record a packet, each a fixed header of its type (and for sends and answers the ICMP
// message after it), in the machine's byte order (both ends are the same build's). The
// probe holds the raw ICMP sockets; the programs hold only their end of the pair.
//
//   program -> probe   PROBE_HELLO (first), PROBE_SEND, PROBE_CLOSE
//   probe -> program   PROBE_HELLO (answering the program's), PROBE_SENT (only for a
//                      record it could not carry out, in order), PROBE_ANSWER
//
// A request that went out gets no word of its own, so that a run waiting for its answer
// wakes once, for the answer or at its timeout. A send the kernel refused (EMSGSIZE with
// Don't Fragment, ENETUNREACH, ...) is answered with PROBE_SENT carrying the errno and the
// request's sequence; so is a record the probe refuses (EPROTO: unknown type or wrong
// length, EINVAL: a field out of range, EMSGSIZE: a message too long, EAFNOSUPPORT: a family
// it holds no socket of), and the probe goes on.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PROBE_MAGIC = 0x4e50524fu;  // "NPRO"
// Raised whenever a record changes: a probe of another version is refused at the hello.
constexpr uint32_t PROBE_PROTOCOL_VERSION = 2;
// The probe finds its end of the pair on this descriptor.
constexpr int PROBE_CHANNEL_FD = 3;
// No ICMP message is longer than an IP packet's payload can be.
constexpr size_t PROBE_LARGEST_MESSAGE = 65535;
// Shares (runs) one program may have open at once in the probe.
constexpr uint32_t PROBE_MAX_SHARES = 16384;

enum ProbeRecordType : uint32_t {
    PROBE_HELLO = 1,
    PROBE_SEND = 2,
    PROBE_SENT = 3,
    PROBE_ANSWER = 4,
    PROBE_CLOSE = 5,
};

struct ProbeHello {
    uint32_t type = PROBE_HELLO;
    uint32_t magic = PROBE_MAGIC;
    uint32_t version = PROBE_PROTOCOL_VERSION;
    // The probe's answer: 0 where it holds the family's raw socket, else the errno of
    // opening it. The program sends 0.
    int32_t error4 = 0;
    int32_t error6 = 0;
};

// One echo request. `share` is the program's name for the run (answers carry it back);
// the ICMP message follows the header (messageLength bytes): an echo request of the
// family, code 0. The probe writes its checksum (IPv4; ICMPv6 is the kernel's).
struct ProbeSend {
    uint32_t type = PROBE_SEND;
    uint32_t share = 0;
    uint32_t sequence = 0;      // the program's count of the share's requests, for PROBE_SENT
    uint32_t family = 0;        // 4 or 6
    uint32_t hopLimit = 64;     // 1..255
    uint32_t dontFragment = 0;  // 0 or 1
    uint32_t sourceFamily = 0;  // 0 (the route's choice), or the family: sourceAddress
    uint32_t interfaceIndex = 0;
    uint32_t scope = 0;  // IPv6 destination's interface; 0 for IPv4
    uint8_t sourceAddress[16] = {};
    uint8_t destination[16] = {};  // IPv4 in the first 4, the rest 0
    uint32_t messageLength = 0;
};

struct ProbeSent {
    uint32_t type = PROBE_SENT;
    uint32_t share = 0;       // 0 when the refused record named none
    int32_t error = 0;        // the errno of the send or of the refusal
    uint32_t sequence = 0;    // the refused request's (0 when the record named none)
    uint64_t sentMicros = 0;  // CLOCK_MONOTONIC, read right before a send the kernel refused
};

// An answer to the share's latest request (a reply or an ICMP error quoting it), its bytes
// after the header as the raw socket gave them (IPv4: with the IP header).
struct ProbeAnswer {
    uint32_t type = PROBE_ANSWER;
    uint32_t share = 0;
    uint32_t family = 0;
    int32_t hopLimit = -1;  // IPv6 from ancillary data; -1 for IPv4 (in the header)
    uint64_t sentMicros = 0;
    uint64_t receivedMicros = 0;  // CLOCK_MONOTONIC, read when the socket became readable
    uint8_t source[16] = {};
    uint32_t scope = 0;
    uint32_t messageLength = 0;
};

struct ProbeClose {
    uint32_t type = PROBE_CLOSE;
    uint32_t share = 0;
};

// The largest record either side sends.
constexpr size_t PROBE_LARGEST_RECORD =
    (sizeof(ProbeSend) > sizeof(ProbeAnswer) ? sizeof(ProbeSend) : sizeof(ProbeAnswer)) + PROBE_LARGEST_MESSAGE;
