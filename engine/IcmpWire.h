// The ICMP echo exchange on the wire: the request's layout and checksum, and which
// received datagram answers which request. Pure functions over bytes, no system calls.
#pragma once
#include "engine/EngineIo.h"

#include <cstddef>
#include <cstdint>

constexpr uint8_t ICMP_TYPE_ECHO_REPLY = 0;
constexpr uint8_t ICMP_TYPE_DEST_UNREACHABLE = 3;
constexpr uint8_t ICMP_TYPE_ECHO_REQUEST = 8;
constexpr uint8_t ICMP_TYPE_TIME_EXCEEDED = 11;
constexpr size_t ICMP_HEADER_BYTES = 8;
constexpr uint8_t PROBE_DATA_BYTE = 0x45;
// The only types that can answer an echo request: what the raw socket is asked to deliver.
constexpr int32_t ICMP_ANSWER_TYPES =
    (1 << ICMP_TYPE_ECHO_REPLY) | (1 << ICMP_TYPE_DEST_UNREACHABLE) | (1 << ICMP_TYPE_TIME_EXCEEDED);

// RFC 1071 checksum over `length` bytes, words read in the machine's byte order; stored
// back in that order it gives the standard checksum bytes. Length 0 gives 0xffff.
uint16_t InternetChecksum(const uint8_t* data, int32_t length);

// Writes an echo request of `length` bytes (at least ICMP_HEADER_BYTES) into `out`:
// type 8, code 0, the identifier and sequence in the machine's byte order (as written,
// so they are compared the same way), `length` - 8 data bytes of 0x45, the checksum.
void BuildEchoRequest(uint8_t* out, size_t length, uint16_t identifier, uint16_t sequence);

// The request a datagram may answer.
struct EchoKey {
    NetAddress target;  // where the request was sent
    uint16_t identifier = 0;
    uint16_t sequence = 0;
};

// What the matcher found in one received datagram.
struct ReplyMatch {
    bool accepted = false;  // the answer to the request of the key
    uint8_t type = 0;       // ICMP type of the datagram (valid when accepted)
    uint8_t code = 0;       // ICMP code (valid when accepted)
    uint8_t ttl = 0;        // time to live of the datagram's IPv4 header (valid when accepted)
};

// Matches a datagram (its IPv4 header first, `length` bytes received) from `source`
// against the request. Reads at the offsets the header lengths give, never past `length`.
// Accepted:
//  - an echo reply from the target itself with the key's identifier and sequence;
//  - a destination-unreachable or time-exceeded error (from anyone on the path) that
//    quotes an echo request sent to the target with the key's identifier and sequence.
// Everything else is dropped: replies of other runs, spoofed replies from other hosts,
// errors about requests to other destinations, our own looped request.
ReplyMatch MatchReply(const uint8_t* datagram, size_t length, const NetAddress& source, const EchoKey& key);
