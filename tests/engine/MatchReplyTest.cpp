/*
 * Checks on crafted bytes alone how an answer is matched to an echo request. Request and its
 * variants make what was sent, FakeEngineIo turns that into an answer, small helpers cut or alter
 * it, and MatchReply judges it against an EchoKey and the source the socket reported. A Request
 * and a Key made with the defaults belong together, so a case differs only in what it states. IPv4
 * answers start with their IP header, and their ICMP checksum counts; ICMPv6 ones are the bare
 * message. Further tests cover building requests and reading the identifier out of an answer.
 */
#include "engine/IcmpWire.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// All four bytes differ, so swapped bytes or an identifier taken for a sequence cannot match by
// chance.
constexpr uint16_t ID = 0x1234;
constexpr uint16_t SEQ = 0xbeef;

const std::string TARGET = "198.18.0.2";

SentRequest Request(uint16_t id = ID, uint16_t seq = SEQ, const std::string& to = TARGET)
{
    SentRequest r;
    r.to = to;
    r.bytes.assign(8 + 32, PROBE_DATA_BYTE);
    r.bytes[0] = ICMP_TYPE_ECHO_REQUEST;
    r.bytes[1] = 0;
    std::memcpy(&r.bytes[4], &id, 2);
    std::memcpy(&r.bytes[6], &seq, 2);
    return r;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> d, size_t n)
{
    // resize would pad with zeros if n were larger, so n must not exceed the size. The checksum is
    // left as it was; Cut4 is the form that sums again.
    d.resize(n);
    return d;
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> d, size_t at, uint8_t value)
{
    // The position must lie inside the datagram. The old checksum stays, which is what the
    // wrong-checksum cases rely on.
    d[at] = value;
    return d;
}

// An IPv4 datagram changed by a test, its ICMP checksum summed again over what is left, so
// that the case tests what was changed and not the checksum.
std::vector<uint8_t> Resummed(std::vector<uint8_t> d)
{
    const size_t header = d.empty() ? 0 : size_t(d[0] & 0x0f) * 4;
    // Headers that are malformed or cut come back unsummed, so that nothing is written outside the
    // message: a first byte of 0x44 gives a length of 16, and 19 bytes cannot hold 20 + 4, where
    // the 4 reach to the end of the checksum field. With 0x65 the length is still 20, so the sum
    // is right and only the version is wrong.
    if (header >= 20 && d.size() >= header + 4)
        StoreIcmpChecksum(&d[header], d.size() - header);
    return d;
}

std::vector<uint8_t> Cut4(const std::vector<uint8_t>& d, size_t n)
{
    return Resummed(Cut(d, n));
}

std::vector<uint8_t> WithByte4(const std::vector<uint8_t>& d, size_t at, uint8_t value)
{
    return Resummed(WithByte(d, at, value));
}

// The datagram with another source in its IPv4 header, as a host other than the target sends it.
std::vector<uint8_t> FromHost(std::vector<uint8_t> d, const std::string& host)
{
    NetAddress a;
    FakeEngineIo::ParseAddress(host, a);
    // Bytes 12 to 15 hold the source address. The ICMP checksum does not cover the IP header, so
    // it need not be summed again.
    std::memcpy(&d[12], a.bytes, 4);
    return d;
}

// The source the socket reports: the datagram's own IPv4 source.
NetAddress SourceOf(const std::vector<uint8_t>& d)
{
    NetAddress a;
    if (d.size() >= 20)
        std::memcpy(a.bytes, &d[12], 4);
    return a;
}

// The key that fits Request(): same target, identifier and sequence. dontFragment and anySource
// keep their defaults, and the tests that need them set them.
EchoKey Key(const std::string& target = TARGET)
{
    EchoKey key;
    FakeEngineIo::ParseAddress(target, key.target);
    key.identifier = ID;
    key.sequence = SEQ;
    return key;
}

struct MatchCase {
    const char* name;
    std::vector<uint8_t> datagram;
    bool accepted;
    uint8_t type = 0, code = 0, ttl = 0;
};

TEST(MatchReply, AcceptsOnlyTheAnswerToThisRequest)
{
    const std::string router = "198.18.0.1";
    // This reply and the two errors below each have a TTL of their own, so a fixed or misplaced
    // value would show in the table.
    const std::vector<uint8_t> reply = FakeEngineIo::EchoReply(Request(), 57);
    const std::vector<uint8_t> unreachable = FakeEngineIo::IcmpError(Request(), 3, 1, router, 250);
    const std::vector<uint8_t> expired = FakeEngineIo::IcmpError(Request(), 11, 0, router, 249);
    // In a plain reply the sequence ends at 20 + 8 = 28, so 28 bytes suffice and 27 do not. In an
    // error the quoted ids end at 20 + 8 + 20 + 8 = 56, so 56 suffice and 55 do not. An error may
    // come from a router, but its quote must name our target; an echo reply must come from the
    // target itself. The longest header is 20 + 40 = 60 bytes, the most that 15 words allow.
    const MatchCase cases[] = {
        {"echo reply", reply, true, 0, 0, 57},
        {"echo reply, header with options", FakeEngineIo::EchoReply(Request(), 60, 20), true, 0, 0, 60},
        {"echo reply, longest header", FakeEngineIo::EchoReply(Request(), 61, 40), true, 0, 0, 61},
        {"echo reply of another run", FakeEngineIo::EchoReply(Request(0x4321)), false},
        {"echo reply with our ids from another host", FromHost(reply, "198.18.0.77"), false},
        {"echo reply from the router", FromHost(reply, router), false},
        {"unreachable quoting our ids sent elsewhere",
         FakeEngineIo::IcmpError(Request(ID, SEQ, "198.18.0.9"), 3, 1, router), false},
        {"time exceeded quoting our ids sent elsewhere",
         FakeEngineIo::IcmpError(Request(ID, SEQ, "198.18.0.9"), 11, 0, router), false},
        {"unreachable from the target itself", FakeEngineIo::IcmpError(Request(), 3, 3, TARGET), true, 3, 3, 255},
        {"echo reply to an earlier request", FakeEngineIo::EchoReply(Request(ID, SEQ - 1)), false},
        {"our own request looped back", FakeEngineIo::LoopedRequest(Request()), false},
        {"unreachable quoting it", unreachable, true, 3, 1, 250},
        {"time exceeded quoting it", expired, true, 11, 0, 249},
        {"time exceeded, code 1", FakeEngineIo::IcmpError(Request(), 11, 1, router), true, 11, 1, 255},
        {"time exceeded quoting another process", FakeEngineIo::IcmpError(Request(0x4321), 11, 0, router), false},
        {"unreachable quoting an earlier request", FakeEngineIo::IcmpError(Request(ID, SEQ + 1), 3, 3, router), false},
        // Outer header 20, error header 8, quoted header 20: protocol at 37, quoted type at 48.
        {"unreachable quoting a UDP datagram", WithByte4(unreachable, 37, 17), false},
        {"unreachable quoting an echo reply", WithByte4(unreachable, 48, 0), false},
        {"redirect quoting it", WithByte4(unreachable, 20, 5), false},
        {"other type with matching bytes", WithByte4(reply, 20, 13), false},
        {"not IPv4", WithByte4(reply, 0, 0x65), false},
        {"header length below 20", WithByte4(reply, 0, 0x44), false},
        {"header length beyond the datagram", Cut4(WithByte4(reply, 0, 0x4f), 40), false},
        {"empty", {}, false},
        {"shorter than an IPv4 header", Cut4(reply, 19), false},
        {"echo reply without its sequence", Cut4(reply, 27), false},
        {"echo reply, exactly the headers", Cut4(reply, 28), true, 0, 0, 57},
        {"error without the quoted header", Cut4(unreachable, 40), false},
        {"error without the quoted ids", Cut4(unreachable, 55), false},
        {"error with just the quoted ids", Cut4(unreachable, 56), true, 3, 1, 250},
        // The kernel verifies the ICMP checksum only for its datagram socket: a raw socket
        // hands a damaged or forged message on, and the matcher drops it.
        {"echo reply with a wrong checksum", WithByte(reply, 22, reply[22] ^ 0x01), false},
        {"echo reply with its data changed", WithByte(reply, 40, 0x46), false},
        {"unreachable with a wrong checksum", WithByte(unreachable, 23, unreachable[23] ^ 0x80), false},
        // No router answers "fragmentation needed" for a request that may be fragmented.
        {"fragmentation needed without Don't Fragment", FakeEngineIo::IcmpError(Request(), 3, 4, router), false},
    };
    for (const MatchCase& c : cases) {
        // An exactly sized copy, so that a read past the end is a read past the buffer.
        const std::vector<uint8_t> exact = c.datagram;
        const ReplyMatch m = MatchReply(exact.data(), exact.size(), SourceOf(c.datagram), Key());
        EXPECT_EQ(m.accepted, c.accepted) << c.name;
        // After a wrong refusal the other fields mean nothing, so only the check above reports it.
        if (c.accepted && m.accepted) {
            EXPECT_EQ(m.type, c.type) << c.name;
            EXPECT_EQ(m.code, c.code) << c.name;
            EXPECT_EQ(m.ttl, c.ttl) << c.name;
        }
    }
}

TEST(MatchReply, NeverReadsPastTheBytesReceived)
{
    // The whole answer is in the buffer, but only part of it was received this time.
    const std::vector<uint8_t> reply = FakeEngineIo::EchoReply(Request());
    const std::vector<uint8_t> expired = FakeEngineIo::IcmpError(Request(), 11, 0, "198.18.0.1");
    const NetAddress target = Key().target, router = SourceOf(expired);
    EXPECT_TRUE(MatchReply(reply.data(), reply.size(), target, Key()).accepted);
    // The sequence is at 26 and 27: in the buffer, but past the 26 bytes received. In the error
    // below, the quoted ids start at 52, just where the length given ends.
    EXPECT_FALSE(MatchReply(reply.data(), 26, target, Key()).accepted);
    EXPECT_TRUE(MatchReply(expired.data(), expired.size(), router, Key()).accepted);
    EXPECT_FALSE(MatchReply(expired.data(), 52, router, Key()).accepted);
    // A quoted header with options moves the quoted ids along; read there, not at 52.
    std::vector<uint8_t> withOptions = expired;
    // 6 words, 24 bytes, for the quoted header at 28. The 4 option bytes go in at 28 + 20 = 48,
    // which moves the ids from 52..55 to 56..59; a length of 59 therefore lacks the last byte of
    // the sequence.
    withOptions[28] = 0x46;
    withOptions.insert(withOptions.begin() + 48, {1, 1, 1, 1});
    // The error's checksum covers the quote too; without this the matcher would refuse the
    // datagram for its sum and the offsets would go untested.
    withOptions = Resummed(withOptions);
    EXPECT_TRUE(MatchReply(withOptions.data(), withOptions.size(), router, Key()).accepted);
    EXPECT_FALSE(MatchReply(withOptions.data(), 59, router, Key()).accepted);
}

TEST(MatchReply, FragmentationNeededAnswersOnlyARequestWithDontFragment)
{
    const std::vector<uint8_t> needed = FakeEngineIo::IcmpError(Request(), 3, 4, "198.18.0.1");
    EchoKey key = Key();
    key.dontFragment = true;
    const ReplyMatch m = MatchReply(needed.data(), needed.size(), SourceOf(needed), key);
    EXPECT_TRUE(m.accepted);
    EXPECT_EQ(m.code, 4);
    // The bytes and the source are those accepted above; only this flag differs, so it alone
    // decides.
    key.dontFragment = false;
    EXPECT_FALSE(MatchReply(needed.data(), needed.size(), SourceOf(needed), key).accepted);
    // Other errors answer either kind of request.
    const std::vector<uint8_t> port = FakeEngineIo::IcmpError(Request(), 3, 3, "198.18.0.1");
    EXPECT_TRUE(MatchReply(port.data(), port.size(), SourceOf(port), key).accepted);
}

TEST(MatchReply, TheSocketsSourceDecidesWhoAnswered)
{
    // The socket's view of the sender counts, whatever the header claims.
    const std::vector<uint8_t> reply = FakeEngineIo::EchoReply(Request());
    NetAddress other;
    FakeEngineIo::ParseAddress("198.18.0.77", other);
    // The header still names the target, so a matcher that took the source from there would accept
    // this.
    EXPECT_FALSE(MatchReply(reply.data(), reply.size(), other, Key()).accepted);
    EXPECT_FALSE(MatchReply(reply.data(), reply.size(), Key().target, Key("198.18.0.3")).accepted)
        << "a reply from the target of another run";
}

// --- ICMPv6: the message alone, as its sockets hand it ---

const std::string TARGET6 = "2001:db8:1::2";
const std::string ROUTER6 = "2001:db8::1";

NetAddress Address6(const std::string& text)
{
    NetAddress a;
    // A mistyped address is reported here, instead of a default address being compared unnoticed.
    EXPECT_TRUE(FakeEngineIo::ParseAddress(text, a)) << text;
    return a;
}

SentRequest Request6(uint16_t id = ID, uint16_t seq = SEQ, const std::string& to = TARGET6)
{
    SentRequest r = Request(id, seq, to);
    r.bytes[0] = ICMP6_TYPE_ECHO_REQUEST;
    r.family = FAMILY_IPV6;
    return r;
}

EchoKey Key6(const std::string& target = TARGET6)
{
    EchoKey key;
    key.target = Address6(target);
    key.identifier = ID;
    key.sequence = SEQ;
    return key;
}

TEST(MatchReply, Icmp6AcceptsOnlyTheAnswerToThisRequest)
{
    const std::vector<uint8_t> reply = FakeEngineIo::Echo6Reply(Request6());
    const std::vector<uint8_t> unreachable = FakeEngineIo::Icmp6Error(Request6(), 1, 0);
    const std::vector<uint8_t> tooBig = FakeEngineIo::Icmp6Error(Request6(), 2, 0, 1280);
    const std::vector<uint8_t> fragmentExpired = FakeEngineIo::Icmp6Error(Request6(), 3, 1, 0, true);
    // Offsets count from the ICMPv6 header: a reply needs 8 bytes, an error 8 + 40 + 8 = 56, and
    // one quoting a fragment header 64, so 63 are refused. Byte 51 set to 0xb8 gives a fragment
    // offset of 0xb8 >> 3 = 23 units of 8 bytes, 184 bytes in: what follows is data, not an ICMPv6
    // header with ids. Changes are not summed again, as the matcher leaves this checksum to the
    // kernel.
    const struct {
        const char* name;
        std::vector<uint8_t> message;
        std::string source;
        bool accepted;
        uint8_t type = 0, code = 0;
    } cases[] = {
        {"echo reply", reply, TARGET6, true, 129, 0},
        {"echo reply from another host", reply, "2001:db8:1::3", false},
        {"echo reply from the router", reply, ROUTER6, false},
        {"echo reply of another run", FakeEngineIo::Echo6Reply(Request6(0x4321)), TARGET6, false},
        {"echo reply to an earlier request", FakeEngineIo::Echo6Reply(Request6(ID, SEQ - 1)), TARGET6, false},
        {"our own request looped back", Request6().bytes, TARGET6, false},
        {"an IPv4 echo reply's type", WithByte(reply, 0, 0), TARGET6, false},
        {"unreachable quoting it", unreachable, ROUTER6, true, 1, 0},
        {"unreachable from the target itself", FakeEngineIo::Icmp6Error(Request6(), 1, 4), TARGET6, true, 1, 4},
        {"packet too big quoting it", tooBig, ROUTER6, true, 2, 0},
        {"time exceeded quoting it", FakeEngineIo::Icmp6Error(Request6(), 3, 0), ROUTER6, true, 3, 0},
        {"reassembly time exceeded, first fragment quoted", fragmentExpired, TARGET6, true, 3, 1},
        // Error header 8, quoted IPv6 header 40, fragment header 8: its offset at 50 and 51.
        {"a later fragment quoted", WithByte(fragmentExpired, 51, 0xb8), TARGET6, false},
        {"time exceeded quoting another process", FakeEngineIo::Icmp6Error(Request6(0x4321), 3, 0), ROUTER6, false},
        {"unreachable quoting our ids sent elsewhere",
         FakeEngineIo::Icmp6Error(Request6(ID, SEQ, "2001:db8:1::9"), 1, 0), ROUTER6, false},
        // Quoted next header at 14, quoted destination 32..47, quoted type at 48.
        {"unreachable quoting a UDP datagram", WithByte(unreachable, 14, 17), ROUTER6, false},
        {"unreachable quoting an echo reply", WithByte(unreachable, 48, 129), ROUTER6, false},
        {"quoted header not IPv6", WithByte(unreachable, 8, 0x45), ROUTER6, false},
        {"redirect (137) quoting it", WithByte(unreachable, 0, 137), ROUTER6, false},
        {"parameter problem (4) quoting it", WithByte(unreachable, 0, 4), ROUTER6, false},
        {"empty", {}, TARGET6, false},
        {"echo reply without its sequence", Cut(reply, 7), TARGET6, false},
        {"echo reply, just the header", Cut(reply, 8), TARGET6, true, 129, 0},
        {"error without the whole quoted header", Cut(unreachable, 47), ROUTER6, false},
        {"error without the quoted ids", Cut(unreachable, 55), ROUTER6, false},
        {"error with just the quoted ids", Cut(unreachable, 56), ROUTER6, true, 1, 0},
        {"fragment quoted without the ids", Cut(fragmentExpired, 63), TARGET6, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> exact = c.message;
        const ReplyMatch m = MatchReply(exact.data(), exact.size(), Address6(c.source), Key6());
        EXPECT_EQ(m.accepted, c.accepted) << c.name;
        if (c.accepted && m.accepted) {
            EXPECT_EQ(m.type, c.type) << c.name;
            EXPECT_EQ(m.code, c.code) << c.name;
            EXPECT_EQ(m.ttl, 0) << c.name << ": the hop limit comes from the socket, not the bytes";
        }
    }
}

TEST(MatchReply, FamiliesNeverAnswerEachOther)
{
    // An IPv4 datagram against an IPv6 request and the other way round.
    const std::vector<uint8_t> reply4 = FakeEngineIo::EchoReply(Request());
    const std::vector<uint8_t> reply6 = FakeEngineIo::Echo6Reply(Request6());
    EXPECT_FALSE(MatchReply(reply4.data(), reply4.size(), Key().target, Key6()).accepted);
    EXPECT_FALSE(MatchReply(reply6.data(), reply6.size(), Address6(TARGET6), Key()).accepted);
    // A link-local target answers only from its own interface.
    NetAddress scoped = Address6("fe80::1");
    scoped.scope = 2;
    EchoKey key = Key6("fe80::1");
    key.target.scope = 2;
    const std::vector<uint8_t> linkReply = FakeEngineIo::Echo6Reply(Request6(ID, SEQ, "fe80::1"));
    EXPECT_TRUE(MatchReply(linkReply.data(), linkReply.size(), scoped, key).accepted);
    // Address bytes, message and ids stay the same; only the interface differs, so the comparison
    // of addresses must include the scope.
    scoped.scope = 3;
    EXPECT_FALSE(MatchReply(linkReply.data(), linkReply.size(), scoped, key).accepted);
}

TEST(BuildEchoRequest, Icmp6RequestLeavesTheChecksumToTheKernel)
{
    // Starts as 0xff so that a byte left unwritten shows: the checksum must be written as 0, not
    // just skipped.
    std::vector<uint8_t> m(8 + 5, 0xff);
    BuildEcho6Request(m.data(), m.size(), 0xa1b2, 0xc3d4);
    uint16_t id, seq;
    std::memcpy(&id, &m[4], 2);
    std::memcpy(&seq, &m[6], 2);
    EXPECT_EQ(m[0], 128);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], 0);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(id, 0xa1b2);
    EXPECT_EQ(seq, 0xc3d4);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 8, m.end()), std::vector<uint8_t>(5, 0x45));
}

TEST(BuildEchoRequest, LaysOutTheRequestWithItsChecksum)
{
    // 13 bytes, an odd length, so the last byte has no partner and must be summed as if a zero
    // followed.
    std::vector<uint8_t> m(8 + 5);
    BuildEchoRequest(m.data(), m.size(), 0xa1b2, 0xc3d4);
    uint16_t id, seq;
    std::memcpy(&id, &m[4], 2);
    std::memcpy(&seq, &m[6], 2);
    EXPECT_EQ(m[0], 8);
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(id, 0xa1b2) << "machine order";
    EXPECT_EQ(seq, 0xc3d4);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 8, m.end()), std::vector<uint8_t>(5, 0x45));
    // A sum over a message that contains its own right checksum comes out as 0, so no expected
    // checksum has to be written down here.
    EXPECT_EQ(InternetChecksum(m.data(), int32_t(m.size())), 0);
}

}  // namespace

namespace {

TEST(MatchReply, AGroupOrBroadcastTargetIsAnsweredFromAnySource)
{
    const std::vector<uint8_t> reply = FakeEngineIo::EchoReply(Request(ID, SEQ, "224.0.0.1"), 64);
    // The fake answers from the address the request went to, here the group; a real member answers
    // from its own, which FromHost puts in.
    const std::vector<uint8_t> fromRouter = FromHost(reply, "198.18.0.1");
    const struct {
        const char* name;
        std::vector<uint8_t> datagram;
        bool anySource;
        bool accepted;
    } cases[] = {
        {"a member's reply, group target", fromRouter, true, true},
        {"the same reply, unicast target", fromRouter, false, false},
        {"a member's reply of another run",
         FromHost(FakeEngineIo::EchoReply(Request(ID + 1, SEQ, "224.0.0.1")), "198.18.0.1"), true, false},
        {"a member's reply to another request",
         FromHost(FakeEngineIo::EchoReply(Request(ID, SEQ + 1, "224.0.0.1")), "198.18.0.1"), true, false},
    };
    for (const auto& c : cases) {
        EchoKey key = Key("224.0.0.1");
        // The flag lifts only the source check: the last two cases have it set and are still
        // refused, one for ID + 1 and one for SEQ + 1.
        key.anySource = c.anySource;
        EXPECT_EQ(MatchReply(c.datagram.data(), c.datagram.size(), SourceOf(c.datagram), key).accepted, c.accepted)
            << c.name;
    }
    // IPv6: ff02::1 answered by a router's own address.
    NetAddress group, router;
    ASSERT_TRUE(FakeEngineIo::ParseAddress("ff02::1", group));
    ASSERT_TRUE(FakeEngineIo::ParseAddress("2001:db8::1", router));
    SentRequest request6 = Request(ID, SEQ, "ff02::1");
    request6.bytes[0] = ICMP6_TYPE_ECHO_REQUEST;
    const std::vector<uint8_t> reply6 = FakeEngineIo::Echo6Reply(request6);
    for (const bool anySource : {true, false}) {
        EchoKey key;
        key.target = group;
        key.identifier = ID;
        key.sequence = SEQ;
        key.anySource = anySource;
        EXPECT_EQ(MatchReply(reply6.data(), reply6.size(), router, key).accepted, anySource);
    }
}

TEST(AnsweredIdentifier, NamesTheRequestADatagramAnswers)
{
    // Unlike ID, which the other tests use: the function gets no key and must read this value from
    // the bytes, at 24 in the IPv4 reply and at 52 in the quote of the IPv4 error.
    const uint16_t other = 0x4321;
    const std::vector<uint8_t> reply = FakeEngineIo::EchoReply(Request(other), 57);
    const std::vector<uint8_t> expired = FakeEngineIo::IcmpError(Request(other), 11, 0, "198.18.0.1");
    const std::vector<uint8_t> looped = FakeEngineIo::LoopedRequest(Request(other));
    SentRequest request6 = Request(other, SEQ, "2001:db8::2");
    request6.bytes[0] = ICMP6_TYPE_ECHO_REQUEST;
    const std::vector<uint8_t> reply6 = FakeEngineIo::Echo6Reply(request6);
    const std::vector<uint8_t> tooBig6 = FakeEngineIo::Icmp6Error(request6, ICMP6_TYPE_PACKET_TOO_BIG, 0, 1280);
    const std::vector<uint8_t> fragment6 = FakeEngineIo::Icmp6Error(request6, ICMP6_TYPE_TIME_EXCEEDED, 1, 0, true);
    // For ICMPv6 the identifier is at 4 in a reply, at 8 + 40 + 4 = 52 in a quote and at 60 behind
    // a fragment header. The last case cuts the reply to 6 bytes: the identifier at 4 and 5 is
    // still there, but the header is not whole, so nothing may be reported.
    const struct {
        const char* name;
        std::vector<uint8_t> datagram;
        bool ipv4;
        bool found;
    } cases[] = {
        {"echo reply", reply, true, true},
        {"time exceeded quoting the request", expired, true, true},
        {"our own request looped", looped, true, false},
        {"cut inside the quote", Cut4(expired, expired.size() - 6), true, false},
        {"echo reply with a wrong checksum", WithByte(reply, 22, reply[22] ^ 0x10), true, false},
        {"cut header", Cut(reply, 10), true, false},
        {"ICMPv6 echo reply", reply6, false, true},
        {"ICMPv6 packet too big", tooBig6, false, true},
        {"ICMPv6 error quoting a first fragment", fragment6, false, true},
        {"ICMPv6 cut", Cut(reply6, 6), false, false},
    };
    for (const auto& c : cases) {
        // Set afresh for each case, so a value left from the case before cannot pass for a result.
        // After a refusal it is not looked at.
        uint16_t identifier = 0;
        EXPECT_EQ(AnsweredIdentifier(c.datagram.data(), c.datagram.size(), c.ipv4, identifier), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(identifier, other) << c.name;
        }
    }
}

}  // namespace
