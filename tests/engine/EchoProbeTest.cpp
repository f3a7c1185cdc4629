/*
 * Drives an echo probe through a fake network and checks the bytes it sends, the answers it
 * accepts, its timing, its statistics and the errors it leaves behind. The usual path is to create
 * a probe on an io and a stop signal, aim it, script the fake with peers or a send hook, send,
 * then read the probe's fields. Time is the fake's own clock, so waits can be checked to the exact
 * millisecond. The fixture's io, stop signal and resolved target are shared by the helpers, while
 * tests that need special failures or receive behaviour build their own fake. The last test covers
 * name lookup and needs no probe.
 */
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#endif

#include <cerrno>
#include <cstring>

namespace {

const std::string TARGET = "198.18.0.2";
const std::string ROUTER = "198.18.0.1";

// Reads two bytes in machine order, matching how the probe stores its identifier and sequence. The
// caller must make sure that at + 1 is still inside the vector.
uint16_t Word(const std::vector<uint8_t>& bytes, size_t at)
{
    // Copying avoids a misaligned or wrongly typed read through a cast pointer.
    uint16_t value;
    std::memcpy(&value, &bytes[at], 2);
    return value;
}

// A probe aimed at TARGET on a fake network.
class EchoProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetStopSignal(stop);
        io.AddHost("target", {TARGET});
        const ResolveResult resolved = io.Resolve("target", FAMILY_IPV4);
        // A fatal failure here makes the framework skip the test body, so no test runs with an
        // unset target.
        ASSERT_EQ(resolved.addresses.size(), 1u);
        target = resolved.addresses[0];
    }

    // The send call takes just the probe, so the io and stop signal given at creation stay in use
    // afterwards. Both must outlive the probe, which holds here because they belong to the fixture
    // and the probe is local to a test.
    EchoProbePtr Aim(int32_t dataSize = 32, uint32_t timeout = 1000, bool dontFragment = false)
    {
        EchoProbePtr probe = CreateEchoProbe(io, stop);
        SetProbeTarget(*probe, target, TARGET, 128, dataSize, timeout, dontFragment);
        return probe;
    }

    // The tick counter starts at 5000 while Now() starts at 0. The two differ on purpose in the
    // checks below: sequences are compared with 5000 plus the send time, and waits with Now()
    // alone.
    FakeEngineIo io{5000};
    StopSignal stop;
    NetAddress target;
};

TEST_F(EchoProbeTest, SendsAnEchoRequestOfTheDataSize)
{
    // No peer is registered, so each pass times out after 1001 ms and the next request is built
    // later. The four requests leave at 0, 1001, 2002 and 3003, giving sequences 5000, 6001, 7002
    // and 8003.
    for (const int32_t size : {0, 1, 32, 65500}) {
        EchoProbePtr probe = Aim(size);
        SendEchoAndWait(*probe);
        const SentRequest request = io.Sent().back();
        const std::vector<uint8_t>& m = request.bytes;
        // Fatal because the reads below index into the message. The 8 extra bytes are the ICMP
        // header, so a data size of 0 still gives a full 8-byte request.
        ASSERT_EQ(m.size(), size_t(size) + 8);
        EXPECT_EQ(request.to, TARGET);
        EXPECT_EQ(m[0], 8);
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(Word(m, 4), io.identifier) << "identifier in machine order";
        EXPECT_EQ(Word(m, 6), uint16_t(5000 + request.at)) << "sequence: the tick when it was built";
        // Summing a message that already holds its own checksum gives 0, so this verifies the
        // stored value without knowing where it came from.
        EXPECT_EQ(InternetChecksum(m.data(), int32_t(m.size())), 0) << "checksum";
        for (size_t i = 8; i < m.size(); ++i)
            ASSERT_EQ(m[i], 0x45) << i;
    }
}

// Every request starts from a wholly cleared receive buffer, though only what datagrams
// reached is cleared: after a long reply and a short one, nothing of the long one is left.
TEST_F(EchoProbeTest, EachRequestStartsFromAClearedReceiveBuffer)
{
    // The first two peer values are the reply delay in milliseconds and the reply's TTL.
    io.AddPeer(TARGET, {1, 64, false, 0});
    EchoProbePtr probe = Aim(4000);
    // Scans to the full capacity and not just to the reply's length, so leftovers anywhere in the
    // tail are found.
    const auto zeroFrom = [&](size_t from) {
        for (size_t i = from; i < PROBE_RECEIVE_CAPACITY; ++i)
            if (probe->receiveBuffer[i] != 0)
                return false;
        return true;
    };
    EXPECT_TRUE(zeroFrom(0)) << "a new probe's buffer";
    ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    // The buffer holds the IPv4 header too: 20 bytes of it, 8 of ICMP header, then data bytes 0 to
    // 3999, which puts the last one at index 4027. Without this check the final one could pass on
    // a buffer that was never filled.
    EXPECT_NE(probe->receiveBuffer[20 + 8 + 3999], 0) << "the long reply's last data byte";
    // The same probe is aimed again, since a new one would start with a new buffer and prove
    // nothing.
    SetProbeTarget(*probe, target, TARGET, 128, 16, 1000, false);
    ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    // The short reply ends at 20 + 8 + 16 = 44, so everything from index 44 on must be zero again.
    EXPECT_TRUE(zeroFrom(20 + 8 + 16)) << "the long reply's bytes after the short one's";
}

TEST_F(EchoProbeTest, AimingSetsTtlAndDontFragmentEitherWayAndClearsStatistics)
{
    EchoProbePtr probe = Aim();
    io.AddPeer(TARGET, {});
    SendEchoAndWait(*probe);
    ASSERT_EQ(probe->statistics.received, 1);
    SetProbeTarget(*probe, target, TARGET, 7, 32, 1000, true);
    EXPECT_EQ(probe->statistics.sent, 0);
    // -1 means that no round trip has been measured yet. It can't be 0, because 0 ms is a valid
    // minimum.
    EXPECT_EQ(probe->statistics.rttMin, -1);
    // The comparison covers order as well as values. The filter is set once at creation, then each
    // aiming writes both the hop limit and the fragment option. The explicit 0 matters: a probe
    // aimed again without the flag would otherwise keep the earlier setting.
    const std::vector<std::pair<int, int>> expected = {{OPTION_ICMP_FILTER, ICMP_ANSWER_TYPES},
                                                       {OPTION_HOP_LIMIT, 128},
                                                       {OPTION_DONT_FRAGMENT, 0},
                                                       {OPTION_HOP_LIMIT, 7},
                                                       {OPTION_DONT_FRAGMENT, 1}};
    EXPECT_EQ(io.Options(), expected);
}

TEST_F(EchoProbeTest, AcceptsTheReplyAfterOurOwnLoopedRequest)
{
    // With the third value true, the probe first receives its own request, as happens when a
    // host's sockets see looped traffic. It must skip that and go on waiting for the reply at 25
    // ms.
    io.AddPeer(TARGET, {25, 57, true, 0});
    EchoProbePtr probe = Aim();
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(probe->status, PROBE_NONE);
    EXPECT_EQ(probe->roundTripTime, 25);
    EXPECT_EQ(probe->replyTtl, 57);
    EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
    EXPECT_TRUE(SameAddress(probe->replySource, target));
    EXPECT_EQ(probe->replySource.text, TARGET);
    EXPECT_EQ(probe->statistics.received, 1);
}

TEST_F(EchoProbeTest, SpoofedRepliesAndErrorsAboutOtherDestinationsAreIgnored)
{
    // Another host answers at once with our identifier and sequence, and a router sends an
    // unreachable that quotes our ids but a request to another destination; the target is silent.
    io.onSend = [](FakeEngineIo& net, const SentRequest& request) {
        std::vector<uint8_t> spoofed = FakeEngineIo::EchoReply(request);
        NetAddress other;
        FakeEngineIo::ParseAddress("198.18.0.77", other);
        // Bytes 12 to 15 of an IPv4 header are the source address. Changing just these leaves the
        // identifier and sequence matching, so the source is the one thing that can rule the reply
        // out.
        std::memcpy(&spoofed[12], other.bytes, 4);
        net.Deliver(1, spoofed, "198.18.0.77");
        // The copy keeps the request's ids and changes the destination alone, so the quoted
        // request differs from ours in nothing but where it was going.
        SentRequest elsewhere = request;
        elsewhere.to = "198.18.0.9";
        net.Deliver(2, FakeEngineIo::IcmpError(elsewhere, 3, 1, ROUTER), ROUTER);
    };
    // The timeout of 100 ms lies well after both deliveries at 1 and 2 ms, so the loss comes from
    // rejecting them and not from their being late.
    EchoProbePtr probe = Aim(32, 100);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_TIMED_OUT);
    EXPECT_EQ(probe->statistics.received, 0);
    EXPECT_EQ(probe->statistics.lost, 1);
}

TEST_F(EchoProbeTest, EachProbeDrawsItsIdentifierFromTheIo)
{
    // Must be set before the probe is created, because the identifier is drawn at that point.
    io.identifier = 0x9a5c;
    EchoProbePtr probe = Aim();
    SendEchoAndWait(*probe);
    EXPECT_EQ(Word(io.Sent().back().bytes, 4), 0x9a5c);
}

TEST_F(EchoProbeTest, MeasuresTheRoundTripInMicroseconds)
{
    io.AddPeer(TARGET, {37, 64, false, 0});
    EchoProbePtr probe = Aim();
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(probe->roundTripMicros, 37000);
}

TEST_F(EchoProbeTest, APrivateStopSignalStopsOnlyItsOwnProbe)
{
    // Declared before the probe so that it is destroyed after it.
    StopSignal own;
    EchoProbePtr probe = CreateEchoProbe(io, own);
    SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, false);
    SetStopSignal(own);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_CANCELLED);
    EXPECT_FALSE(IsStopRequested(stop)) << "the fixture's signal is untouched";
    // Once its signal is reset, the cancelled probe can send again without being created or aimed
    // anew.
    ResetStopSignal(own);
    io.AddPeer(TARGET, {});
    SetStopSignal(stop);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "the fixture's signal does not reach it";
    ResetStopSignal(stop);
}

TEST_F(EchoProbeTest, TimesOutOnlyWhenMoreThanTheTimeoutHasPassed)
{
    // The limit is strict: a wait ends on the first millisecond beyond the timeout. Timeouts of 0,
    // 1 and 1000 therefore take 1, 2 and 1001 ms.
    for (const uint32_t timeout : {0u, 1u, 1000u}) {
        EchoProbePtr probe = Aim(32, timeout);
        const uint64_t start = io.Now();
        // The fake is shared by the passes, so time and wait calls are compared as differences.
        const int waits = io.WaitCalls();
        EXPECT_EQ(SendEchoAndWait(*probe), RESULT_TIMED_OUT) << timeout;
        EXPECT_EQ(probe->status, PROBE_TIMED_OUT);
        EXPECT_EQ(io.Now() - start, uint64_t(timeout) + 1) << timeout;
        EXPECT_EQ(io.WaitCalls() - waits, 1) << "one blocking wait, not polling passes";
        EXPECT_EQ(probe->statistics.sent, 1);
        EXPECT_EQ(probe->statistics.lost, 1);
        EXPECT_EQ(probe->statistics.received, 0);
    }
}

TEST_F(EchoProbeTest, AnAnswerAtExactlyTheTimeoutIsStillAccepted)
{
    io.AddPeer(TARGET, {1000, 64, false, 0});
    EchoProbePtr probe = Aim(32, 1000);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(probe->roundTripTime, 1000);
    // Registering the same address again replaces its earlier behaviour. The reply now comes at
    // 1005 ms, after the wait has ended at 1001.
    io.AddPeer(TARGET, {1005, 64, false, 0});
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_TIMED_OUT);
}

TEST_F(EchoProbeTest, DroppedDatagramsDoNotHoldOffTheTimeoutOrTheStop)
{
    // Replies of another process keep arriving, one every millisecond.
    io.onSend = [](FakeEngineIo& net, const SentRequest& request) {
        SentRequest foreign = request;
        // Flipping one identifier byte is enough to make the reply belong to someone else.
        foreign.bytes[4] ^= 0xff;
        // The stream runs far past the 100 ms limit, so a probe that restarted its wait on each
        // dropped datagram would still be waiting at 3000.
        for (uint32_t t = 0; t <= 3000; ++t)
            net.Deliver(t, FakeEngineIo::EchoReply(foreign), request.to);
    };
    EchoProbePtr probe = Aim(32, 100);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_TIMED_OUT);
    EXPECT_EQ(io.Now(), 101u);

    EchoProbePtr second = Aim(32, 5000);
    // The first exchange ended at 101, so the stop falls at 151, long before the second probe's
    // own limit of 5000 ms.
    io.StopAt(io.Now() + 50);
    EXPECT_EQ(SendEchoAndWait(*second), RESULT_CANCELLED);
    EXPECT_EQ(io.Now(), 151u);
}

TEST_F(EchoProbeTest, ErrorAnswersQuotingTheRequestAreCountedReplies)
{
    struct {
        // Type 3 is destination unreachable and type 11 is time exceeded. Code 7 has no standard
        // meaning for type 11, which shows that the code is passed on as received.
        uint8_t type, code;
        uint32_t delay;
    } cases[] = {{3, 1, 12}, {11, 0, 3}, {11, 1, 0}, {11, 7, 9}};
    EchoProbePtr probe = Aim();
    for (const auto& c : cases) {
        // The hook refers to the current case, so it is set anew in each pass before sending.
        io.onSend = [&](FakeEngineIo& net, const SentRequest& request) {
            net.Deliver(c.delay, FakeEngineIo::IcmpError(request, c.type, c.code, ROUTER, 200), ROUTER);
        };
        EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
        EXPECT_EQ(probe->replyType, c.type);
        EXPECT_EQ(probe->replyCode, c.code);
        EXPECT_EQ(probe->replyTtl, 200);
        EXPECT_EQ(probe->roundTripTime, int32_t(c.delay));
    }
    const PingStatistics& s = probe->statistics;
    EXPECT_EQ(s.sent, 4);
    EXPECT_EQ(s.received, 4);
    EXPECT_EQ(s.lost, 0);
    // One probe serves the four cases, so the figures add up: 12 + 3 + 0 + 9 = 24, with 12 the
    // largest and 0 the smallest.
    EXPECT_EQ(s.rttSum, 24);
    EXPECT_EQ(s.rttMax, 12);
    EXPECT_EQ(s.rttMin, 0);
}

TEST_F(EchoProbeTest, StatisticsOfRepliesAndLosses)
{
    EchoProbePtr probe = Aim(32, 100);
    // A delay of -1 makes the peer stay silent, so that request is lost. The replies give a sum of
    // 0 + 30 + 10 = 40, and the two losses add nothing to it nor lower the minimum to -1.
    const int32_t delays[] = {0, 30, -1, 10, -1};
    for (const int32_t d : delays) {
        io.AddPeer(TARGET, {d, 64, false, 0});
        SendEchoAndWait(*probe);
    }
    const PingStatistics& s = probe->statistics;
    EXPECT_EQ(s.sent, 5);
    EXPECT_EQ(s.received, 3);
    EXPECT_EQ(s.lost, 2);
    EXPECT_EQ(s.rttSum, 40);
    EXPECT_EQ(s.rttMax, 30);
    EXPECT_EQ(s.rttMin, 0);
}

TEST_F(EchoProbeTest, RoundTripAcrossTheTickCounterWrap)
{
    // The 32-bit counter starts 16 ticks before it wraps. A reply 40 ms later is seen at tick 24,
    // and the unsigned difference 24 - 0xfffffff0 still gives 40.
    FakeEngineIo wrapping(0xfffffff0u);
    wrapping.AddPeer(TARGET, {40, 64, false, 0});
    EchoProbePtr probe = CreateEchoProbe(wrapping, stop);
    SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, false);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(probe->roundTripTime, 40);
}

TEST_F(EchoProbeTest, StopCancelsBeforeDuringAndAfterTheExchange)
{
    // Already set: nothing is sent.
    EchoProbePtr probe = Aim(32, 5000);
    SetStopSignal(stop);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_CANCELLED);
    EXPECT_EQ(probe->status, PROBE_CANCELLED);
    EXPECT_TRUE(io.Sent().empty());

    // Set during the wait.
    ResetStopSignal(stop);
    // The cancelled attempt above took no time, so the clock still stands at 0 and the stop falls
    // at 300.
    io.StopAt(io.Now() + 300);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_CANCELLED);
    EXPECT_EQ(probe->errorCode, 0u);
    EXPECT_EQ(io.Now(), 300u);
    EXPECT_EQ(probe->statistics.sent, 0) << "a cancelled request is not counted";
}

// Sets the stop signal while the answer is being received.
class StopWhileReceiving : public FakeEngineIo {
public:
    explicit StopWhileReceiving(StopSignal& signal) : stop(signal) {}
    StopSignal& stop;
    long Receive(SocketHandle fd, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        // The base call comes first so that the answer is fully delivered before the signal is
        // set. In the other order this would not show a stop that arrives after the data.
        const long n = FakeEngineIo::Receive(fd, buffer, capacity, meta, error);
        SetStopSignal(stop);
        return n;
    }
};

TEST_F(EchoProbeTest, StopSeenAtTheEndOverridesAnAcceptedAnswer)
{
    StopWhileReceiving net(stop);
    net.AddPeer(TARGET, {20, 99, false, 0});
    EchoProbePtr probe = CreateEchoProbe(net, stop);
    SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, false);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_CANCELLED);
    EXPECT_EQ(probe->status, PROBE_CANCELLED);
    // The reply's details are filled in before the stop is noticed. The stop changes the result
    // and status and keeps the request out of the statistics, but does not wipe those details.
    EXPECT_EQ(probe->roundTripTime, 20) << "kept for the caller";
    EXPECT_EQ(probe->replyTtl, 99);
    EXPECT_EQ(probe->statistics.received, 0);
    EXPECT_EQ(probe->statistics.sent, 0);
}

TEST_F(EchoProbeTest, FailuresLeaveResultStatusAndErrorCode)
{
    struct {
        const char* name;
        // An error of 0 means that this step succeeds. A message that is too long has a result of
        // its own and leaves the error code at 0, while other failures keep the system's code.
        int sendError, waitError;
        int32_t result, status;
        uint32_t errorCode;
    } cases[] = {
        {"message too long", EMSGSIZE, 0, RESULT_NEEDS_FRAGMENT, PROBE_NEEDS_FRAGMENT, 0},
        {"send refused", ENETUNREACH, 0, RESULT_ERROR, PROBE_SOCKET_ERROR, ENETUNREACH},
        {"wait failed", 0, ENOMEM, RESULT_ERROR, PROBE_SOCKET_ERROR, ENOMEM},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps one case's injected error out of the next.
        FakeEngineIo net;
        net.sendError = c.sendError;
        net.waitError = c.waitError;
        EchoProbePtr probe = CreateEchoProbe(net, stop);
        SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, true);
        EXPECT_EQ(SendEchoAndWait(*probe), c.result) << c.name;
        EXPECT_EQ(probe->status, c.status) << c.name;
        EXPECT_EQ(probe->errorCode, c.errorCode) << c.name;
        EXPECT_EQ(probe->statistics.sent, 0) << c.name;
    }
}

TEST_F(EchoProbeTest, FailedSetUpMakesEverySendFailWithItsOwnError)
{
    FakeEngineIo net;
    // Has to be set before creation, since that is when the socket is opened. Creation still
    // returns a usable object that carries the error.
    net.openError = EPERM;
    EchoProbePtr probe = CreateEchoProbe(net, stop);
    EXPECT_EQ(probe->socket, INVALID_SOCKET_HANDLE);
    EXPECT_EQ(probe->status, PROBE_SOCKET_ERROR);
    EXPECT_EQ(probe->errorCode, uint32_t(EPERM));
    // Aiming a probe without a socket must be possible and must not hide the stored error.
    SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, false);
    // Sending twice shows that the first failed attempt does not replace the set-up error with
    // another one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(SendEchoAndWait(*probe), RESULT_ERROR);
        EXPECT_EQ(probe->status, PROBE_SOCKET_ERROR);
        EXPECT_EQ(probe->errorCode, uint32_t(EPERM));
    }
    EXPECT_TRUE(net.Sent().empty()) << "nothing can be sent without a socket";
}

TEST_F(EchoProbeTest, NegativeDataSizeIsRefusedWithoutSending)
{
    // Aiming accepts the negative size, and the refusal comes at the send. It must come before the
    // size is used to build a message.
    EchoProbePtr probe = Aim(-5);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_ERROR);
    EXPECT_EQ(probe->status, PROBE_ALLOC_FAILED);
    EXPECT_EQ(probe->errorCode, uint32_t(EINVAL));
    EXPECT_TRUE(io.Sent().empty());
}

TEST_F(EchoProbeTest, ReleasingTheProbeClosesItsSocket)
{
    EchoProbePtr probe = Aim();
    EXPECT_EQ(io.OpenSockets(), 1);
    probe.reset();
    EXPECT_EQ(io.OpenSockets(), 0);
}

// Hands the TTL as ancillary data, as a datagram ICMP socket does.
class TtlAsAncillaryData : public FakeEngineIo {
public:
    long Receive(SocketHandle fd, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override
    {
        const long n = FakeEngineIo::Receive(fd, buffer, capacity, meta, error);
        // The reply's IP header says 64, so reading 33 back proves which source was taken.
        meta.ttl = 33;
        return n;
    }
};

TEST_F(EchoProbeTest, ATtlFromTheSocketsMetadataWinsOverTheHeader)
{
    TtlAsAncillaryData net;
    net.AddPeer(TARGET, {3, 64, false, 0});
    EchoProbePtr probe = CreateEchoProbe(net, stop);
    SetProbeTarget(*probe, target, TARGET, 128, 32, 1000, false);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(probe->replyTtl, 33);
}

}  // namespace

namespace {

TEST_F(EchoProbeTest, ATtlTheSystemRefusesIsReplacedByItsDefaultAndSaidSo)
{
    // The two defaults differ from each other and from each asked value, so a default taken from
    // the wrong family shows up.
    io.defaultHopLimit = 61;
    io.defaultHopLimit6 = 62;
    // The fake refuses 0, while 1 and 255, the ends of the usable range, pass unchanged. The table
    // mixes replaced and accepted values in both families.
    const struct {
        int32_t asked;
        AddressFamily family;
        int32_t sent;
        bool replaced;
    } cases[] = {{1, FAMILY_IPV4, 1, false},
                 {0, FAMILY_IPV4, 61, true},
                 {255, FAMILY_IPV4, 255, false},
                 {0, FAMILY_IPV6, 62, true},
                 {1, FAMILY_IPV6, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EchoProbePtr probe = CreateEchoProbe(io, stop, c.family);
        NetAddress to;
        ASSERT_TRUE(FakeEngineIo::ParseAddress(c.family == FAMILY_IPV6 ? "2001:db8::2" : TARGET, to));
        // Taken after creation, so options set while creating the probe are not mistaken for those
        // set by aiming it.
        const size_t before = io.Options().size();
        SetProbeTarget(*probe, to, to.text, c.asked, 32, 1000, false);
        EXPECT_EQ(probe->sentTtl, c.sent);
        EXPECT_EQ(probe->ttlReplaced, c.replaced);
        // The value that goes out is set on the socket itself, never left from before.
        std::vector<std::pair<int, int>> hopLimits;
        const std::vector<std::pair<int, int>> options = io.Options();
        for (size_t i = before; i < options.size(); ++i) {
            if (options[i].first == OPTION_HOP_LIMIT)
                hopLimits.push_back(options[i]);
        }
        ASSERT_FALSE(hopLimits.empty());
        // Aiming may set the hop limit more than once, so the last value counts because it is the
        // one in force when sending.
        EXPECT_EQ(hopLimits.back().second, c.sent);
    }
}

TEST_F(EchoProbeTest, AGroupOrBroadcastTargetTakesTheReplyOfAnyMember)
{
    // A subnet's broadcast address looks like an ordinary host address, so the probe has to learn
    // of it from the io.
    io.broadcasts = {"198.18.0.3"};
    const struct {
        const char* target;
        bool anySource;
    } cases[] = {{"224.0.0.1", true},  {"239.255.0.9", true}, {"255.255.255.255", true},
                 {"198.18.0.3", true}, {"198.18.0.2", false}, {"223.255.255.255", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        io.onSend = [](FakeEngineIo& net, const SentRequest& r) {
            // Each target gets the same answer, delivered from ROUTER. Whether it counts therefore
            // depends on the kind of target alone.
            net.Deliver(2, FakeEngineIo::EchoReply(r, 64), ROUTER);
        };
        EchoProbePtr probe = CreateEchoProbe(io, stop);
        NetAddress to;
        ASSERT_TRUE(FakeEngineIo::ParseAddress(c.target, to));
        SetProbeTarget(*probe, to, c.target, 128, 32, 100, false);
        EXPECT_EQ(probe->anySource, c.anySource);
        EXPECT_EQ(SendEchoAndWait(*probe), c.anySource ? RESULT_REPLY : RESULT_TIMED_OUT);
        if (c.anySource) {
            EXPECT_EQ(probe->replySource.text, ROUTER);
        }
    }
}

TEST_F(EchoProbeTest, LiveProbesNeverShareAnIdentifier)
{
    // The fake draws the same identifier every time.
    EchoProbePtr first = CreateEchoProbe(io, stop);
    EchoProbePtr second = CreateEchoProbe(io, stop);
    EchoProbePtr third = CreateEchoProbe(io, stop);
    EXPECT_EQ(first->identifier, io.identifier);
    EXPECT_NE(second->identifier, first->identifier);
    EXPECT_NE(third->identifier, first->identifier);
    EXPECT_NE(third->identifier, second->identifier);
    // Copied before the release, as the probe can't be read afterwards.
    const uint16_t freed = second->identifier;
    second.reset();
    EchoProbePtr fourth = CreateEchoProbe(io, stop);
    // The first and third probes are still alive and hold their identifiers, so the released one
    // is what the fourth gets.
    EXPECT_EQ(fourth->identifier, freed) << "a released identifier is free again";
}

TEST(ResolveHost, OneLookupServesBothFamilies)
{
    const struct {
        const char* name;
        std::vector<std::string> addresses;
        std::vector<std::string> chosen;
    } cases[] = {
        {"both", {"2001:db8::1", "198.18.0.1", "2001:db8::2", "198.18.0.2"}, {"198.18.0.1", "198.18.0.2"}},
        {"ipv6 only", {"2001:db8::2", "2001:db8::1"}, {"2001:db8::2", "2001:db8::1"}},
        {"ipv4 only", {"198.18.0.9"}, {"198.18.0.9"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngineIo io;
        io.AddHost(c.name, c.addresses);
        testing::internal::CaptureStdout();
        const ResolveResult result = ResolveHost(io, c.name);
        // Ends the capture before the checks, so that their own failure messages are not
        // swallowed.
        const std::string printed = testing::internal::GetCapturedStdout();
        std::vector<std::string> texts;
        for (const NetAddress& address : result.addresses)
            texts.push_back(address.text);
        EXPECT_EQ(texts, c.chosen);
        // Comparing the whole lists proves that there was a single lookup for both families, with
        // no second one when IPv4 is missing.
        EXPECT_EQ(io.ResolvedNames(), std::vector<std::string>{c.name});
        EXPECT_EQ(io.ResolvedFamilies(), std::vector<AddressFamily>{FAMILY_ANY});
        // The message can spell out the name because just one case has no addresses. Successful
        // lookups must print nothing.
        EXPECT_EQ(printed, c.chosen.empty() ? "Invalid address nothing, getaddrinfo() failed with error code " +
                                                  std::to_string(result.resolverCode) + "\n"
                                            : "");
        if (c.chosen.empty()) {
            EXPECT_NE(result.resolverCode, 0);
        }
    }
}

}  // namespace
