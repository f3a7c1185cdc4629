/*
 * Builds ICMP and ICMPv6 echo requests and decides whether received bytes answer one of them. A
 * caller that knows its request passes an EchoKey to MatchReply, which hands IPv6 targets to
 * MatchReply6; a caller that only needs to know whose answer arrived gets the identifier from
 * AnsweredIdentifier. Both find the identifier either in an echo reply or in the request quoted
 * inside an error. The functions keep no state, and lengths are checked before the bytes they
 * cover are read.
 */
#include "engine/IcmpWire.h"

#include <cstring>

namespace {

constexpr size_t IPV4_MIN_HEADER = 20;
constexpr size_t IPV4_DESTINATION_OFFSET = 16;
constexpr uint8_t IPV4_PROTOCOL_ICMP = 1;
constexpr size_t IPV6_DESTINATION_OFFSET = 24;
constexpr uint8_t IPV6_NEXT_FRAGMENT = 44;
constexpr uint8_t IPV6_NEXT_ICMPV6 = 58;
constexpr size_t IPV6_FRAGMENT_HEADER_BYTES = 8;

// Copies through memcpy because the position may be unaligned. No byte order is converted:
// WriteWord stores words the same way, so an identifier written into a request compares equal when
// it comes back.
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
    // The length test comes first, so an empty buffer is never read.
    if (available < IPV4_MIN_HEADER || (at[0] >> 4) != 4)
        return 0;
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46
    // gives 24 with options. Anything below 5 is rejected next.
    const size_t length = size_t(at[0] & 0x0f) * 4;
    if (length < IPV4_MIN_HEADER || length > available)
        return 0;
    return length;
}

bool IsIpv4Target(const uint8_t* bytes, const NetAddress& target)
{
    return target.family == FAMILY_IPV4 && std::memcmp(bytes, target.bytes, 4) == 0;
}

}  // namespace

// Ones' complement sum of 16-bit words. Summing in machine order works because ReadWord and
// WriteWord agree on it. For a datagram of up to 65535 bytes the 32-bit sum cannot overflow.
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
    // The first fold can itself carry, so a second one is needed: 0x1ffff becomes 0x10000, then
    // 0x10001, whose low half 0x0001 is complemented to 0xfffe.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return uint16_t(~sum);
}

void StoreIcmpChecksum(uint8_t* icmp, size_t length)
{
    // The sum covers the checksum field too, so an old value left there would spoil the result.
    WriteWord(icmp + 2, 0);
    WriteWord(icmp + 2, InternetChecksum(icmp, int32_t(length)));
}

bool Ipv4IcmpChecksumValid(const uint8_t* datagram, size_t length)
{
    const size_t outer = Ipv4HeaderLength(datagram, length);
    // The upper bound keeps the conversion to int32_t below from turning negative.
    if (outer == 0 || length < outer + ICMP_HEADER_BYTES || length - outer > 0x7fffffff)
        return false;
    // With the stored checksum included, an intact message sums to 0xffff, whose complement is 0.
    return InternetChecksum(datagram + outer, int32_t(length - outer)) == 0;
}

// length must be at least ICMP_HEADER_BYTES, or the unsigned subtraction for the data size wraps.
// The checksum goes in last because it covers every other byte.
void BuildEchoRequest(uint8_t* out, size_t length, uint16_t identifier, uint16_t sequence)
{
    std::memset(out, 0, ICMP_HEADER_BYTES);
    out[0] = ICMP_TYPE_ECHO_REQUEST;
    WriteWord(out + 4, identifier);
    WriteWord(out + 6, sequence);
    std::memset(out + ICMP_HEADER_BYTES, PROBE_DATA_BYTE, length - ICMP_HEADER_BYTES);
    WriteWord(out + 2, InternetChecksum(out, int32_t(length)));
}

// Leaves the checksum field zero: the ICMPv6 checksum also covers the source and destination
// addresses, which are not given here.
void BuildEcho6Request(uint8_t* out, size_t length, uint16_t identifier, uint16_t sequence)
{
    std::memset(out, 0, ICMP_HEADER_BYTES);
    out[0] = ICMP6_TYPE_ECHO_REQUEST;
    WriteWord(out + 4, identifier);
    WriteWord(out + 6, sequence);
    std::memset(out + ICMP_HEADER_BYTES, PROBE_DATA_BYTE, length - ICMP_HEADER_BYTES);
}

namespace {

// The quoted request inside an ICMPv6 error: an IPv6 header to the target, then the echo
// request, perhaps behind the fragment header of its first fragment. Returns where its
// identifier stands, or null.
const uint8_t* QuotedEcho6Ids(const uint8_t* quoted, size_t available, const NetAddress& target)
{
    if (available < IPV6_HEADER_BYTES || (quoted[0] >> 4) != 6)
        return nullptr;
    if (target.family != FAMILY_IPV6 || std::memcmp(quoted + IPV6_DESTINATION_OFFSET, target.bytes, 16) != 0)
        return nullptr;
    uint8_t next = quoted[6];
    size_t at = IPV6_HEADER_BYTES;
    if (next == IPV6_NEXT_FRAGMENT) {
        if (available < at + IPV6_FRAGMENT_HEADER_BYTES)
            return nullptr;
        // The upper 13 bits hold the fragment offset, the lowest bit says more fragments follow.
        // 0x0001 masks to 0, a first fragment; 0x05a9 masks to 1448, a later one, which does not
        // start with the ICMPv6 header.
        const uint16_t offset = uint16_t(quoted[at + 2] << 8 | quoted[at + 3]) & 0xfff8;
        if (offset != 0)
            return nullptr;
        next = quoted[at];
        at += IPV6_FRAGMENT_HEADER_BYTES;
    }
    if (next != IPV6_NEXT_ICMPV6 || available < at + ICMP_HEADER_BYTES || quoted[at] != ICMP6_TYPE_ECHO_REQUEST)
        return nullptr;
    return quoted + at + 4;
}

// Leaves match.ttl alone, since these bytes carry no outer IPv6 header to read a hop limit from.
// Unlike the IPv4 path, it accepts a too-big error whatever key.dontFragment says.
ReplyMatch MatchReply6(const uint8_t* icmp, size_t length, const NetAddress& source, const EchoKey& key)
{
    ReplyMatch match;
    if (length < ICMP_HEADER_BYTES)
        return match;
    const uint8_t type = icmp[0];
    const uint8_t* ids = nullptr;
    if (type == ICMP6_TYPE_ECHO_REPLY) {
        if (!key.anySource && !SameAddress(source, key.target))
            return match;
        ids = icmp + 4;
    } else if (type == ICMP6_TYPE_DEST_UNREACHABLE || type == ICMP6_TYPE_PACKET_TOO_BIG ||
               type == ICMP6_TYPE_TIME_EXCEEDED) {
        ids = QuotedEcho6Ids(icmp + ICMP_HEADER_BYTES, length - ICMP_HEADER_BYTES, key.target);
        if (ids == nullptr)
            return match;
    } else {
        return match;
    }
    if (ReadWord(ids) != key.identifier || ReadWord(ids + 2) != key.sequence)
        return match;
    match.accepted = true;
    match.type = type;
    match.code = icmp[1];
    return match;
}

}  // namespace

ReplyMatch MatchReply(const uint8_t* datagram, size_t length, const NetAddress& source, const EchoKey& key)
{
    if (key.target.family == FAMILY_IPV6)
        return MatchReply6(datagram, length, source, key);
    ReplyMatch match;
    const size_t outer = Ipv4HeaderLength(datagram, length);
    if (outer == 0 || length < outer + ICMP_HEADER_BYTES)
        return match;
    if (!Ipv4IcmpChecksumValid(datagram, length))
        return match;
    const uint8_t* icmp = datagram + outer;
    const uint8_t type = icmp[0];
    // Without Don't Fragment this error does not count as an answer, so it is turned down before
    // its quote is examined.
    if (type == ICMP_TYPE_DEST_UNREACHABLE && icmp[1] == ICMP_CODE_FRAGMENTATION_NEEDED && !key.dontFragment)
        return match;

    const uint8_t* ids = nullptr;  // identifier and sequence to compare
    if (type == ICMP_TYPE_ECHO_REPLY) {
        // Only the target answers its own echo; anyone else's is spoofed or not ours. A
        // group or broadcast address is answered by its members from their own addresses.
        if (!key.anySource && !SameAddress(source, key.target))
            return match;
        ids = icmp + 4;
    } else if (type == ICMP_TYPE_DEST_UNREACHABLE || type == ICMP_TYPE_TIME_EXCEEDED) {
        // The error quotes the IPv4 header of our request and at least 8 bytes of its ICMP header.
        const uint8_t* quotedIp = icmp + ICMP_HEADER_BYTES;
        // Cannot wrap, because the length was checked against both headers above.
        const size_t available = length - outer - ICMP_HEADER_BYTES;
        const size_t inner = Ipv4HeaderLength(quotedIp, available);
        if (inner == 0 || available < inner + ICMP_HEADER_BYTES || quotedIp[9] != IPV4_PROTOCOL_ICMP)
            return match;
        // An error may come from any router, so its source is not compared; the quoted destination
        // ties it to the target instead.
        if (!IsIpv4Target(quotedIp + IPV4_DESTINATION_OFFSET, key.target))
            return match;
        const uint8_t* quotedIcmp = quotedIp + inner;
        if (quotedIcmp[0] != ICMP_TYPE_ECHO_REQUEST)
            return match;
        ids = quotedIcmp + 4;
    } else {
        // Our own echo request looped back, or any other message: not the answer.
        return match;
    }
    // The sequence must match as well, so a late answer to an earlier request of the same probe is
    // not taken for this one.
    if (ReadWord(ids) != key.identifier || ReadWord(ids + 2) != key.sequence)
        return match;

    match.accepted = true;
    match.type = type;
    match.code = icmp[1];
    // Byte 8 of the outer header is the TTL left when the datagram arrived, not the one the
    // request was sent with.
    match.ttl = datagram[8];
    return match;
}

// Checks neither source, target nor sequence, so a true result only says whose identifier the
// message carries; MatchReply makes the full decision. On false, identifier is left unchanged.
bool AnsweredIdentifier(const uint8_t* datagram, size_t length, bool ipv4, uint16_t& identifier)
{
    const uint8_t* ids = nullptr;
    if (!ipv4) {
        if (length < ICMP_HEADER_BYTES)
            return false;
        const uint8_t type = datagram[0];
        if (type == ICMP6_TYPE_ECHO_REPLY) {
            ids = datagram + 4;
        } else if (type == ICMP6_TYPE_DEST_UNREACHABLE || type == ICMP6_TYPE_PACKET_TOO_BIG ||
                   type == ICMP6_TYPE_TIME_EXCEEDED) {
            const uint8_t* quoted = datagram + ICMP_HEADER_BYTES;
            const size_t available = length - ICMP_HEADER_BYTES;
            if (available < IPV6_HEADER_BYTES)
                return false;
            // The quoted destination is not known here: take it from the quote itself.
            NetAddress destination;
            // Comparing the quote's destination with itself always succeeds, so QuotedEcho6Ids is
            // reused for its remaining checks alone.
            destination.family = FAMILY_IPV6;
            std::memcpy(destination.bytes, quoted + IPV6_DESTINATION_OFFSET, 16);
            ids = QuotedEcho6Ids(quoted, available, destination);
        }
    } else {
        const size_t outer = Ipv4HeaderLength(datagram, length);
        // The checksum test also ensures a complete ICMP header, which the reads and the
        // subtraction below rely on.
        if (outer == 0 || !Ipv4IcmpChecksumValid(datagram, length))
            return false;
        const uint8_t* icmp = datagram + outer;
        if (icmp[0] == ICMP_TYPE_ECHO_REPLY) {
            ids = icmp + 4;
        } else if (icmp[0] == ICMP_TYPE_DEST_UNREACHABLE || icmp[0] == ICMP_TYPE_TIME_EXCEEDED) {
            const uint8_t* quotedIp = icmp + ICMP_HEADER_BYTES;
            const size_t available = length - outer - ICMP_HEADER_BYTES;
            const size_t inner = Ipv4HeaderLength(quotedIp, available);
            if (inner != 0 && available >= inner + ICMP_HEADER_BYTES && quotedIp[9] == IPV4_PROTOCOL_ICMP &&
                quotedIp[inner] == ICMP_TYPE_ECHO_REQUEST)
                ids = quotedIp + inner + 4;
        }
    }
    // Still null for other message types, including a looped-back echo request, and for errors
    // whose quote is not an echo request.
    if (ids == nullptr)
        return false;
    identifier = ReadWord(ids);
    return true;
}
