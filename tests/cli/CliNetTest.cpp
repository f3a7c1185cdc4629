// The built nelvar-cli in the namespace testbed: a name with two addresses (one that
// answers, one that nobody has), a router's "TTL expired" answer in the JSON lines, and
// several hosts at once.
#include "NetbedFixture.h"
#include "tests/support/ReportLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

// Runs the built program itself, so the tests check its exit status along with its text. Each test
// calls Build and confirms that the testbed is up before RunCli, which takes the client
// namespace's name from testbed.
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

// The output of several hosts taken apart: each host's lines in order without their
// "HOST: " prefix, and the summary's lines after the blank line that opens it.
struct SeveralHosts {
    // Keyed by the host as given on the command line; a host that printed nothing has no entry.
    std::map<std::string, std::vector<std::string>> lines;
    std::vector<std::string> summary;
    std::vector<std::string> unclaimed;  // lines of no host before the summary
};

// An address as a regular expression that matches it alone.
std::string Literal(const std::string& address)
{
    return std::regex_replace(address, std::regex("\\."), "\\.");
}

// Reads up to the first entirely empty line, giving each line to the host whose prefix it carries,
// and takes what follows as the summary. A host's own blank line is printed as "HOST:" and so does
// not end the first part.
SeveralHosts Split(const std::vector<std::string>& hosts, const std::string& output)
{
    SeveralHosts split;
    const std::vector<std::string> all = report::SplitLines(output, "\n");
    size_t i = 0;
    for (; i < all.size() && !all[i].empty(); ++i) {
        bool claimed = false;
        for (const std::string& host : hosts) {
            if (all[i] == host + ":" || all[i].rfind(host + ": ", 0) == 0) {
                split.lines[host].push_back(all[i] == host + ":" ? "" : all[i].substr(host.size() + 2));
                claimed = true;
                break;
            }
        }
        if (!claimed)
            split.unclaimed.push_back(all[i]);
    }
    // The added 1 leaves out the blank line itself. When no empty line was found, the summary
    // stays empty and the callers' size checks fail.
    if (i < all.size())
        split.summary.assign(all.begin() + long(i) + 1, all.end());
    return split;
}

// The silent address comes first in the hosts file and in the expected output, so the other one
// can be "Fast IP" only through its replies, not through its place in the list. One answering
// address is enough for exit status 0, although half of the requests are lost.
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
    // {time} and {ms} stand for values that differ from run to run; everything else is compared as
    // written. The TTL of 63 is the usual 64 less the one router on the way back.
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

// A TTL of 1 runs out at the router, so the answer comes from the router's address and not from
// the target. It counts as received, with no loss, yet echo_replies stays 0 and the exit status is
// 1.
TEST_F(CliNetTest, RoutersTtlExpiredInJsonIsNoEchoReply)
{
    const std::string target = netbed::TargetAddress(1, 2);
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));

    const netbed::CommandResult r = RunCli({"--json", "--ttl", "1", "-c", "1", "-i", "0", target});
    EXPECT_EQ(r.status, 1) << r.output;
    // ICMP type 11 with code 0 is "time to live exceeded in transit". With a single host the
    // objects carry no "host" member, unlike those of the hundred hosts below.
    report::ExpectLines(Lines(r.output),
                        {
                            "{\"event\":\"address\",\"time\":\"{when}\",\"address\":\"" + target + "\"}",
                            "{\"event\":\"ttl_expired\",\"time\":\"{when}\",\"address\":\"" + target +
                                "\",\"seq\":0,\"bytes\":32,\"from\":\"" + netbed::ROUTER_ADDRESS +
                                "\",\"ttl\":{ms},\"rtt_us\":{ms},\"icmp_type\":11,\"icmp_code\":0}",
                            "{\"event\":\"statistics\",\"time\":\"{when}\",\"address\":\"" + target +
                                "\",\"sent\":1,\"received\":1,\"lost\":0,"
                                "\"loss_percent\":0,\"min_us\":{ms},\"avg_us\":{ms},\"max_us\":{ms},\"mdev_us\":{ms},"
                                "\"echo_replies\":0}",
                            "{\"event\":\"end\",\"time\":\"{when}\",\"cancelled\":false}",
                            "",
                        });
}

// Three hosts at once: one nobody has, one the router calls unreachable, one that answers.
// Each host's lines come whole and in order; the unreachable host's answers are "Received"
// in its lines but not in the summary, which counts echo replies, and so does the exit status.
TEST_F(CliNetTest, ThreeHostsAtOnceSilentUnreachableAnswering)
{
    const std::string silent = netbed::TargetAddress(1, 9);
    const std::string unreachable = "198.18.60.2";
    const std::string answering = netbed::TargetAddress(1, 2);
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));
    // Makes the router reject this range with an ICMP unreachable message, where the silent
    // address simply gets no answer.
    ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "unreachable", "198.18.60.0/24"}));

    const std::vector<std::string> hosts = {silent, unreachable, answering};
    std::vector<std::string> args = {"-c", "2", "--timeout", "300", "-i", "0"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    const netbed::CommandResult r = RunCli(args);
    // One host without an echo reply is enough for status 1, even though the last host answered
    // every request.
    EXPECT_EQ(r.status, 1) << r.output;
    const SeveralHosts split = Split(hosts, r.output);
    EXPECT_TRUE(split.unclaimed.empty()) << testing::PrintToString(split.unclaimed);
    // The lines each host starts with. The hosts are given as addresses, so each one lists just
    // itself; the empty string is the bare "HOST:" line after Split.
    const auto opening = [](const std::string& host) {
        return std::vector<std::string>{"The IP is: " + host, "", "Pinging [" + host + "] with 32 bytes of data"};
    };
    std::vector<std::string> expectSilent = opening(silent);
    expectSilent.insert(expectSilent.end(),
                        {"Request timed out", "Request timed out", "", "Ping statistics for [" + silent + "]:",
                         "\tPackets: Sent = 2, Received = 0, Lost = 2 <100% Lost>"});
    std::vector<std::string> expectUnreachable = opening(unreachable);
    const std::string router = netbed::ROUTER_ADDRESS;
    // Unreachable answers count as received here, so there are round-trip times, but no "Fast IP"
    // line follows them.
    expectUnreachable.insert(
        expectUnreachable.end(),
        {"Reply from " + router + ": Destination Unreachable![time={ms}ms]",
         "Reply from " + router + ": Destination Unreachable![time={ms}ms]", "",
         "Ping statistics for [" + unreachable + "]:", "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>",
         "Approximate round trip times in milli-seconds:", "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms"});
    std::vector<std::string> expectAnswering = opening(answering);
    expectAnswering.insert(
        expectAnswering.end(),
        {"Reply from " + answering + ": bytes=32 {time} TTL=63", "Reply from " + answering + ": bytes=32 {time} TTL=63",
         "", "Ping statistics for [" + answering + "]:", "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>",
         "Approximate round trip times in milli-seconds:", "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms",
         "Fast IP: " + answering});
    for (const auto& [host, expected] : std::map<std::string, std::vector<std::string>>{
             {silent, expectSilent}, {unreachable, expectUnreachable}, {answering, expectAnswering}}) {
        SCOPED_TRACE(host);
        const auto found = split.lines.find(host);
        // An assertion, because the iterator is dereferenced next and must not be the end.
        ASSERT_NE(found, split.lines.end()) << r.output;
        std::vector<std::string> lines = found->second;
        lines.push_back("");  // ExpectLines reads the text after the last line end too
        std::vector<std::string> withEnd = expected;
        withEnd.push_back("");
        report::ExpectLines(lines, withEnd);
    }
    // The header, one row for each of the three hosts and the empty text after the last line end
    // make 5. The indexing below relies on this count.
    ASSERT_EQ(split.summary.size(), 5U) << r.output;
    EXPECT_TRUE(std::regex_match(split.summary[0], std::regex(R"(Host +Fastest IP +Sent +Received +Loss +Min ms +)"
                                                              R"(Avg ms +Max ms +Mdev ms)")))
        << split.summary[0];
    // The row of a host without echo replies: no fastest address, 2 sent, 0 received, 100% loss,
    // then a dash for each of the four times. It fits the unreachable host too, whose own lines
    // say "Received = 2".
    const std::string none = R"( +- +2 +0 +100% +- +- +- +-)";
    // A time in milliseconds with exactly three decimals, such as 0.412, after at least one blank.
    const std::string ms = R"( +\d+\.\d{3})";
    // The rows are expected in the order the hosts were given, whichever host finished first.
    EXPECT_TRUE(std::regex_match(split.summary[1], std::regex(Literal(silent) + none))) << split.summary[1];
    EXPECT_TRUE(std::regex_match(split.summary[2], std::regex("198\\.18\\.60\\.2" + none))) << split.summary[2];
    EXPECT_TRUE(std::regex_match(split.summary[3], std::regex(Literal(answering) + " +" + Literal(answering) +
                                                              " +2 +2 +0%" + ms + ms + ms + ms)))
        << split.summary[3];
    EXPECT_EQ(split.summary[4], "");
}

// A hundred hosts of one range that the router's kernel answers: every reply line names
// its own host, every host counts its three replies, and the JSON names each object's host.
TEST_F(CliNetTest, HundredHostsEachCountsItsOwnReplies)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "local", "198.18.8.0/22", "dev", "lo"}));
    std::vector<std::string> hosts;
    for (int i = 0; i < 100; ++i)
        hosts.push_back("198.18." + std::to_string(8 + i / 50) + "." + std::to_string(1 + i % 50 * 5));
    std::vector<std::string> args = {"-c", "3", "--timeout", "2000", "-i", "0"};
    args.insert(args.end(), hosts.begin(), hosts.end());
    const netbed::CommandResult r = RunCli(args);
    EXPECT_EQ(r.status, 0) << r.output;
    const SeveralHosts split = Split(hosts, r.output);
    EXPECT_TRUE(split.unclaimed.empty()) << testing::PrintToString(split.unclaimed);
    // The 2 are the header and the empty text after the last line end, so 102 entries for 100
    // hosts.
    ASSERT_EQ(split.summary.size(), hosts.size() + 2) << r.output;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string& host = hosts[i];
        SCOPED_TRACE(host);
        // A host without lines makes at() throw, which fails the test; split is const, so
        // operator[] is not available.
        const std::vector<std::string>& lines = split.lines.at(host);
        int replies = 0;
        for (const std::string& line : lines) {
            if (line.rfind("Reply from ", 0) == 0) {
                EXPECT_EQ(line.substr(0, 11 + host.size() + 1), "Reply from " + host + ":");
                ++replies;
            }
        }
        EXPECT_EQ(replies, 3);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "\tPackets: Sent = 3, Received = 3, Lost = 0 <0% Lost>"),
                  lines.end());
        const std::regex row(Literal(host) + " +" + Literal(host) + " +3 +3 +0%.*");
        // Row 0 is the header, so host i stands in row i + 1.
        EXPECT_TRUE(std::regex_match(split.summary[i + 1], row)) << split.summary[i + 1];
    }

    std::vector<std::string> jsonArgs = {"--json", "-c", "2", "--timeout", "2000", "-i", "0"};
    jsonArgs.insert(jsonArgs.end(), hosts.begin(), hosts.end());
    const netbed::CommandResult json = RunCli(jsonArgs);
    EXPECT_EQ(json.status, 0) << json.output;
    // Captures the host asked for, the address probed and the address that answered. Lines of
    // other events do not match and are passed over.
    const std::regex reply(
        R"re(\{"event":"reply","host":"([0-9.]+)","time":"[^"]+","address":"([0-9.]+)",.*"from":"([0-9.]+)",.*)re");
    std::map<std::string, int> replies;
    for (const std::string& line : Lines(json.output)) {
        std::smatch m;
        if (std::regex_match(line, m, reply)) {
            // All three must be the same address; a reply credited to the wrong host would differ
            // in one of them.
            EXPECT_EQ(m[1], m[2]) << line;
            EXPECT_EQ(m[1], m[3]) << line;
            ++replies[m[1]];
        }
    }
    // Checked before the loop below, whose operator[] adds an entry of 0 for a host that is
    // missing and would change the size.
    EXPECT_EQ(replies.size(), hosts.size());
    for (const std::string& host : hosts)
        EXPECT_EQ(replies[host], 2) << host;
}

}  // namespace
