// The echo probe on real raw sockets inside a testbed: what the router and the targets
// really answer, and how the probe classifies it.
#include "NetbedFixture.h"
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string SourceText(const EchoProbe& probe)
{
    return probe.replySource.text;
}

// What one probe is expected to give; type, code and source only for RESULT_REPLY.
struct Outcome {
    // Only the result is required, so {RESULT_TIMED_OUT} is a whole expectation; the other members
    // are left unread unless a reply was both expected and received.
    int32_t result;
    uint8_t type = 0;
    uint8_t code = 0;
    std::string source = "";
};

// One row of the table below, filled by position, so a reordered member shifts the values in every
// row. The first half describes the network to build, the second half the probe sent through it.
struct ProbeCase {
    const char* name;
    netbed::TestbedOptions bed;
    netbed::TargetOptions target;
    const char* routerRoute;  // extra route on the router, or null
    std::string host;
    int32_t ttl;
    int32_t bytes;
    bool dontFragment;
    uint32_t timeout;
    std::vector<Outcome> outcomes;  // of successive probes
};

// A test builds its testbed, enters the client namespace, calls Aim and then SendEchoAndWait once
// per request. The probe runs in the test's own thread and process, so its fields can be read
// directly after each wait.
class ProbeNetTest : public NetbedTest {
protected:
    // The stop signal belongs to the process and outlives a test. The flood test leaves it set,
    // which would cancel the waits of whichever test runs next.
    void SetUp() override
    {
        NetbedTest::SetUp();
        ResetStopSignal(ProcessStopSignal());
    }

    // Aims a fresh probe at `host` (a numeric address) from inside the client namespace.
    void Aim(const std::string& host, int32_t ttl, int32_t bytes, bool dontFragment, uint32_t timeout)
    {
        // A socket belongs to the network namespace its thread is in when it is created, so the
        // caller needs a live NetnsScope before this call.
        list = ResolveHost(host);
        ASSERT_FALSE(list.addresses.empty()) << host;
        // Every call makes a new probe in place of the old one, so its statistics start again from
        // zero.
        probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
        ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << "raw socket: errno " << probe->errorCode;
        SetProbeTarget(*probe, list.addresses[0], host, ttl, bytes, timeout, dontFragment);
    }

    void ExpectOutcome(const Outcome& expected, int32_t result)
    {
        EXPECT_EQ(result, expected.result);
        // Without a reply the remaining fields say nothing about this request. A wrong result has
        // already been reported by the check above.
        if (expected.result != RESULT_REPLY || result != RESULT_REPLY)
            return;
        EXPECT_EQ(probe->replyType, expected.type);
        EXPECT_EQ(probe->replyCode, expected.code);
        EXPECT_EQ(SourceText(*probe), expected.source);
        EXPECT_GE(probe->roundTripTime, 0);
        // Milliseconds. The limit is below the 2000 ms timeout that the answered probes use, so a
        // reply that only just beat the timeout still fails.
        EXPECT_LT(probe->roundTripTime, 1000);
    }

    ResolveResult list;
    EchoProbePtr probe;
};

TEST_F(ProbeNetTest, WhatTheNetworkAnswersIsClassified)
{
    const netbed::TargetOptions normal;
    const netbed::TargetOptions silent{1500, false, 0};
    // 1000 data bytes make a packet of 1000 + 8 (ICMP) + 20 (IPv4) = 1028 bytes: it fits the
    // client's default link but not this 800-byte one, so the router is the one to refuse it. With
    // the client's own link at 576, the refusal is local.
    const netbed::TargetOptions narrow{800, true, 0};
    const std::string target = netbed::TargetAddress(1);
    const std::string router = netbed::ROUTER_ADDRESS;
    const Outcome echo{RESULT_REPLY, ICMP_TYPE_ECHO_REPLY, 0, target};
    // Successive outcomes in a row share one probe and one testbed, so what the kernel learnt from
    // the first request is still there for the second. The largest request makes 65500 + 8 + 20 =
    // 65528 bytes, just under IPv4's limit of 65535, and has to cross in fragments.
    const std::vector<ProbeCase> cases = {
        {"reply", {}, normal, nullptr, target, 64, 32, false, 2000, {echo, echo}},
        {"ttl expires at the router",
         {},
         normal,
         nullptr,
         target,
         1,
         32,
         false,
         2000,
         {{RESULT_REPLY, ICMP_TYPE_TIME_EXCEEDED, 0, router}}},
        {"unreachable route at the router",
         {},
         normal,
         "198.19.200.0/24",
         "198.19.200.9",
         64,
         32,
         false,
         2000,
         {{RESULT_REPLY, ICMP_TYPE_DEST_UNREACHABLE, 1, router}}},
        {"silent target", {}, silent, nullptr, target, 64, 32, false, 300, {{RESULT_TIMED_OUT}, {RESULT_TIMED_OUT}}},
        {"own link too small, DF on",
         {576},
         normal,
         nullptr,
         target,
         64,
         1000,
         true,
         2000,
         {{RESULT_NEEDS_FRAGMENT}, {RESULT_NEEDS_FRAGMENT}}},
        {"own link too small, DF off", {576}, normal, nullptr, target, 64, 1000, false, 2000, {echo}},
        // The router answers "fragmentation needed" (type 3 code 4), which quotes the request;
        // the kernel then caches the path MTU, so the next send is refused locally.
        {"router link too small, DF on",
         {},
         narrow,
         nullptr,
         target,
         64,
         1000,
         true,
         2000,
         {{RESULT_REPLY, ICMP_TYPE_DEST_UNREACHABLE, 4, router}, {RESULT_NEEDS_FRAGMENT}}},
        {"router link too small, DF off", {}, narrow, nullptr, target, 64, 1000, false, 2000, {echo, echo}},
        {"largest request, DF off", {}, normal, nullptr, target, 64, 65500, false, 2000, {echo}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build(c.bed);
        ASSERT_TRUE(bed.AddTarget(1, c.target)) << bed.Error();
        if (c.routerRoute) {
            ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "unreachable", c.routerRoute})) << bed.Error();
        }
        netbed::NetnsScope inside(bed.Client());
        ASSERT_TRUE(inside.Entered());
        Aim(c.host, c.ttl, c.bytes, c.dontFragment, c.timeout);

        // The expected counts follow from the outcomes. An ICMP error counts as received just like
        // an echo reply, while a send refused locally counts nowhere: type 3 code 4 followed by
        // RESULT_NEEDS_FRAGMENT gives sent 1, received 1, lost 0.
        PingStatistics expected;
        for (const Outcome& outcome : c.outcomes) {
            const auto start = Clock::now();
            ExpectOutcome(outcome, SendEchoAndWait(*probe));
            if (outcome.result == RESULT_TIMED_OUT) {
                EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.timeout));
                ++expected.sent;
                ++expected.lost;
            } else if (outcome.result == RESULT_REPLY) {
                ++expected.sent;
                ++expected.received;
            }
        }
        EXPECT_EQ(probe->statistics.sent, expected.sent);
        EXPECT_EQ(probe->statistics.received, expected.received);
        EXPECT_EQ(probe->statistics.lost, expected.lost);
        // The probe belongs to this pass's client namespace, so it goes before the next Build
        // replaces the testbed.
        probe.reset();
    }
}

TEST_F(ProbeNetTest, ReplyTtlIsThePeersLessOneHop)
{
    netbed::Testbed& bed = Build();
    // The target's kernel is told not to answer pings, which leaves the peer program as the only
    // one replying.
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--ttl", "77"}, std::vector<std::string>{"--ttl", "77", "--options"}}) {
        SCOPED_TRACE(args.back());
        auto peer = StartPeer(1, args);
        netbed::NetnsScope inside(bed.Client());
        Aim(netbed::TargetAddress(1), 64, 56, false, 2000);
        ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
        // The peer sends with TTL 77 and the router between target and client takes one off: 76.
        EXPECT_EQ(probe->replyTtl, 76);
        EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
    }
}

TEST_F(ProbeNetTest, OddDatagramsAroundTheAnswerAreDropped)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::vector<std::vector<std::string>> peerArgs = {
        {"--odd", "wrong-id"},   {"--odd", "wrong-seq"},
        {"--odd", "other-type"}, {"--odd", "echo-request"},
        {"--odd", "truncated"},  {"--odd", "truncated,other-type,wrong-seq,echo-request,wrong-id", "--options"},
        {"--options"},           {"--duplicates", "3"},
    };
    for (std::vector<std::string> args : peerArgs) {
        // Traced before the delay is appended; afterwards back() would be "20" for every case.
        SCOPED_TRACE(args.back());
        args.insert(args.end(), {"--default-delay", "20"});
        auto peer = StartPeer(1, args);
        netbed::NetnsScope inside(bed.Client());
        Aim(netbed::TargetAddress(1), 64, 32, false, 2000);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
            EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
            EXPECT_EQ(SourceText(*probe), netbed::TargetAddress(1));
            // The odd datagrams come at the same moment as the answer; none is taken for it.
            // (The send time is read once the send has returned: on a busy machine a 20 ms
            // answer can read a few milliseconds short.)
            EXPECT_GE(probe->roundTripTime, 14);
            EXPECT_LT(probe->roundTripTime, 500);
            usleep(5000);  // duplicates of this answer reach the next probe's socket first
        }
        // Three requests, three answers: dropped datagrams and duplicates add nothing to either
        // count.
        EXPECT_EQ(probe->statistics.sent, 3);
        EXPECT_EQ(probe->statistics.received, 3);
    }
}

TEST_F(ProbeNetTest, ErrorsThatQuoteTheRequestAreAccepted)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const struct {
        const char* answer;
        uint8_t type;
        uint8_t code;
    } cases[] = {
        {"reassembly", ICMP_TYPE_TIME_EXCEEDED, 1},
        {"ttl-other", ICMP_TYPE_TIME_EXCEEDED, 2},
        {"unreachable", ICMP_TYPE_DEST_UNREACHABLE, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto peer = StartPeer(1, {"--answer", c.answer});
        netbed::NetnsScope inside(bed.Client());
        Aim(netbed::TargetAddress(1), 64, 32, false, 2000);
        // The peer inside the target sends these errors, so their source is the target's address
        // and not the router's.
        ExpectOutcome({RESULT_REPLY, c.type, c.code, netbed::TargetAddress(1)}, SendEchoAndWait(*probe));
        EXPECT_EQ(probe->statistics.received, 1);
    }
}

TEST_F(ProbeNetTest, FloodOfOtherHostsRepliesDelaysNeitherTimeoutNorStop)
{
    netbed::Testbed& bed = Build();
    // One extra address gives the target two: the peer answers on the first and stays silent on
    // the second.
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 1})) << bed.Error();
    const std::string answered = netbed::TargetAddress(1, 2);
    const std::string quiet = netbed::TargetAddress(1, 3);
    // 5000 a second for 4 seconds, from the first request on.
    auto peer = StartPeer(1, {"--flood", "5000,20000", "--default-delay", "10", "--silent", quiet});
    netbed::NetnsScope inside(bed.Client());
    // Each raw ICMP socket in a namespace gets its own copy of what arrives, so this one counts
    // the flood without taking anything from the probe. It has to be open before the first request
    // sets the flood off, and non-blocking so that the final drain ends once the queue is empty.
    const int counter = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
    ASSERT_GE(counter, 0);
    // 64 MiB, because nothing reads this socket until the end and a default buffer would soon
    // overflow. SO_RCVBUFFORCE may exceed the system's limit, which needs CAP_NET_ADMIN.
    const int room = 64 << 20;
    setsockopt(counter, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);

    Aim(answered, 64, 32, false, 2000);
    ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_GE(probe->roundTripTime, 5) << "a flood reply was taken for the 10 ms answer";
    ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY);
    EXPECT_EQ(SourceText(*probe), answered);

    // At 5000 a second a stray reply arrives about every 0.2 ms. A wait that started its 300 ms
    // afresh for each of them would go on for as long as the flood does.
    Aim(quiet, 64, 32, false, 300);
    auto start = Clock::now();
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_TIMED_OUT);
    const auto timedOutAfter = Clock::now() - start;
    EXPECT_GE(timedOutAfter, std::chrono::milliseconds(300));
    EXPECT_LT(timedOutAfter, std::chrono::milliseconds(800));

    // With a 10 second timeout, only the stop can end this wait early. The earlier steps take well
    // under a second, so the 4-second flood is still running.
    Aim(quiet, 64, 32, false, 10000);
    // The checks before the join are EXPECT: an ASSERT would return from the test and destroy a
    // thread not yet joined, which ends the whole program.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        SetStopSignal(ProcessStopSignal());
    });
    start = Clock::now();
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_CANCELLED);
    const auto stoppedAfter = Clock::now() - start;
    stopper.join();
    EXPECT_LT(stoppedAfter, std::chrono::milliseconds(200 + 50));
    EXPECT_EQ(probe->status, PROBE_CANCELLED);
    // A cancelled request is taken as not sent, so it cannot show up as a loss.
    EXPECT_EQ(probe->statistics.sent, 0);

    // The flood was real: the other hosts' replies reached the client's raw sockets.
    uint8_t datagram[1500];
    int others = 0;
    while (recv(counter, datagram, sizeof datagram, 0) > 0) {
        // A raw IPv4 socket delivers the IP header too: byte 15 is the last octet of the source
        // address, and byte 20 is the ICMP type when the header has no options.
        if (datagram[20] == ICMP_TYPE_ECHO_REPLY && datagram[15] >= 100 && datagram[15] < 200)
            ++others;
    }
    close(counter);
    // A low bar: 1000 replies are 0.2 seconds of flood, and the two waits on the quiet address
    // alone last about 0.5 seconds.
    EXPECT_GT(others, 1000);
}

}  // namespace
