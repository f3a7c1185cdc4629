// Feeds arbitrary datagrams to the reply matcher. An input is a family byte (its lowest
// bit: 0 IPv4, 1 IPv6), the identifier and the sequence the request carried (as stored,
// 4 bytes), the request's target and the datagram's source (4 bytes each for IPv4, 16
// for IPv6, network order), then the datagram: starting with its IPv4 header, or the
// ICMPv6 message alone. The matcher must never read past what was received, and whatever
// it accepts must really be the answer to that request: from the target, or an error
// about a request sent to the target.
#include "engine/IcmpWire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t RECEIVE_CAPACITY = 65535;  // the probe's receive buffer

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "MatchReply invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

size_t HeaderLength(const uint8_t* ip)
{
    return size_t(ip[0] & 0x0F) * 4;
}

bool SameField(const uint8_t* at, uint16_t value)
{
    return std::memcmp(at, &value, sizeof value) == 0;
}

// An accepted datagram must hold the whole header chain the decision rests on, and the
// identifier and sequence found there must be the request's.
void CheckAccepted(const uint8_t* d, size_t length, const NetAddress& source, const EchoKey& key, const ReplyMatch& m)
{
    const uint16_t identifier = key.identifier, sequence = key.sequence;
    Check(m.type == ICMP_TYPE_ECHO_REPLY || m.type == ICMP_TYPE_DEST_UNREACHABLE || m.type == ICMP_TYPE_TIME_EXCEEDED,
          "accepted a type other than 0, 3 or 11");
    Check(length >= 20, "accepted a datagram shorter than an IPv4 header");
    const size_t outer = HeaderLength(d);
    Check(outer >= 20, "accepted an IPv4 header length below 20");
    Check(length >= outer + 8, "accepted a datagram shorter than its ICMP header");
    Check(m.type == d[outer], "reported type differs from the datagram's");
    Check(m.code == d[outer + 1], "reported code differs from the datagram's");
    Check(m.ttl == d[8], "reported TTL differs from the datagram's");
    if (m.type == ICMP_TYPE_ECHO_REPLY) {
        Check(SameField(d + outer + 4, identifier), "echo reply with another identifier");
        Check(SameField(d + outer + 6, sequence), "echo reply with another sequence");
        Check(std::memcmp(source.bytes, key.target.bytes, 4) == 0, "echo reply from a host other than the target");
        return;
    }
    const uint8_t* quoted = d + outer + 8;
    Check(length >= outer + 8 + 20, "error accepted without a whole quoted IPv4 header");
    const size_t inner = HeaderLength(quoted);
    Check(inner >= 20, "error accepted with a quoted header length below 20");
    Check(length >= outer + 8 + inner + 8, "error accepted without the quoted ICMP header");
    Check(SameField(quoted + inner + 4, identifier), "error quoting another identifier");
    Check(SameField(quoted + inner + 6, sequence), "error quoting another sequence");
    Check(std::memcmp(quoted + 16, key.target.bytes, 4) == 0, "error about a request to another destination");
}

// The same for ICMPv6: the message alone, errors quoting the IPv6 header of the request
// (perhaps behind the fragment header of a first fragment) and the echo request.
void CheckAccepted6(const uint8_t* d, size_t length, const NetAddress& source, const EchoKey& key, const ReplyMatch& m)
{
    Check(m.type == ICMP6_TYPE_ECHO_REPLY || m.type == ICMP6_TYPE_DEST_UNREACHABLE ||
              m.type == ICMP6_TYPE_PACKET_TOO_BIG || m.type == ICMP6_TYPE_TIME_EXCEEDED,
          "accepted an ICMPv6 type other than 129, 1, 2 or 3");
    Check(length >= 8, "accepted a message shorter than an ICMPv6 header");
    Check(m.type == d[0] && m.code == d[1], "reported type or code differs from the message's");
    Check(m.ttl == 0, "reported a hop limit from the message's bytes");
    if (m.type == ICMP6_TYPE_ECHO_REPLY) {
        Check(SameField(d + 4, key.identifier) && SameField(d + 6, key.sequence), "echo reply with other ids");
        Check(std::memcmp(source.bytes, key.target.bytes, 16) == 0, "echo reply from a host other than the target");
        return;
    }
    const uint8_t* quoted = d + 8;
    Check(length >= 8 + 40, "error accepted without a whole quoted IPv6 header");
    Check((quoted[0] >> 4) == 6, "error accepted quoting a header that is not IPv6");
    Check(std::memcmp(quoted + 24, key.target.bytes, 16) == 0, "error about a request to another destination");
    size_t at = 40;
    if (quoted[6] == 44) {
        Check(length >= 8 + at + 8, "error accepted without the whole fragment header");
        Check(((quoted[at + 2] << 8 | quoted[at + 3]) & 0xfff8) == 0, "error accepted quoting a later fragment");
        Check(quoted[at] == 58, "fragment of something other than ICMPv6");
        at += 8;
    } else {
        Check(quoted[6] == 58, "error accepted quoting something other than ICMPv6");
    }
    Check(length >= 8 + at + 8, "error accepted without the quoted ICMPv6 header");
    Check(quoted[at] == ICMP6_TYPE_ECHO_REQUEST, "error accepted quoting something other than an echo request");
    Check(SameField(quoted + at + 4, key.identifier) && SameField(quoted + at + 6, key.sequence),
          "error quoting other ids");
}

// A message with its own checksum stored in it sums to zero.
void CheckChecksum(const uint8_t* data, size_t size)
{
    if (size < 4 || size > RECEIVE_CAPACITY)
        return;
    std::vector<uint8_t> message(data, data + size);
    message[2] = message[3] = 0;
    const uint16_t sum = InternetChecksum(message.data(), int32_t(message.size()));
    std::memcpy(&message[2], &sum, sizeof sum);
    Check(InternetChecksum(message.data(), int32_t(message.size())) == 0, "stored checksum does not verify");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool ipv6 = (data[0] & 1) != 0;
    const size_t addressBytes = ipv6 ? 16 : 4;
    const size_t prefix = 1 + 4 + 2 * addressBytes;
    if (size < prefix)
        return 0;
    EchoKey key;
    NetAddress source;
    key.target.family = source.family = ipv6 ? FAMILY_IPV6 : FAMILY_IPV4;
    std::memcpy(&key.identifier, data + 1, 2);
    std::memcpy(&key.sequence, data + 3, 2);
    std::memcpy(key.target.bytes, data + 5, addressBytes);
    std::memcpy(source.bytes, data + 5 + addressBytes, addressBytes);
    const size_t length = size - prefix;
    if (length > RECEIVE_CAPACITY)
        return 0;
    // An exact-size heap copy, so that AddressSanitizer sees any read past `length`.
    std::vector<uint8_t> datagram(data + prefix, data + size);
    const uint8_t* d = datagram.empty() ? nullptr : datagram.data();
    const ReplyMatch m = MatchReply(d, length, source, key);
    if (m.accepted && ipv6)
        CheckAccepted6(d, length, source, key, m);
    else if (m.accepted)
        CheckAccepted(d, length, source, key, m);
    CheckChecksum(data + prefix, length);
    return 0;
}
