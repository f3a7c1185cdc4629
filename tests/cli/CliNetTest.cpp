// The built nelvar-cli in the namespace testbed: a name with two addresses (one that
// answers, one that nobody has), and a router's "TTL expired" answer in the JSON lines.
#include "NetbedFixture.h"
#include "tests/support/ReportLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CliNetTest : public NetbedTest {
protected:
    // The program in the client namespace; `ip netns exec` puts the testbed's hosts file
    // over /etc/hosts for it. Standard output and error together.
    netbed::CommandResult RunCli(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"ip", "netns", "exec", testbed->Client(), NELVAR_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return netbed::RunCommand(argv);
    }

    static std::vector<std::string> Lines(const std::string& text) { return report::SplitLines(text, "\n"); }
};

TEST_F(CliNetTest, TwoAddressesOfANameAndTheOneThatAnswersIsFastest)
{
    const std::string answering = netbed::TargetAddress(1, 2);
    const std::string nobody = netbed::TargetAddress(1, 9);
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));
    ASSERT_TRUE(bed.UseHosts(nobody + " pair.nelvar.test\n" + answering + " pair.nelvar.test\n"));

    const netbed::CommandResult r = RunCli({"-c", "2", "--timeout", "300", "-i", "0", "pair.nelvar.test"});
    EXPECT_EQ(r.status, 0) << r.output;
    report::ExpectLines(Lines(r.output), {
                                             "The IP is: " + nobody,
                                             "The IP is: " + answering,
                                             "",
                                             "Pinging [" + nobody + "] with 32 bytes of data",
                                             "Request timed out",
                                             "Request timed out",
                                             "",
                                             "Ping statistics for [" + nobody + "]:",
                                             "\tPackets: Sent = 2, Received = 0, Lost = 2 <100% Lost>",
                                             "",
                                             "Pinging [" + answering + "] with 32 bytes of data",
                                             "Reply from " + answering + ": bytes=32 {time} TTL=63",
                                             "Reply from " + answering + ": bytes=32 {time} TTL=63",
                                             "",
                                             "Ping statistics for [" + answering + "]:",
                                             "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>",
                                             "Approximate round trip times in milli-seconds:",
                                             "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms",
                                             "Fast IP: " + answering,
                                             "",
                                         });

    // Only the silent address: no echo reply, exit status 1, and no Fast IP.
    const netbed::CommandResult silent = RunCli({"-c", "1", "--timeout", "200", nobody});
    EXPECT_EQ(silent.status, 1) << silent.output;
    EXPECT_EQ(silent.output.find("Fast IP"), std::string::npos) << silent.output;
}

TEST_F(CliNetTest, RoutersTtlExpiredInJsonIsNoEchoReply)
{
    const std::string target = netbed::TargetAddress(1, 2);
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));

    const netbed::CommandResult r = RunCli({"--json", "--ttl", "1", "-c", "1", "-i", "0", target});
    EXPECT_EQ(r.status, 1) << r.output;
    report::ExpectLines(Lines(r.output),
                        {
                            "{\"event\":\"address\",\"address\":\"" + target + "\"}",
                            "{\"event\":\"ttl_expired\",\"address\":\"" + target +
                                "\",\"seq\":0,\"bytes\":32,\"from\":\"" + netbed::ROUTER_ADDRESS +
                                "\",\"ttl\":{ms},\"rtt_us\":{ms},\"icmp_type\":11,\"icmp_code\":0}",
                            "{\"event\":\"statistics\",\"address\":\"" + target +
                                "\",\"sent\":1,\"received\":1,\"lost\":0,"
                                "\"loss_percent\":0,\"min_us\":{ms},\"avg_us\":{ms},\"max_us\":{ms},\"mdev_us\":{ms}}",
                            "{\"event\":\"fastest\",\"address\":\"" + target + "\"}",
                            "{\"event\":\"end\",\"cancelled\":false}",
                            "",
                        });
}

}  // namespace
