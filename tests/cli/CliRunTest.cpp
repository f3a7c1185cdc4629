// Whole nelvar-cli runs on the scripted network: the text is the window's report with LF,
// the JSON lines follow the run, and the exit status says whether an echo reply came.
#include "cli/CliRun.h"
#include "cli/JsonEvents.h"
#include "dialog/OutputBox.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/RunAssembly.h"
#include "tests/support/FakeDialog.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/ReportLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A is listed before B and answers more slowly (30 ms against 7 ms in TwoAddresses), so the
// fastest address changes from A to B during a full run. Several JSON expectations spell these
// addresses out as literals, so a new value here has to be carried over to them by hand.
const std::string A = "198.18.0.2";
const std::string B = "198.18.0.3";
const std::string ROUTER = "198.18.0.1";
// 2026-12-24T08:30:00.000042Z: every event's time in these runs.
constexpr int64_t FIXED_TIME_US = 1798101000000042;

// The initial -1 is none of the statuses the tests expect (0, 1 or 2), so a status that was never
// assigned cannot pass for a real one.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A scripted network: each test fills it before the run.
using Script = std::function<void(FakeEngineIo&)>;

// Runs CliMain against one fake network that is filled by the script before the run starts. The
// run function handed to CliMain reuses that single io, which suits a command line with one host;
// RunHostsOn builds a network per run instead.
CliResult RunCliOn(const Script& script, const std::vector<std::string>& args)
{
    FakeEngineIo io;
    script(io);
    StopSignal stop;
    CliResult result;
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) {
        // The clock has to be set before Run, because events are stamped while the run goes on.
        // With it fixed, the expected JSON and -D output can be compared as literal text.
        assembly.SetWallClock([] { return FIXED_TIME_US; });
        assembly.Run(io, runStop);
    };
    // Both sinks append, so the tests compare the whole text and do not depend on how many pieces
    // CliMain writes it in.
    result.status = CliMain(
        args, run, [&](const std::string& t) { result.out += t; }, [&](const std::string& t) { result.err += t; },
        stop);
    return result;
}

// The same run in the window: its report box and Fast IP box.
struct WindowResult {
    std::string output;
    std::string fastIp;
};

// Bypasses CliMain: the parameters go straight into a RunAssembly whose report is written to the
// fake dialog's box. The script fills a fresh FakeEngineIo here, so nothing left over from the
// command line's run can influence this one.
WindowResult RunWindowOn(const Script& script, const PingParameters& p)
{
    FakeEngineIo io;
    script(io);
    StopSignal stop;
    FakeDialog dialog;
    OutputBoxWriter box(dialog);
    RunAssembly run(p);
    // The box is attached before Run so that it receives the report from its first line.
    run.Report(box);
    run.Run(io, stop);
    return {dialog.Output(), dialog.TextUtf8(IDC_FAST_IP)};
}

// The window's text with every CR LF as LF.
std::string CrLfToLf(std::string text)
{
    // The search resumes at the LF just written, which cannot itself begin a CR LF pair. For
    // "a\r\nb" the pair is found at 1, the text becomes "a\nb", and the next search from 1 returns
    // npos and ends the loop. A CR without a following LF is kept, so it would show up as a
    // difference.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
        text.replace(at, 2, "\n");
    return text;
}

// The first two numbers of each peer come back in the reports as the round trip in milliseconds
// and the reply's TTL: "time=30ms TTL=64" for A and "time=7ms TTL=63" for B. The expected texts,
// averages and summary rows in the tests below are derived from them.
void TwoAddresses(FakeEngineIo& io)
{
    io.AddHost("peer", {A, B});
    io.AddPeer(A, {30, 64, false, 0});
    io.AddPeer(B, {7, 63, false, 0});
}

// Pins the text literally, whereas the next test only compares it with the window's. Both
// addresses are probed in the order they were resolved, each with its own statistics, and the Fast
// IP line comes last, naming B because 7 ms beats 30 ms.
TEST(CliRunTest, TextIsTheWindowsReportWithLfThenFastIp)
{
    const CliResult cli = RunCliOn(TwoAddresses, {"-c", "2", "-i", "0", "peer"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(cli.out, "The IP is: " + A + "\nThe IP is: " + B +
                           "\n"
                           "\nPinging [" +
                           A +
                           "] with 32 bytes of data\n"
                           "Reply from " +
                           A +
                           ": bytes=32 time=30ms TTL=64\n"
                           "Reply from " +
                           A +
                           ": bytes=32 time=30ms TTL=64\n"
                           "\nPing statistics for [" +
                           A +
                           "]:\n"
                           "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\n"
                           "Approximate round trip times in milli-seconds:\n"
                           "\tMinimum = 30ms, Maximum = 30ms, Average = 30ms\n"
                           "\nPinging [" +
                           B +
                           "] with 32 bytes of data\n"
                           "Reply from " +
                           B +
                           ": bytes=32 time=7ms TTL=63\n"
                           "Reply from " +
                           B +
                           ": bytes=32 time=7ms TTL=63\n"
                           "\nPing statistics for [" +
                           B +
                           "]:\n"
                           "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\n"
                           "Approximate round trip times in milli-seconds:\n"
                           "\tMinimum = 7ms, Maximum = 7ms, Average = 7ms\n"
                           "Fast IP: " +
                           B + "\n");
}

// Every kind of line the report has, compared with the window's report of the same run.
TEST(CliRunTest, EveryReportLineMatchesTheWindow)
{
    // Each case is run twice, once through the command line and once through the window, and the
    // two reports must agree. A script may therefore keep state only inside what it creates on
    // each call; otherwise the second run would see a different network.
    const struct {
        const char* name;
        Script script;
        std::vector<std::string> args;
        // The command line names a Fast IP only for echo replies; the window counts every answer.
        bool echoFastIp = true;
    } cases[] = {
        {"replies", TwoAddresses, {"-c", "3", "peer"}},
        {"timeouts", [](FakeEngineIo& io) { io.AddHost("peer", {A}); }, {"-c", "2", "--timeout", "100", "peer"}},
        {"bad host", [](FakeEngineIo& io) { io.AddHost("nowhere", {}); }, {"nowhere"}},
        {"icmp errors",
         [](FakeEngineIo& io) {
             io.AddHost("peer", {A});
             // The counter n belongs to the handler, and the script makes a new handler for each
             // network, so both runs start at the table's first row. With -c 4 and one address,
             // each of the four rows is used exactly once.
             io.onSend = [n = 0](FakeEngineIo& net, const SentRequest& r) mutable {
                 const uint8_t types[][2] = {{11, 0}, {3, 1}, {11, 1}, {11, 5}};
                 net.Deliver(2, FakeEngineIo::IcmpError(r, types[n % 4][0], types[n % 4][1], ROUTER), ROUTER);
                 ++n;
             };
         },
         {"-c", "4", "peer"},
         false},
        {"socket failure",
         [](FakeEngineIo& io) {
             io.AddHost("peer", {A, B});
             // The name still resolves to two addresses, but opening the socket fails. The report
             // must then describe the failure in the same words in both front ends.
             io.openError = 1;
         },
         {"peer"}},
        {"ipv6",
         [](FakeEngineIo& io) {
             io.AddHost("six", {"2001:db8:1::2", "2001:db8:1::3"});
             // Each address gets four probes and n runs on across both, so A's place is taken by
             // rows 0 to 3 for the first address and the same rows again for the second. Row 0 is
             // the echo reply, which means both addresses have one real answer and the Fast IP
             // line is expected here, unlike in the ICMP error case.
             io.onSend = [n = 0](FakeEngineIo& net, const SentRequest& r) mutable {
                 const uint8_t types[][2] = {{129, 0}, {3, 0}, {1, 0}, {2, 0}};
                 if (types[n % 4][0] == ICMP6_TYPE_ECHO_REPLY)
                     net.Deliver(2, FakeEngineIo::Echo6Reply(r), r.to, 60);
                 else
                     net.Deliver(2, FakeEngineIo::Icmp6Error(r, types[n % 4][0], types[n % 4][1], 1280), "2001:db8::1");
                 ++n;
             };
         },
         {"-c", "4", "--df", "six"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult cli = RunCliOn(c.script, c.args);
        // The window's parameters come from parsing the same arguments, so the count, timeout and
        // other ping options cannot drift apart between the two runs. The ASSERT ends the whole
        // test, not just this case, if the arguments do not parse to a run.
        const CliCommand command = ParseCommandLine(c.args);
        ASSERT_EQ(command.action, CLI_RUN);
        const WindowResult window = RunWindowOn(c.script, command.settings.ping);
        // The condition groups as (empty or not echoFastIp), and only then chooses between nothing
        // and the extra line. The window shows its Fast IP in a separate box, so that line has to
        // be added to the report text before comparing.
        const std::string fastIp = window.fastIp.empty() || !c.echoFastIp ? "" : "Fast IP: " + window.fastIp + "\n";
        EXPECT_EQ(cli.out, CrLfToLf(window.output) + fastIp);
        // Without this check two empty reports would count as a match.
        EXPECT_NE(window.output, "");
    }
}

TEST(CliRunTest, ExitStatusSaysWhetherAnEchoReplyCame)
{
    // Status 0 needs an echo reply from at least one address, 1 means the run took place without
    // one, and 2 means the arguments were refused or the name did not resolve. JSON output does
    // not change the status, as the second bad host case shows.
    const struct {
        const char* name;
        Script script;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"replies", TwoAddresses, {"peer"}, 0},
        {"one of two addresses answers",
         [](FakeEngineIo& io) {
             // A has no peer behind it and stays silent until its 50 ms timeout. B's single reply
             // is enough for status 0.
             io.AddHost("peer", {A, B});
             io.AddPeer(B, {5, 64, false, 0});
         },
         {"-c", "1", "--timeout", "50", "peer"},
         0},
        {"silence", [](FakeEngineIo& io) { io.AddHost("peer", {A}); }, {"--timeout", "50", "peer"}, 1},
        {"only a router answers",
         [](FakeEngineIo& io) {
             io.AddHost("peer", {A});
             // The router's time exceeded message is an answer to the probe but not an echo reply,
             // so the status is the same 1 as for silence.
             io.onSend = [](FakeEngineIo& net, const SentRequest& r) {
                 net.Deliver(1, FakeEngineIo::IcmpError(r, 11, 0, ROUTER), ROUTER);
             };
         },
         {"peer"},
         1},
        {"no socket",
         [](FakeEngineIo& io) {
             io.AddHost("peer", {A});
             io.openError = 1;
         },
         {"peer"},
         1},
        {"count zero is refused", TwoAddresses, {"-c", "0", "peer"}, 2},
        {"bad host", [](FakeEngineIo& io) { io.AddHost("nowhere", {}); }, {"nowhere"}, 2},
        {"bad host, json", [](FakeEngineIo& io) { io.AddHost("nowhere", {}); }, {"-j", "nowhere"}, 2},
        {"bad usage", TwoAddresses, {"--ttl", "300", "peer"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunCliOn(c.script, c.args).status, c.status);
    }
}

TEST(CliRunTest, JsonFollowsTheRun)
{
    // The "ttl":64 and "ttl":63 expected below are those of the replies, as set in TwoAddresses;
    // the 9 given with -t does not appear in the output. The 64 given with -s does, as "bytes". A
    // "fastest" event follows each address's statistics here because B, at 7000 microseconds,
    // improves on A's 30000.
    const CliResult cli = RunCliOn(TwoAddresses, {"--json", "-c", "1", "-s", "64", "-t", "9", "peer"});
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.err, "");
    EXPECT_EQ(
        cli.out,
        "{\"event\":\"address\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.2\"}\n"
        "{\"event\":\"address\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.3\"}\n"
        "{\"event\":\"reply\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.2\",\"seq\":0,\"bytes\":"
        "64,\"from\":\"198.18.0.2\","
        "\"ttl\":64,\"rtt_us\":30000}\n"
        "{\"event\":\"statistics\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.2\",\"sent\":1,"
        "\"received\":1,\"lost\":0,"
        "\"loss_percent\":0,\"min_us\":30000,\"avg_us\":30000,\"max_us\":30000,\"mdev_us\":0,\"echo_replies\":1}\n"
        "{\"event\":\"fastest\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.2\"}\n"
        "{\"event\":\"reply\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.3\",\"seq\":0,\"bytes\":"
        "64,\"from\":\"198.18.0.3\","
        "\"ttl\":63,\"rtt_us\":7000}\n"
        "{\"event\":\"statistics\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.3\",\"sent\":1,"
        "\"received\":1,\"lost\":0,"
        "\"loss_percent\":0,\"min_us\":7000,\"avg_us\":7000,\"max_us\":7000,\"mdev_us\":0,\"echo_replies\":1}\n"
        "{\"event\":\"fastest\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0.3\"}\n"
        "{\"event\":\"end\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"cancelled\":false}\n");
}

// The ICMP type and code are ICMPv6's own (time exceeded is 3 there). A router's answer is
// counted as received in the report's lines but names no fastest address: the Fast IP, the
// JSON and the exit status agree that the host itself never answered.
TEST(CliRunTest, JsonCarriesIpv6AddressesAsText)
{
    const Script script = [](FakeEngineIo& io) {
        io.AddHost("six", {"2001:db8:1::2"});
        io.onSend = [](FakeEngineIo& net, const SentRequest& r) {
            // The delay of 3 ms turns up as "rtt_us":3000, and the last argument as "ttl":64. The
            // event carries both addresses: "address" is the probed host and "from" is the router
            // that answered.
            net.Deliver(3, FakeEngineIo::Icmp6Error(r, ICMP6_TYPE_TIME_EXCEEDED, 0), "2001:db8::1", 64);
        };
    };
    const CliResult cli = RunCliOn(script, {"--json", "-c", "1", "-t", "1", "six"});
    EXPECT_EQ(cli.status, 1) << "no echo reply came";
    EXPECT_EQ(cli.out,
              "{\"event\":\"address\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"2001:db8:1::2\"}\n"
              "{\"event\":\"ttl_expired\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"2001:db8:1::2\","
              "\"seq\":0,\"bytes\":32,"
              "\"from\":\"2001:db8::1\",\"ttl\":64,\"rtt_us\":3000,\"icmp_type\":3,\"icmp_code\":0}\n"
              "{\"event\":\"statistics\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"2001:db8:1::2\","
              "\"sent\":1,\"received\":1,\"lost\":0,"
              "\"loss_percent\":0,\"min_us\":3000,\"avg_us\":3000,\"max_us\":3000,\"mdev_us\":0,"
              "\"echo_replies\":0}\n"
              "{\"event\":\"end\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"cancelled\":false}\n");
    // This run omits -t 1 and still gets the same answer, since the script sends time exceeded for
    // whatever it receives. The text names the router in the reply line, and the missing Fast IP
    // line at the end matches the missing "fastest" event above.
    const CliResult text = RunCliOn(script, {"-c", "1", "six"});
    EXPECT_EQ(text.out, "The IP is: 2001:db8:1::2\n\nPinging [2001:db8:1::2] with 32 bytes of data\n"
                        "Reply from 2001:db8::1: TTL expired![time=3ms]\n\nPing statistics for [2001:db8:1::2]:\n"
                        "\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>\n"
                        "Approximate round trip times in milli-seconds:\n"
                        "\tMinimum = 3ms, Maximum = 3ms, Average = 3ms\n");
    EXPECT_EQ(text.status, 1);
}

// A stop must still produce the statistics of the address in progress, then the cancel notice,
// then the Fast IP. The status stays 0 because echo replies had arrived before the stop.
TEST(CliRunTest, StopWritesTheStatisticsThenUserCanceled)
{
    const Script stopped = [](FakeEngineIo& io) {
        TwoAddresses(io);
        // With an interval of 500, probes go out at 0, 500 and 1000 and are answered 30 ms later.
        // The stop at 1200 comes before a fourth probe at 1500, hence Sent = 3 and Received = 3
        // with nothing lost.
        io.StopAt(1200);  // during the first address's third interval
    };
    const CliResult text = RunCliOn(stopped, {"-c", "100", "--interval", "500", "peer"});
    EXPECT_EQ(text.status, 0);
    const std::string tail = "\nPing statistics for [" + A +
                             "]:\n"
                             "\tPackets: Sent = 3, Received = 3, Lost = 0 <0% Lost>\n"
                             "Approximate round trip times in milli-seconds:\n"
                             "\tMinimum = 30ms, Maximum = 30ms, Average = 30ms\n"
                             "\nUser canceled\n"
                             "Fast IP: " +
                             A + "\n";
    // The size check has to come first and has to be an ASSERT: on shorter output the unsigned
    // subtraction below would wrap around, and substr would throw instead of reporting a readable
    // failure.
    ASSERT_GE(text.out.size(), tail.size());
    EXPECT_EQ(text.out.substr(text.out.size() - tail.size()), tail) << text.out;
    // B was resolved along with A, so its address may appear in the opening list. Searching for
    // the end of its "Pinging" line shows that B was not probed after the stop.
    EXPECT_EQ(text.out.find(B + "] with"), std::string::npos);

    const CliResult json = RunCliOn(stopped, {"-j", "-c", "100", "--interval", "500", "peer"});
    EXPECT_EQ(json.status, 0);
    // JSON has no separate cancel line; the stop shows only as "cancelled":true in the closing
    // event, which directly follows the fastest address found so far.
    const std::string end = "{\"event\":\"fastest\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":\"198.18.0."
                            "2\"}\n{\"event\":\"end\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"cancelled\":true}\n";
    ASSERT_GE(json.out.size(), end.size());
    EXPECT_EQ(json.out.substr(json.out.size() - end.size()), end) << json.out;
}

// Several hosts, each on a scripted network of its own (the runs go at once).
CliResult RunHostsOn(const Script& script, const std::vector<std::string>& args)
{
    StopSignal stop;
    CliResult result;
    // The network is created inside the run function, so each host's run has its own while all of
    // them share one stop signal. The script may be called from several runs at once, so whatever
    // it captures should only be read.
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) {
        assembly.SetWallClock([] { return FIXED_TIME_US; });
        FakeEngineIo io;
        script(io);
        assembly.Run(io, runStop);
    };
    result.status = CliMain(
        args, run, [&](const std::string& t) { result.out += t; }, [&](const std::string& t) { result.err += t; },
        stop);
    return result;
}

// The lines that start with "HOST: " (or are "HOST:"), in order, without the prefix.
std::string LinesOf(const std::string& out, const std::string& host)
{
    std::string lines;
    // Lines of different hosts may be interleaved, but those of one host keep their order, so
    // filtering by prefix restores its report. "peer: Reply" yields "Reply" and a bare "peer:"
    // yields an empty line. The colon is part of the match, which keeps the summary's rows out;
    // lines of other hosts are dropped.
    for (const std::string& line : report::SplitLines(out, "\n")) {
        if (line == host + ":")
            lines += "\n";
        else if (line.rfind(host + ": ", 0) == 0)
            lines += line.substr(host.size() + 2) + "\n";
    }
    return lines;
}

// Every host's network is filled with all three names, although a run uses only its own. "nowhere"
// has an empty address list, which is how a name that does not resolve is scripted.
void ThreeKindsOfHost(FakeEngineIo& io)
{
    TwoAddresses(io);
    io.AddHost("router", {"198.18.1.2"});
    io.AddHost("nowhere", {});
    io.onSend = [](FakeEngineIo& net, const SentRequest& r) {
        // The handler sees each request sent on the network, including those to A and B. Without
        // the address test, peer's probes would draw the router's error as well.
        if (r.to == "198.18.1.2")
            net.Deliver(1, FakeEngineIo::IcmpError(r, 3, 1, ROUTER), ROUTER);
    };
}

// Each host's lines are its own report, prefixed; the summary counts echo replies only (the
// router's answers are "Received" in that host's lines, not in the table), and a name that
// does not resolve makes the status 2 while the others run to their end.
TEST(CliRunTest, SeveralHostsEachReportPrefixedThenTheSummary)
{
    const CliResult cli = RunHostsOn(ThreeKindsOfHost, {"-c", "1", "peer", "router", "nowhere"});
    EXPECT_EQ(cli.status, 2);
    EXPECT_EQ(LinesOf(cli.out, "peer"), "The IP is: " + A + "\nThe IP is: " + B + "\n\nPinging [" + A +
                                            "] with 32 bytes of data\nReply from " + A +
                                            ": bytes=32 time=30ms TTL=64\n\nPing statistics for [" + A +
                                            "]:\n\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>\n"
                                            "Approximate round trip times in milli-seconds:\n"
                                            "\tMinimum = 30ms, Maximum = 30ms, Average = 30ms\n\nPinging [" +
                                            B + "] with 32 bytes of data\nReply from " + B +
                                            ": bytes=32 time=7ms TTL=63\n\nPing statistics for [" + B +
                                            "]:\n\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>\n"
                                            "Approximate round trip times in milli-seconds:\n"
                                            "\tMinimum = 7ms, Maximum = 7ms, Average = 7ms\nFast IP: " +
                                            B + "\n");
    EXPECT_EQ(LinesOf(cli.out, "router"),
              "The IP is: 198.18.1.2\n\nPinging [198.18.1.2] with 32 bytes of data\n"
              "Reply from 198.18.0.1: Destination Unreachable![time=1ms]\n\nPing statistics for [198.18.1.2]:\n"
              "\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>\n"
              "Approximate round trip times in milli-seconds:\n\tMinimum = 1ms, Maximum = 1ms, Average = 1ms\n");
    // One line, without the window's lone line feed after it.
    EXPECT_EQ(LinesOf(cli.out, "nowhere"), "Bad host name nowhere\n");
    // The peer row pools both addresses: 30 and 7 give an average of 18.5, and each lies 11.5 from
    // it, which is the Mdev. Sent is 2 because -c 1 applies to each address. The router row has 0
    // received and 100% loss, and with no echo times its columns hold dashes. The unresolved host
    // sent nothing, and its loss is given as 0%.
    const std::string summary = "\n"
                                "Host     Fastest IP     Sent  Received  Loss  Min ms  Avg ms  Max ms  Mdev ms\n"
                                "peer     198.18.0.3        2         2    0%   7.000  18.500  30.000   11.500\n"
                                "router   -                 1         0  100%       -       -       -        -\n"
                                "nowhere  Bad host name     0         0    0%       -       -       -        -\n";
    ASSERT_GE(cli.out.size(), summary.size());
    EXPECT_EQ(cli.out.substr(cli.out.size() - summary.size()), summary) << cli.out;
    // Every line before the summary belongs to a host.
    for (const std::string& line : report::SplitLines(cli.out.substr(0, cli.out.size() - summary.size()), "\n")) {
        // LinesOf silently skips lines without a known prefix, so the comparisons above would not
        // notice a stray one. This check does.
        const bool named = line.empty() || line.rfind("peer:", 0) == 0 || line.rfind("router:", 0) == 0 ||
                           line.rfind("nowhere:", 0) == 0;
        EXPECT_TRUE(named) << line;
    }
}

// The summary's columns line up on a terminal whatever script a host name is in: a wide
// character takes two columns, a combining mark none.
TEST(CliRunTest, SummaryColumnsLineUpForWideAndCombiningNames)
{
    // In both names the dot ends the last hex escape; a hexadecimal digit directly after it would
    // be read as part of the escape. Both names are 11 bytes long but 9 columns wide: two wide
    // characters plus five, and four letters plus a mark of no width plus five.
    const std::string tokyo = "\xe6\x9d\xb1\xe4\xba\xac.test";  // 東京.test: 9 columns in 7 characters
    const std::string cafe = "cafe\xcc\x81.test";               // café.test with a combining acute
    const Script script = [&](FakeEngineIo& io) {
        io.AddHost(tokyo, {A});
        io.AddHost(cafe, {B});
        io.AddHost("peer", {A});
        io.AddPeer(A, {30, 64, false, 0});
        io.AddPeer(B, {7, 63, false, 0});
    };
    const CliResult cli = RunHostsOn(script, {"-c", "1", "-q", tokyo, cafe, "peer"});
    EXPECT_EQ(cli.status, 0) << cli.err;
    // The host column is 9 wide plus a gap of 2, so "peer" is followed by seven spaces. Padding by
    // bytes would take the column as 11 wide and shift the peer row two places to the right of the
    // others.
    const std::string summary = "\n"
                                "Host       Fastest IP  Sent  Received  Loss  Min ms  Avg ms  Max ms  Mdev ms\n" +
                                tokyo + "  " + A + "     1         1    0%  30.000  30.000  30.000    0.000\n" + cafe +
                                "  " + B +
                                "     1         1    0%   7.000   7.000   7.000    0.000\n"
                                "peer       " +
                                A + "     1         1    0%  30.000  30.000  30.000    0.000\n";
    ASSERT_GE(cli.out.size(), summary.size()) << cli.out;
    EXPECT_EQ(cli.out.substr(cli.out.size() - summary.size()), summary) << cli.out;
}

TEST(CliRunTest, SeveralHostsExitStatusCountsEchoRepliesOfEveryHost)
{
    // Naming the same host twice is allowed. Status 0 needs an echo reply from each host, so one
    // host with only router errors makes it 1, and an unresolved name makes it 2 even when another
    // host would give 1. For the addresses within one host, a single reply is enough.
    EXPECT_EQ(RunHostsOn(ThreeKindsOfHost, {"-c", "1", "peer", "peer"}).status, 0);
    EXPECT_EQ(RunHostsOn(ThreeKindsOfHost, {"-c", "1", "peer", "router"}).status, 1);
    EXPECT_EQ(RunHostsOn(ThreeKindsOfHost, {"-c", "1", "-j", "router", "nowhere"}).status, 2);
}

// In JSON every object names its host, and the router's answers name no fastest address.
TEST(CliRunTest, SeveralHostsInJsonNameTheirHost)
{
    const CliResult cli = RunHostsOn(ThreeKindsOfHost, {"-j", "-c", "1", "peer", "router"});
    EXPECT_EQ(cli.status, 1);
    std::string peer, router;
    for (const std::string& line : report::SplitLines(cli.out, "\n")) {
        // The two hosts' lines can come in any order relative to each other, so the test collects
        // them per host before comparing. The prefix also fixes the order of the fields: event,
        // host, time.
        if (line.rfind("{\"event\":\"fastest\",\"host\":\"peer\",\"time\":\"2026-12-24T08:30:00.000042Z\",", 0) == 0)
            peer += line + "\n";
        EXPECT_EQ(line.find("\"fastest\",\"host\":\"router\""), std::string::npos) << line;
        if (line.find("\"host\":\"router\"") != std::string::npos)
            router += line + "\n";
    }
    EXPECT_EQ(peer, "{\"event\":\"fastest\",\"host\":\"peer\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":"
                    "\"198.18.0.2\"}\n"
                    "{\"event\":\"fastest\",\"host\":\"peer\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"address\":"
                    "\"198.18.0.3\"}\n");
    // The closing brace in the pattern requires the count to be exactly 0 and the last field of
    // the statistics object.
    EXPECT_NE(router.find("\"echo_replies\":0}"), std::string::npos) << router;
    EXPECT_NE(
        router.find(
            "{\"event\":\"end\",\"host\":\"router\",\"time\":\"2026-12-24T08:30:00.000042Z\",\"cancelled\":false}"),
        std::string::npos);
}

// -q keeps the statistics and the Fast IP; -D puts the event's time before every line.
TEST(CliRunTest, QuietAndTimeStampedReports)
{
    // With the address list and replies left out, the first statistics block also loses its
    // leading blank line, while the second keeps it as a separator.
    EXPECT_EQ(RunCliOn(TwoAddresses, {"-q", "-c", "2", "peer"}).out,
              "Ping statistics for [" + A +
                  "]:\n\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\n"
                  "Approximate round trip times in milli-seconds:\n\tMinimum = 30ms, Maximum = 30ms, Average = 30ms\n"
                  "\nPing statistics for [" +
                  B +
                  "]:\n\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\n"
                  "Approximate round trip times in milli-seconds:\n\tMinimum = 7ms, Maximum = 7ms, Average = 7ms\n"
                  "Fast IP: " +
                  B + "\n");
    // Kept without the trailing space that EpochStamp adds, because an empty report line is
    // expected as the bare stamp followed by the line feed.
    const std::string stamp = "[1798101000.000042]";
    // An error is reported even with -q. A single host keeps the empty line after the message,
    // which the several-hosts form leaves out.
    EXPECT_EQ(RunCliOn([](FakeEngineIo& io) { io.AddHost("nowhere", {}); }, {"-q", "nowhere"}).out,
              "Bad host name nowhere\n\n");
    const std::string stamped = RunCliOn(TwoAddresses, {"-D", "-c", "1", "-4", "peer"}).out;
    // The expected start stops in the middle of the first reply line, at the "b" of "bytes". The
    // loop below checks the stamp on the remaining lines, including the Fast IP.
    const std::string start = stamp + " The IP is: " + A + "\n" + stamp + " The IP is: " + B + "\n" + stamp + "\n" +
                              stamp + " Pinging [" + A + "] with 32 bytes of data\n" + stamp + " Reply from " + A +
                              ": b";
    EXPECT_EQ(stamped.substr(0, start.size()), start);
    for (const std::string& line : report::SplitLines(RunCliOn(TwoAddresses, {"-D", "-c", "1", "peer"}).out, "\n"))
        EXPECT_TRUE(line.empty() || line.rfind(stamp, 0) == 0) << line;
}

TEST(CliRunTest, EpochStampsAndRfc3339Times)
{
    // The microseconds are split into whole seconds and a fraction of six digits padded with
    // zeros, so 5 gives "0.000005". The closing space separates the stamp from the line it
    // precedes.
    EXPECT_EQ(EpochStamp(1798101000000042), "[1798101000.000042] ");
    EXPECT_EQ(EpochStamp(5), "[0.000005] ");
    // The quotation marks are part of the result, so it can be placed in a JSON object as a string
    // value.
    EXPECT_EQ(Rfc3339(1798101000000042), "\"2026-12-24T08:30:00.000042Z\"");
    // 2000 is a leap year because it is divisible by 400, which makes February 29 a check of the
    // calendar arithmetic. The fraction .999999 must be kept in full and not rounded up into the
    // next second.
    EXPECT_EQ(Rfc3339(951782400999999), "\"2000-02-29T00:00:00.999999Z\"");
}

}  // namespace
