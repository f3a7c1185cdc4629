// Whole runs as user nobody through the ICMP datagram socket, with the group range opened
// in the client namespace only, against the same runs as root through the raw socket: the
// reports must be the same line for line (times aside). A forked child enters the client
// namespace (and gives up root) before it runs the worker; the parent checks what it sends back.
#include "ChildRun.h"
#include "NetbedFixture.h"

namespace {

using namespace netbed::child;

class DatagramNetTest : public NetbedTest {
protected:
    std::string RunBoth(const RunSettings& settings, bool sameFastIp = true)
    {
        return netbed::child::RunBoth(*testbed, settings, sameFastIp);
    }
};

TEST_F(DatagramNetTest, EveryKindOfAnswerReadsAsThroughTheRawSocket)
{
    const std::string target = netbed::TargetAddress(1);
    const std::string router = netbed::ROUTER_ADDRESS;
    const std::string tooBig = "Packet needs to be fragmented but DF set\r\n";
    const struct {
        const char* name;
        netbed::TestbedOptions bed;
        netbed::TargetOptions target;
        std::vector<std::string> peer;
        const char* routerRoute;
        RunSettings settings;
        std::vector<std::pair<std::string, int>> lines;  // lines that must be there, and how often
    } cases[] = {
        {"replies",
         {},
         {},
         {},
         nullptr,
         {target},
         {{"Reply from " + target + ": bytes=32 time", 2}, {"Received = 2, Lost = 0", 1}}},
        {"TTL expires at the router",
         {},
         {},
         {},
         nullptr,
         {target, 2, 1},
         {{"Reply from " + router + ": TTL expired![time=", 2}}},
        {"unreachable route",
         {},
         {},
         {},
         "198.19.200.0/24",
         {"198.19.200.9"},
         {{"Reply from " + router + ": Destination Unreachable![time=", 2}}},
        {"silent target",
         {},
         {1500, false, 0},
         {},
         nullptr,
         {target, 2, 64, 32, 300},
         {{"Request timed out\r\n", 2}, {"Lost = 2 <100% Lost>", 1}}},
        {"own link too small", {576}, {}, {}, nullptr, {target, 2, 64, 1000, 2000, true}, {{tooBig, 2}}},
        {"router link too small",
         {},
         {800, true, 0},
         {},
         nullptr,
         {target, 2, 64, 1000, 2000, true},
         {{"Reply from " + router + ": Destination Unreachable![time=", 1}, {tooBig, 1}}},
        {"router link too small, DF off",
         {},
         {800, true, 0},
         {},
         nullptr,
         {target, 2, 64, 1000},
         {{"Reply from " + target + ": bytes=1000 time", 2}}},
        // The datagram socket never shows the IPv4 header: the reply TTL comes from the
        // control message, options or not.
        {"peer's TTL, with IP options",
         {},
         {1500, false, 0},
         {"--ttl", "77", "--options"},
         nullptr,
         {target},
         {{"TTL=76\r\n", 2}}},
        // The error reaches the socket between two requests, after its own timed out: it is
        // dropped, and the next send still goes out.
        {"an error after its request timed out",
         {},
         {1500, false, 0},
         {"--answer", "unreachable", "--default-delay", "300"},
         nullptr,
         {target, 3, 64, 32, 100, false, 500},
         {{"Request timed out\r\n", 3}, {"Lost = 3 <100% Lost>", 1}}},
        {"loopback: the reply, never our own request",
         {},
         {},
         {},
         nullptr,
         {"127.0.0.1", 3},
         {{"Reply from 127.0.0.1: bytes=32 time", 3}, {"TTL=64", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build(c.bed);
        ASSERT_TRUE(bed.AddTarget(1, c.target)) << bed.Error();
        if (c.routerRoute) {
            ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "unreachable", c.routerRoute})) << bed.Error();
        }
        std::unique_ptr<netbed::NetnsProcess> peer;
        if (!c.peer.empty())
            peer = StartPeer(1, c.peer);
        const std::string report = RunBoth(c.settings);
        for (const auto& [line, times] : c.lines)
            ExpectHas(report, line, times);
    }
}

TEST_F(DatagramNetTest, ThreeAddressesOfOneName)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, true, 2})) << bed.Error();
    std::string hosts;
    for (int host = 2; host <= 4; ++host)
        hosts += netbed::TargetAddress(1, host) + " multi.nelvar.test\n";
    ASSERT_TRUE(bed.UseHosts(hosts)) << bed.Error();
    const std::string report = RunBoth({"multi.nelvar.test", 3}, false);
    for (int host = 2; host <= 4; ++host) {
        const std::string address = netbed::TargetAddress(1, host);
        ExpectHas(report, "The IP is: " + address + "\r\n", 1);
        ExpectHas(report, "Reply from " + address + ": bytes=32 time", 3);
    }
    ExpectHas(report, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", 3);
}

}  // namespace
