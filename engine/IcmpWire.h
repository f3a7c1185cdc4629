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
constexpr uint8_t ICMP_CODE_FRAGMENTATION_NEEDED = 4;  // of ICMP_TYPE_DEST_UNREACHABLE
constexpr size_t ICMP_HEADER_BYTES = 8;
constexpr uint8_t PROBE_DATA_BYTE = 0x45;
// The only types that can answer an echo request: what the raw socket is asked to deliver.
constexpr int32_t ICMP_ANSWER_TYPES = (1 << ICMP_TYPE_ECHO_REPLY) | (1 << ICMP_TYPE_DEST_UNREACHABLE) |
                                      (1 << ICMP_TYPE_TIME_EXCEEDED);

// ICMPv6 (RFC 4443). Its raw and datagram sockets hand the message without the IPv6
// header; the hop limit comes as ancillary data.
constexpr uint8_t ICMP6_TYPE_DEST_UNREACHABLE = 1;
constexpr uint8_t ICMP6_TYPE_PACKET_TOO_BIG = 2;
constexpr uint8_t ICMP6_TYPE_TIME_EXCEEDED = 3;
constexpr uint8_t ICMP6_TYPE_ECHO_REQUEST = 128;
constexpr uint8_t ICMP6_TYPE_ECHO_REPLY = 129;
// The ICMPv6 filter's mask (OPTION_ICMP_FILTER on an IPv6 socket): bit n stands for type n
// below 16, bit 16 + n for type 128 + n.
constexpr int32_t Icmp6FilterBit(uint8_t type)
{
    return type < 16 ? int32_t(1) << type : type >= 128 && type < 144 ? int32_t(1) << (16 + type - 128) : 0;
}
constexpr int32_t ICMP6_ANSWER_TYPES =
    Icmp6FilterBit(ICMP6_TYPE_ECHO_REPLY) | Icmp6FilterBit(ICMP6_TYPE_DEST_UNREACHABLE) |
    Icmp6FilterBit(ICMP6_TYPE_PACKET_TOO_BIG) | Icmp6FilterBit(ICMP6_TYPE_TIME_EXCEEDED);
constexpr size_t IPV6_HEADER_BYTES = 40;

// RFC 1071 checksum over `length` bytes, words read in the machine's byte order; stored
// back in that order it gives the standard checksum bytes. Length 0 gives 0xffff.
uint16_t InternetChecksum(const uint8_t* data, int32_t length);

// Writes an echo request of `length` bytes (at least ICMP_HEADER_BYTES) into `out`:
// type 8, code 0, the identifier and sequence in the machine's byte order (as written,
// so they are compared the same way), `length` - 8 data bytes of 0x45, the checksum.
void BuildEchoRequest(uint8_t* out, size_t length, uint16_t identifier, uint16_t sequence);
// The ICMPv6 echo request (type 128) of the same layout. Its checksum covers a pseudo
// header of addresses the kernel picks, so the field is left 0 for the kernel to fill
// (raw ICMPv6 and datagram sockets always do).
void BuildEcho6Request(uint8_t* out, size_t length, uint16_t identifier, uint16_t sequence);

// The request a datagram may answer.
struct EchoKey {
    NetAddress target;  // where the request was sent
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    // A multicast or broadcast target: the echo reply comes from a member, not from the
    // target address, and the identifier and sequence alone say it is ours.
    bool anySource = false;
    // The request carried Don't Fragment. Without it no router answers "fragmentation
    // needed"; such an error is forged and dropped, as the kernel's datagram socket drops it.
    bool dontFragment = false;
};

// What the matcher found in one received datagram.
struct ReplyMatch {
    bool accepted = false;  // the answer to the request of the key
    uint8_t type = 0;       // ICMP type of the datagram (valid when accepted)
    uint8_t code = 0;       // ICMP code (valid when accepted)
    uint8_t ttl = 0;        // time to live of the datagram's IPv4 header (valid when accepted; 0 for IPv6)
};

// Matches a datagram (its IPv4 header first, `length` bytes received) from `source`
// against the request. Reads at the offsets the header lengths give, never past `length`.
// Accepted:
//  - an echo reply from the target itself (from anyone with key.anySource) with the
//    key's identifier and sequence;
//  - a destination-unreachable or time-exceeded error (from anyone on the path) that
//    quotes an echo request sent to the target with the key's identifier and sequence.
// Everything else is dropped: replies of other runs, spoofed replies from other hosts,
// errors about requests to other destinations, our own looped request, an IPv4 message
// whose ICMP checksum is wrong (the kernel verifies it only for the datagram socket and
// for ICMPv6), and "fragmentation needed" for a request sent without Don't Fragment.
//
// An IPv6 key (key.target.family) takes the ICMPv6 message alone, as its sockets hand it:
//  - an echo reply (129) from the target (anyone with key.anySource) with the key's
//    identifier and sequence;
//  - destination unreachable (1), packet too big (2) or time exceeded (3) quoting an IPv6
//    header addressed to the target (directly, or behind a fragment header whose offset is
//    0) and an ICMPv6 echo request with the key's identifier and sequence.
ReplyMatch MatchReply(const uint8_t* datagram, size_t length, const NetAddress& source, const EchoKey& key);

// Whether the ICMP message of an IPv4 datagram (header first, `length` bytes) sums to
// zero with its checksum, as RFC 792 asks; false when there is no whole ICMP header.
bool Ipv4IcmpChecksumValid(const uint8_t* datagram, size_t length);
// Writes the checksum of the ICMP message of `length` bytes at `icmp` into its field.
void StoreIcmpChecksum(uint8_t* icmp, size_t length);

// The echo identifier a received datagram answers: that of an echo reply, or of the echo
// request an error quotes. `ipv4` says the datagram is an IPv4 packet (header first);
// otherwise it is an ICMPv6 message alone. False when it is neither kind, or an IPv4
// message whose ICMP checksum is wrong.
bool AnsweredIdentifier(const uint8_t* datagram, size_t length, bool ipv4, uint16_t& identifier);
