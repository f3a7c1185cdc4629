// Whole runs over ICMPv6 inside an IPv6 testbed: as root through the raw ICMPv6 socket and
// as nobody through the datagram socket (group range opened in the client namespace only),
// with the same report either way. Every answer kind a path can give, names with several
// IPv6 addresses from the client's hosts file, a link-local target with its scope.
#include "ChildRun.h"
#include "NetbedFixture.h"

namespace {

using namespace netbed::child;

class Ipv6NetTest : public NetbedTest {
protected:
    netbed::Testbed& Build6(netbed::TestbedOptions options = {})
    {
        options.ipv6 = true;
        return Build(options);
    }

    // Neighbour discovery settles before anything is timed or counted: one request of
    // `bytes` to each address, Don't Fragment off, its outcome not looked at. Its reply
    // also teaches the far end the way back (a target learns the client link's MTU here).
    void Settle(const std::vector<std::string>& addresses, int bytes = 32)
    {
        for (const std::string& address : addresses) {
            RunSettings once{address, 1};
            once.bytes = bytes;
            once.timeout = 500;
            InChild(testbed->Client(), false, [&] { return RunWorker(once); });
        }
    }
};

TEST_F(Ipv6NetTest, EveryKindOfAnswerThroughBothSockets)
{
    const std::string target = netbed::TargetAddress6(1);
    const std::string router = netbed::ROUTER_ADDRESS6;
    const std::string tooBig = "Packet needs to be fragmented but DF set\r\n";
    const struct {
        const char* name;
        netbed::TestbedOptions bed;
        netbed::TargetOptions target;
        const char* routerRoute;  // an unreachable route in the router
        RunSettings settings;
        std::vector<std::pair<std::string, int>> lines;  // lines that must be there, and how often
    } cases[] = {
        {"replies",
         {},
         {},
         nullptr,
         {target},
         {{"The IP is: " + target + "\r\n", 1},
          {"Pinging [" + target + "] with 32 bytes of data\r\n", 1},
          {"Reply from " + target + ": bytes=32 time", 2},
          {"TTL=63\r\n", 2},
          {"Received = 2, Lost = 0", 1},
          {"Fast IP: " + target, 1}}},
        {"hop limit 1 expires at the router",
         {},
         {},
         nullptr,
         {target, 2, 1},
         {{"Reply from " + router + ": TTL expired![time=", 2}}},
        {"unreachable route",
         {},
         {},
         "2001:db8:c8::/64",
         {"2001:db8:c8::9"},
         {{"Reply from " + router + ": Destination Unreachable![time=", 2}}},
        {"silent target",
         {},
         {1500, false, 0},
         nullptr,
         {target, 2, 64, 32, 300},
         {{"Request timed out\r\n", 2}, {"Lost = 2 <100% Lost>", 1}}},
        // IPv6 links carry 1280 bytes at least; 1300 data bytes make a 1348-byte packet.
        {"own link too small, DF", {1280}, {}, nullptr, {target, 2, 64, 1300, 2000, true}, {{tooBig, 2}}},
        {"own link too small, DF off: the kernel fragments",
         {1280},
         {},
         nullptr,
         {target, 2, 64, 1300},
         {{"Reply from " + target + ": bytes=1300 time", 2}}},
        // The router answers Packet Too Big; from then on the send itself refuses (EMSGSIZE).
        {"router link too small, DF",
         {},
         {1280, true, 0},
         nullptr,
         {target, 2, 64, 1300, 2000, true},
         {{tooBig, 2}, {"Sent = 0, Received = 0, Lost = 0", 1}}},
        // The router dropped the first request; the kernel fragments the next ones.
        {"router link too small, DF off",
         {},
         {1280, true, 0},
         nullptr,
         {target, 3, 64, 1300, 1000},
         {{"Request timed out\r\n", 1}, {"Reply from " + target + ": bytes=1300 time", 2}}},
        {"loopback", {}, {}, nullptr, {"::1", 3}, {{"Reply from ::1: bytes=32 time", 3}, {"TTL=64\r\n", 3}}},
        // A link-local address names its interface, and so does every line that shows it.
        {"link-local router",
         {},
         {},
         nullptr,
         {std::string(netbed::ROUTER_LINK_LOCAL) + "%c0"},
         {{"The IP is: fe80::1%c0\r\n", 1},
          {"Pinging [fe80::1%c0] with 32 bytes", 1},
          {"Reply from fe80::1%c0: bytes=32 time", 2},
          {"TTL=64\r\n", 2},
          {"Fast IP: fe80::1%c0", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build6(c.bed);
        ASSERT_TRUE(bed.AddTarget(1, c.target)) << bed.Error();
        if (c.routerRoute) {
            ASSERT_TRUE(bed.Ip(bed.Router(), {"-6", "route", "add", "unreachable", c.routerRoute})) << bed.Error();
        }
        Settle({c.settings.host}, c.settings.bytes);
        // Settling may have taught the client the path's MTU: learn it afresh in each run.
        ASSERT_TRUE(bed.Ip(bed.Client(), {"-6", "route", "flush", "cache"})) << bed.Error();
        const std::string report = RunBoth(bed, c.settings);
        for (const auto& [line, times] : c.lines)
            ExpectHas(report, line, times);
        EXPECT_EQ(report.find("198."), std::string::npos) << "nothing went over IPv4:\n" << report;
    }
}

TEST_F(Ipv6NetTest, ANameWithTwoIpv6AddressesPingsBoth)
{
    netbed::Testbed& bed = Build6();
    ASSERT_TRUE(bed.AddTarget(1, {1500, true, 1})) << bed.Error();
    const std::string first = netbed::TargetAddress6(1, 2), second = netbed::TargetAddress6(1, 3);
    ASSERT_TRUE(bed.UseHosts(first + " six.nelvar.test\n" + second + " six.nelvar.test\n")) << bed.Error();
    Settle({first, second});
    const std::string report = RunBoth(bed, {"six.nelvar.test", 3}, false);
    const size_t listed = report.find("The IP is: " + first + "\r\nThe IP is: " + second + "\r\n");
    EXPECT_NE(listed, std::string::npos) << report;
    for (const std::string& address : {first, second}) {
        ExpectHas(report, "Pinging [" + address + "] with 32 bytes of data\r\n", 1);
        ExpectHas(report, "Reply from " + address + ": bytes=32 time", 3);
    }
    ExpectHas(report, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", 2);
    const std::string fastIp = report.substr(report.rfind("Fast IP: ") + 9);
    EXPECT_TRUE(fastIp == first || fastIp == second) << fastIp;
}

TEST_F(Ipv6NetTest, ANameWithBothKindsIsPingedOverIpv4Only)
{
    netbed::Testbed& bed = Build6();
    ASSERT_TRUE(bed.AddTarget(1)) << bed.Error();
    const std::string v4 = netbed::TargetAddress(1), v6 = netbed::TargetAddress6(1);
    ASSERT_TRUE(bed.UseHosts(v6 + " dual.nelvar.test\n" + v4 + " dual.nelvar.test\n")) << bed.Error();
    Settle({v4});
    const std::string report = RunBoth(bed, {"dual.nelvar.test", 2});
    EXPECT_EQ(report.rfind("The IP is: " + v4 + "\r\n\r\nPinging [" + v4 + "]", 0), 0u) << report;
    ExpectHas(report, "Reply from " + v4 + ": bytes=32 time", 2);
    EXPECT_EQ(report.find("2001:db8"), std::string::npos) << report;
}

// Where the group range is closed, nobody has neither ICMPv6 socket (the raw socket held
// from start-up is IPv4 only): every address reports the raw socket's EPERM.
TEST_F(Ipv6NetTest, WithNeitherSocketEachAddressReportsThePermissionFailure)
{
    netbed::Testbed& bed = Build6();
    ASSERT_TRUE(bed.AddTarget(1)) << bed.Error();
    ASSERT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", "1 0")) << bed.Error();
    const std::string target = netbed::TargetAddress6(1);
    const std::string report = Body(InChild(bed.Client(), true, [&] { return RunWorker({target, 2}); }));
    EXPECT_EQ(report, "The IP is: " + target + "\r\n\r\nPinging [" + target +
                          "] with 32 bytes of data\r\nError\r\nERR_SOCKET\r\nSOCKET() failed with error code 1\n\r\n"
                          "\r\nPing statistics for [" +
                          target + "]:\r\n\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>\r\n\nFast IP: ");
}

}  // namespace
