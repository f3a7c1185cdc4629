// Whole runs of the shipped dialog on real sockets inside a testbed, headless:
// the exact report, the statistics, the fastest address and stopping at every wait.
#include "NetbedFixture.h"
#include "res/Resource.h"
#include "tests/support/ReportLines.h"
#include "tests/support/ShippedRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The cases fill this by position and leave the rest at the defaults: {target, 2, 64, 32, 300}
// sets a timeout of 300 and keeps interval 0 and DF off. Reordering the fields would silently
// change what the cases mean.
struct RunSettings {
    std::string host;
    int count = 2;
    int ttl = 64;
    int bytes = 32;
    int timeout = 2000;
    int interval = 0;
    bool dontFragment = false;
};

// What one run left in the dialog. The messages are those of this run alone, and stopToEnd stays
// zero unless the run was stopped.
struct RunOutcome {
    std::vector<std::string> lines;  // the report split at CR LF; the last one is empty
    std::string fastIp;
    std::vector<std::u16string> messages;
    Clock::duration stopToEnd{};
};

using report::Averages;
using report::ExpectLines;
using report::SplitLines;

class WorkerNetTest : public NetbedTest {
protected:
    // One run of the dialog inside the client namespace (its worker inherits it). With
    // stopWhen, Stop is pressed as soon as the report satisfies it.
    RunOutcome Run(const RunSettings& settings, const std::function<bool(const std::string&)>& stopWhen = {})
    {
        // Every field is written for each run, because one dialog serves all cases of a test and
        // would otherwise keep the values of the case before.
        dialog.SetText(IDC_HOST, settings.host);
        dialog.SetText(IDC_COUNT, std::to_string(settings.count));
        dialog.SetText(IDC_TTL, std::to_string(settings.ttl));
        dialog.SetText(IDC_BYTES, std::to_string(settings.bytes));
        dialog.SetText(IDC_TIMEOUT, std::to_string(settings.timeout));
        dialog.SetText(IDC_INTERVAL, std::to_string(settings.interval));
        dialog.SetChecked(IDC_DF, settings.dontFragment);
        // The dialog's list of message boxes grows from run to run. Its size now marks where this
        // run's messages start: with 1 earlier and 2 at the end, only the second is returned.
        const size_t earlierMessages = dialog.MessageBoxes().size();

        RunOutcome outcome;
        // This must come before the run is started, since a new thread takes the network namespace
        // of the thread that creates it. The calling thread returns to its old namespace when
        // Run() ends.
        netbed::NetnsScope inside(testbed->Client());
        EXPECT_TRUE(inside.Entered());
        if (stopWhen) {
            dialog.PressPingStop();
            EXPECT_TRUE(dialog.PumpUntil([&] { return stopWhen(dialog.Output()); }, 30000));
            const Clock::time_point stoppedAt = Clock::now();
            // The button reads "Stop" only during a run and "Ping" when idle. If the run ended
            // before the condition was seen, pressing it would start another one.
            if (dialog.TextUtf8(IDC_PING) == "Stop")  // never a new run
                dialog.PressPingStop();
            // The time is taken when the worker is gone; the pumping until the dialog is idle
            // comes afterwards and does not count.
            EXPECT_TRUE(dialog.PumpUntil([&] { return !dialog.HasWorker(); }));
            outcome.stopToEnd = Clock::now() - stoppedAt;
            EXPECT_TRUE(dialog.PumpUntil([&] { return dialog.Idle(); }));
        } else {
            EXPECT_TRUE(dialog.Run()) << "the run did not end";
        }
        outcome.lines = SplitLines(dialog.Output());
        outcome.fastIp = dialog.TextUtf8(IDC_FAST_IP);
        const std::vector<std::u16string> messages = dialog.MessageBoxes();
        outcome.messages.assign(messages.begin() + static_cast<long>(earlierMessages), messages.end());
        // Whatever happened, the dialog is idle again.
        EXPECT_TRUE(dialog.Idle());
        EXPECT_EQ(dialog.TextUtf8(IDC_PING), "Ping");
        return outcome;
    }

    ShippedRun dialog;
};

// Builds the expected report section of one address: blank line, heading, replies, blank line,
// statistics, and the round trip lines if any answer was timed. Two replies with round trip make 2
// + 2 + 3 + 2 = 9 lines. The {ms} and {time} marks stay in the text for ExpectLines, as measured
// times differ from run to run.
std::vector<std::string> Block(const std::string& address, int bytes, const std::vector<std::string>& replies,
                               const std::string& packets, bool roundTrip)
{
    std::vector<std::string> lines = {"", "Pinging [" + address + "] with " + std::to_string(bytes) + " bytes of data"};
    lines.insert(lines.end(), replies.begin(), replies.end());
    lines.insert(lines.end(), {"", "Ping statistics for [" + address + "]:", "\tPackets: " + packets});
    if (roundTrip)
        lines.insert(lines.end(), {"Approximate round trip times in milli-seconds:",
                                   "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms"});
    return lines;
}

TEST_F(WorkerNetTest, EachKindOfAnswerGivesItsReportLines)
{
    const std::string target = netbed::TargetAddress(1);
    const std::string router = netbed::ROUTER_ADDRESS;
    // The reply sets out with TTL 64 and loses one at the router, hence 63.
    const std::string echo = "Reply from " + target + ": bytes=32 {time} TTL=63";
    const std::string tooBig = "Packet needs to be fragmented but DF set";
    const std::string unreachable = "Reply from " + router + ": Destination Unreachable![time={ms}ms]";
    const struct {
        const char* name;
        // With the client's MTU at 576, 1000 data bytes plus 8 of ICMP and 20 of IP header make
        // 1028, which does not fit. DF forbids fragments, so both requests fail on the client
        // itself and Sent stays 0.
        netbed::TestbedOptions bed;
        // At a link MTU of 800 the 1028-byte packet still leaves the client, whose link takes
        // 1500, and the router answers with an error. Linux then remembers the smaller path MTU,
        // so the second request fails locally: one unreachable line, one "too big" line, Sent = 1.
        // With DF off the same packet is fragmented and both requests are answered.
        netbed::TargetOptions target;
        // Empty means no peer. The cases that start one also silence the target's kernel, so that
        // its ordinary echo replies do not compete with the peer's answers.
        std::vector<std::string> peer;  // run nelvar-icmppeer in the target with these arguments
        const char* routerRoute;
        RunSettings settings;
        // May hold fewer lines than answers were received: the last case counts one answer and
        // expects no line for it.
        std::vector<std::string> replies;
        // An ICMP error counts as received, a timeout as lost, and a request that could not be
        // sent as neither.
        std::string packets;
        // True where at least one answer arrived, errors included. It also decides whether the
        // fastest address box is expected to change.
        bool roundTrip;
    } cases[] = {
        {"replies", {}, {}, {}, nullptr, {target}, {echo, echo}, "Sent = 2, Received = 2, Lost = 0 <0% Lost>", true},
        {"TTL expires at the router",
         {},
         {},
         {},
         nullptr,
         {target, 2, 1},
         {"Reply from " + router + ": TTL expired![time={ms}ms]",
          "Reply from " + router + ": TTL expired![time={ms}ms]"},
         "Sent = 2, Received = 2, Lost = 0 <0% Lost>",
         true},
        {"unreachable route",
         {},
         {},
         {},
         "198.19.200.0/24",
         {"198.19.200.9"},
         {unreachable, unreachable},
         "Sent = 2, Received = 2, Lost = 0 <0% Lost>",
         true},
        {"silent target",
         {},
         {1500, false, 0},
         {},
         nullptr,
         {target, 2, 64, 32, 300},
         {"Request timed out", "Request timed out"},
         "Sent = 2, Received = 0, Lost = 2 <100% Lost>",
         false},
        {"own link too small",
         {576},
         {},
         {},
         nullptr,
         {target, 2, 64, 1000, 2000, 0, true},
         {tooBig, tooBig},
         "Sent = 0, Received = 0, Lost = 0 <0% Lost>",
         false},
        {"router link too small",
         {},
         {800, true, 0},
         {},
         nullptr,
         {target, 2, 64, 1000, 2000, 0, true},
         {unreachable, tooBig},
         "Sent = 1, Received = 1, Lost = 0 <0% Lost>",
         true},
        {"router link too small, DF off",
         {},
         {800, true, 0},
         {},
         nullptr,
         {target, 2, 64, 1000},
         {"Reply from " + target + ": bytes=1000 {time} TTL=63", "Reply from " + target + ": bytes=1000 {time} TTL=63"},
         "Sent = 2, Received = 2, Lost = 0 <0% Lost>",
         true},
        {"reassembly time exceeded",
         {},
         {1500, false, 0},
         {"--answer", "reassembly"},
         nullptr,
         {target, 1},
         {"Reply from " + target + ": Fragment reassembly time exceeded![time={ms}ms]"},
         "Sent = 1, Received = 1, Lost = 0 <0% Lost>",
         true},
        {"time exceeded with another code: counted, no line",
         {},
         {1500, false, 0},
         {"--answer", "ttl-other"},
         nullptr,
         {target, 1},
         {},
         "Sent = 1, Received = 1, Lost = 0 <0% Lost>",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build(c.bed);
        ASSERT_TRUE(bed.AddTarget(1, c.target)) << bed.Error();
        if (c.routerRoute) {
            ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "unreachable", c.routerRoute})) << bed.Error();
        }
        // Declared outside the if so that the peer lives through the run; it is stopped at the end
        // of each case.
        std::unique_ptr<netbed::NetnsProcess> peer;
        if (!c.peer.empty())
            peer = StartPeer(1, c.peer);
        dialog.SetText(IDC_OUTPUT, std::string());
        // A marker value: if it is still there after the run, the run did not write a fastest
        // address.
        dialog.SetText(IDC_FAST_IP, std::string("earlier"));

        const RunOutcome outcome = Run(c.settings);
        std::vector<std::string> expected = {"The IP is: " + c.settings.host};
        const std::vector<std::string> block =
            Block(c.settings.host, c.settings.bytes, c.replies, c.packets, c.roundTrip);
        expected.insert(expected.end(), block.begin(), block.end());
        // The report ends with CR LF, so splitting it leaves one empty piece at the end.
        expected.push_back("");
        ExpectLines(outcome.lines, expected);
        EXPECT_EQ(outcome.messages, std::vector<std::u16string>{u"Finished!"});
        // The box names the target, also when the answers came from the router.
        EXPECT_EQ(outcome.fastIp, c.roundTrip ? c.settings.host : "earlier");
    }
}

TEST_F(WorkerNetTest, ThreeAddressesOfOneNameAndTheFastestOfThem)
{
    const std::string first = netbed::TargetAddress(1, 2);
    const std::string second = netbed::TargetAddress(1, 3);
    const std::string third = netbed::TargetAddress(1, 4);
    const struct {
        const char* name;
        // Milliseconds for first, second and third. {40, 10, 25} makes the second fastest; in {30,
        // 0, 0} the second and third tie, and the second wins by coming earlier.
        int delays[3];
        std::string fastest;
    } cases[] = {
        {"the lowest average wins", {40, 10, 25}, second},
        {"an equal average keeps the earlier address", {30, 0, 0}, second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build();
        // The kernel is silent because its immediate replies would defeat the peer's delays. The
        // two extra addresses are .3 and .4.
        ASSERT_TRUE(bed.AddTarget(1, {1500, false, 2})) << bed.Error();
        ASSERT_TRUE(bed.UseHosts(first + " multi.nelvar.test\n" + second + " multi.nelvar.test\n" + third +
                                 " multi.nelvar.test\n"))
            << bed.Error();
        auto peer = StartPeer(1, {"--delay", first + "=" + std::to_string(c.delays[0]), "--delay",
                                  second + "=" + std::to_string(c.delays[1]), "--delay",
                                  third + "=" + std::to_string(c.delays[2])});
        dialog.SetText(IDC_OUTPUT, std::string());

        const auto start = Clock::now();
        // The blanks and the tab around the name are deliberate: the run has to resolve it all the
        // same. Four requests go to each address.
        const RunOutcome outcome = Run({"  multi.nelvar.test\t", 4});
        const auto took = Clock::now() - start;

        // The addresses are all listed before the first one is pinged, so these three lines
        // precede the three blocks.
        std::vector<std::string> expected = {"The IP is: " + first, "The IP is: " + second, "The IP is: " + third};
        for (const std::string& address : {first, second, third}) {
            const std::string reply = "Reply from " + address + ": bytes=32 {time} TTL=63";
            const std::vector<std::string> block =
                Block(address, 32, {reply, reply, reply, reply}, "Sent = 4, Received = 4, Lost = 0 <0% Lost>", true);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        expected.push_back("");
        ExpectLines(outcome.lines, expected);

        const std::vector<int> averages = Averages(outcome.lines);
        // Aborts the test on any other number, because the loop and the tie check below index
        // three averages.
        ASSERT_EQ(averages.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Millisecond ticks and scheduling: a send time read late can make an answer
            // look a little early, a busy machine makes it late.
            EXPECT_GE(averages[i], c.delays[i] - 3) << i;
            // A delay of 25 may measure 22 to 40 and one of 10 may measure 7 to 25. These ranges
            // meet, so the winner is first judged by the measured averages and not by the delays.
            EXPECT_LE(averages[i], c.delays[i] + 15) << i;
        }
        // The rule, on what was measured: the lowest average, the earlier address on a tie.
        // On a loaded machine equal delays can still measure a millisecond apart; the
        // scripted-network run tests the tie itself without that risk.
        const std::string addresses[] = {first, second, third};
        // min_element returns the first of equal minima, which is the tie rule itself: averages of
        // 30, 1 and 1 give index 1, the second address.
        const size_t lowest = size_t(std::min_element(averages.begin(), averages.end()) - averages.begin());
        EXPECT_EQ(outcome.fastIp, addresses[lowest]);
        // Only equal delays that measured differently skip the check of the named winner; in the
        // first case the delays differ, so it is always made.
        if (c.delays[1] == c.delays[2] && averages[1] != averages[2])
            std::printf("equal delays measured %d and %d ms; the tie went untested this time\n", averages[1],
                        averages[2]);
        else
            EXPECT_EQ(outcome.fastIp, c.fastest);
        // Three statistics pauses and two waits between addresses of 500 ms each.
        EXPECT_GE(took, std::chrono::milliseconds(5 * 500));
    }
}

TEST_F(WorkerNetTest, StopAtEveryWaitEndsWithTheStatisticsAndUserCanceled)
{
    const std::string first = netbed::TargetAddress(1, 2);
    const std::string second = netbed::TargetAddress(1, 3);
    const std::string reply = "Reply from " + first + ": bytes=32 {time} TTL=63";
    const std::string roundTrip = "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms";
    const struct {
        const char* name;
        bool kernelAnswers;
        // Each case stretches the wait it aims at: a timeout of 10000 for the answer that never
        // comes, an interval of 10000 between requests, and a count of 1 so that the wait for the
        // next address follows the first statistics.
        RunSettings settings;
        // Chosen so that the wanted wait comes right after this text. "Average =", for example,
        // stands in the last statistics line of the first address, before the second is visited.
        std::string stopAfter;  // set the stop once the report holds this text
        // Only the end of the report is compared. In the first case it shows Sent = 0: a request
        // stopped while still waiting is not counted at all.
        std::vector<std::string> tail;
        std::string fastIp;
    } cases[] = {
        {"while a request waits for its answer",
         false,
         {"multi.nelvar.test", 4, 64, 32, 10000},
         "with 32 bytes of data",
         {"Pinging [" + first + "] with 32 bytes of data", "", "Ping statistics for [" + first + "]:",
          "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>", "", "User canceled", ""},
         "earlier"},
        {"between two requests",
         true,
         {"multi.nelvar.test", 4, 64, 32, 2000, 10000},
         "Reply from",
         {reply, "", "Ping statistics for [" + first + "]:", "\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>",
          "Approximate round trip times in milli-seconds:", roundTrip, "", "User canceled", ""},
         first},
        {"between two addresses",
         true,
         {"multi.nelvar.test", 1},
         "Average =",
         {"", "Ping statistics for [" + first + "]:", "\tPackets: Sent = 1, Received = 1, Lost = 0 <0% Lost>",
          "Approximate round trip times in milli-seconds:", roundTrip, "", "User canceled", ""},
         first},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build();
        ASSERT_TRUE(bed.AddTarget(1, {1500, c.kernelAnswers, 1})) << bed.Error();
        ASSERT_TRUE(bed.UseHosts(first + " multi.nelvar.test\n" + second + " multi.nelvar.test\n")) << bed.Error();
        dialog.SetText(IDC_OUTPUT, std::string());
        dialog.SetText(IDC_FAST_IP, std::string("earlier"));

        const std::string stopAfter = c.stopAfter;
        const RunOutcome outcome = Run(c.settings, [stopAfter](const std::string& report) {
            return report.find(stopAfter) != std::string::npos;
        });

        // Without this guard a short report would put the start of the tail before the beginning
        // of the lines.
        ASSERT_GE(outcome.lines.size(), c.tail.size());
        const std::vector<std::string> tail(outcome.lines.end() - static_cast<long>(c.tail.size()),
                                            outcome.lines.end());
        ExpectLines(tail, c.tail);
        const std::string report = dialog.Output();
        // The second address may well appear in the "The IP is" lines at the top, so the search is
        // for its "Pinging" heading.
        EXPECT_EQ(report.find("Pinging [" + second + "]"), std::string::npos) << "the next address was visited";
        // Checked on the raw text, since the split lines no longer show whether the line ends were
        // CR LF.
        const std::string end = "\r\n\r\nUser canceled\r\n";
        ASSERT_GE(report.size(), end.size());
        EXPECT_EQ(report.substr(report.size() - end.size()), end);
        // A stopped run ends without the "Finished!" box that a complete run shows.
        EXPECT_TRUE(outcome.messages.empty());
        EXPECT_EQ(outcome.fastIp, c.fastIp);
        // Seen at once; what remains is the statistics pause of 500 ms.
        EXPECT_LT(outcome.stopToEnd, std::chrono::milliseconds(500 + 300));
    }
}

}  // namespace
