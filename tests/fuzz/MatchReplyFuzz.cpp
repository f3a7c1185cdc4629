// Feeds arbitrary datagrams to the reply matcher. An input is the identifier and the
// sequence the request carried (as stored, 4 bytes), the request's IPv4 target and the
// datagram's source (4 bytes each, network order), then the datagram, starting with its
// IPv4 header. The matcher must never read past what was received, and whatever it
// accepts must really be the answer to that request: from the target, or an error about
// a request sent to the target.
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

size_t HeaderLength(const uint8_t* ip) { return size_t(ip[0] & 0x0F) * 4; }

bool SameField(const uint8_t* at, uint16_t value) { return std::memcmp(at, &value, sizeof value) == 0; }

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
    constexpr size_t PREFIX = 12;
    if (size < PREFIX)
        return 0;
    EchoKey key;
    std::memcpy(&key.identifier, data, 2);
    std::memcpy(&key.sequence, data + 2, 2);
    std::memcpy(key.target.bytes, data + 4, 4);
    NetAddress source;
    std::memcpy(source.bytes, data + 8, 4);
    const size_t length = size - PREFIX;
    if (length > RECEIVE_CAPACITY)
        return 0;
    // An exact-size heap copy, so that AddressSanitizer sees any read past `length`.
    std::vector<uint8_t> datagram(data + PREFIX, data + size);
    const uint8_t* d = datagram.empty() ? nullptr : datagram.data();
    const ReplyMatch m = MatchReply(d, length, source, key);
    if (m.accepted)
        CheckAccepted(d, length, source, key, m);
    CheckChecksum(data + PREFIX, length);
    return 0;
}
