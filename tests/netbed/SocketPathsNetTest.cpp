// The same crafted packets through every socket a run may use, and the report each gives:
// the raw sockets the probe helper holds (the programs' start-up in a child with the built
// helper, then no capability and the group range closed, so nothing else can have
// answered), a run's own raw socket
// (root), and the datagram socket (user nobody, the client namespace's group range opened).
// The ICMP peer forges what no kernel would send; every path must read it alike.
#include "ChildRun.h"
#include "NetbedFixture.h"
#include "engine/Startup.h"
#include "run/RunSamples.h"

#include <algorithm>
#include <sstream>

namespace {

using namespace netbed::child;

enum SocketPath { PATH_HELD_RAW, PATH_OWN_RAW, PATH_DATAGRAM };

const struct {
    SocketPath path;
    const char* name;
} PATHS[] = {
    {PATH_HELD_RAW, "held raw sockets"},
    {PATH_OWN_RAW, "a run's own raw socket"},
    {PATH_DATAGRAM, "datagram socket"},
};

class SocketPathsNetTest : public NetbedTest {
protected:
    // Runs `body` in a child on `path`; the first line of what it returns says whether a raw
    // socket could still be opened there.
    std::string OnPath(SocketPath path, const std::function<std::string()>& body)
    {
        netbed::Testbed& bed = *testbed;
        const bool datagram = path == PATH_DATAGRAM;
        EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", datagram ? OPEN_RANGE : "1 0"))
            << bed.Error();
        // What one path taught the client (a path MTU) must not reach the next.
        EXPECT_TRUE(bed.Ip(bed.Client(), {"route", "flush", "cache"})) << bed.Error();
        return InChild(bed.Client(), datagram, [&]() -> std::string {
            if (path == PATH_HELD_RAW) {
                if (const int error = TakeStartupSockets(NELVAR_PROBE_BUILD_PATH))
                    return "child: start-up failed with " + std::to_string(error);
            }
            return body();
        });
    }

    // The head line each path must give: only a run's own raw socket is opened after start-up.
    static std::string ExpectedHead(SocketPath path) { return path == PATH_OWN_RAW ? "raw-allowed" : "raw-refused"; }
};

TEST_F(SocketPathsNetTest, ForgedAndOddAnswersReadTheSameOnEveryPath)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::string target = netbed::TargetAddress(1);
    const std::string timedOut = "Request timed out\r\n";
    const std::string reply = "Reply from " + target + ": bytes=32 time";
    const struct {
        const char* name;
        std::vector<std::string> peer;
        bool dontFragment;
        std::vector<std::pair<std::string, int>> lines;  // lines that must be there, and how often
    } cases[] = {
        {"reply with a wrong checksum", {"--answer", "none", "--odd", "bad-checksum"}, false, {{timedOut, 2}}},
        {"wrong checksum, then the reply", {"--odd", "bad-checksum"}, false, {{reply, 2}}},
        {"error with a wrong checksum", {"--answer", "none", "--odd", "bad-checksum-error"}, false, {{timedOut, 2}}},
        // Only a request that may not be fragmented can need fragmenting.
        {"fragmentation needed without Don't Fragment", {"--answer", "frag-needed"}, false, {{timedOut, 2}}},
        {"fragmentation needed with Don't Fragment",
         {"--answer", "frag-needed"},
         true,
         {{"Reply from " + target + ": Destination Unreachable![time=", 2}}},
        {"reply for another identifier", {"--answer", "none", "--odd", "wrong-id"}, false, {{timedOut, 2}}},
        {"error quoting another identifier", {"--answer", "none", "--odd", "wrong-id-error"}, false, {{timedOut, 2}}},
        {"truncated reply", {"--answer", "none", "--odd", "truncated"}, false, {{timedOut, 2}}},
        {"the reply three times", {"--duplicates", "2"}, false, {{reply, 2}, {"Received = 2, Lost = 0", 1}}},
        {"spoofed, elsewhere, other sequence, other type, our own request",
         {"--answer", "none", "--odd", "spoofed,elsewhere,wrong-seq,other-type,echo-request"},
         false,
         {{timedOut, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peer = StartPeer(1, c.peer);
        RunSettings settings{target, 2, 64, 32, 400, c.dontFragment};
        std::string first;
        for (const auto& p : PATHS) {
            SCOPED_TRACE(p.name);
            const std::string child = OnPath(p.path, [&] { return RunWorker(settings); });
            ASSERT_EQ(child.substr(0, child.find('\n')), ExpectedHead(p.path)) << child;
            const std::string report = Body(child);
            for (const auto& [line, times] : c.lines)
                ExpectHas(report, line, times);
            if (first.empty())
                first = report;
            else
                EXPECT_EQ(WithoutTimes(report), WithoutTimes(first));
        }
    }
}

// The send time is read before the send: through a path that delays every answer, no round
// trip may read shorter than the delay, however the send call and the reply race.
TEST_F(SocketPathsNetTest, NoRoundTripIsShorterThanThePath)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    // The peer holds every answer 2 ms (tc's netem is not in every kernel; the peer is).
    constexpr int DELAY_US = 2000;
    const auto peer = StartPeer(1, {"--default-delay", "2"});
    constexpr int REQUESTS = 1500;
    for (const auto& p : PATHS) {
        SCOPED_TRACE(p.name);
        const std::string child = OnPath(p.path, [&] {
            ShippedRun dialog;
            dialog.SetText(IDC_HOST, netbed::TargetAddress(1));
            dialog.SetText(IDC_COUNT, std::to_string(REQUESTS));
            dialog.SetText(IDC_INTERVAL, "0");
            if (!dialog.Run())
                return std::string("child: the run did not end");
            int64_t shortest = -1;
            int replies = 0;
            for (const RoundTripSample& s : dialog.GraphRecord().Samples()) {
                if (s.outcome != OUTCOME_REPLY)
                    continue;
                ++replies;
                if (shortest < 0 || s.rttUs < shortest)
                    shortest = s.rttUs;
            }
            std::ostringstream out;
            out << "-\n" << replies << " " << shortest;
            return out.str();
        });
        std::istringstream figures(Body(child));
        int replies = 0;
        int64_t shortest = -1;
        ASSERT_TRUE(figures >> replies >> shortest) << child;
        EXPECT_GE(replies, REQUESTS * 99 / 100);
        EXPECT_GE(shortest, DELAY_US) << "a round trip shorter than the path's delay";
    }
}

}  // namespace
