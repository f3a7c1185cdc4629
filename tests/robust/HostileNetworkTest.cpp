// Whole runs of the shipped dialog on real sockets while the network misbehaves: answers with IP
// options, odd datagrams around the answer, duplicates, late answers and a flood of other
// hosts' replies. Each run is checked line by line, statistics included.
#include "NetbedFixture.h"
#include "res/Resource.h"
#include "tests/robust/ReportCheck.h"
#include "tests/support/ShippedRun.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using robust::ExpectLines;
using robust::SplitLines;

struct Settings {
    std::string host;
    int count = 3;
    int timeout = 2000;
    int interval = 0;
};

struct Outcome {
    std::vector<std::string> lines;
    std::string fastIp;
    std::vector<std::u16string> messages;
    Clock::duration took{};
    Clock::duration stopToEnd{};
};

class HostileNetworkTest : public NetbedTest {
protected:
    // One run of the dialog inside the client namespace (its worker inherits it); with
    // stopAfter, Stop is pressed once the report holds that text and `stopDelay` more has
    // passed.
    Outcome Run(const Settings& s, const std::string& stopAfter = {},
                std::chrono::milliseconds stopDelay = std::chrono::milliseconds(0))
    {
        ShippedRun dialog;
        dialog.SetText(IDC_HOST, s.host);
        dialog.SetText(IDC_COUNT, std::to_string(s.count));
        dialog.SetText(IDC_TTL, std::string("64"));
        dialog.SetText(IDC_TIMEOUT, std::to_string(s.timeout));
        dialog.SetText(IDC_INTERVAL, std::to_string(s.interval));
        dialog.SetText(IDC_FAST_IP, std::string("earlier"));

        Outcome outcome;
        netbed::NetnsScope inside(testbed->Client());
        EXPECT_TRUE(inside.Entered());
        const Clock::time_point start = Clock::now();
        dialog.PressPingStop();
        const auto ended = [&] { return !dialog.HasWorker(); };
        if (!stopAfter.empty()) {
            EXPECT_TRUE(dialog.PumpUntil([&] { return dialog.Output().find(stopAfter) != std::string::npos; }, 30000));
            const Clock::time_point stopAt = Clock::now() + stopDelay;
            dialog.PumpUntil([&] { return Clock::now() >= stopAt; }, 30000);
            const Clock::time_point stoppedAt = Clock::now();
            if (dialog.TextUtf8(IDC_PING) == "Stop")  // never a new run
                dialog.PressPingStop();
            EXPECT_TRUE(dialog.PumpUntil(ended));
            outcome.stopToEnd = Clock::now() - stoppedAt;
        } else {
            EXPECT_TRUE(dialog.PumpUntil(ended)) << "the run did not end";
        }
        outcome.took = Clock::now() - start;
        EXPECT_TRUE(dialog.PumpUntil([&] { return dialog.Idle(); }));
        outcome.lines = SplitLines(dialog.Output());
        outcome.fastIp = dialog.TextUtf8(IDC_FAST_IP);
        outcome.messages = dialog.MessageBoxes();
        EXPECT_TRUE(dialog.Idle());
        EXPECT_EQ(dialog.TextUtf8(IDC_PING), "Ping");
        return outcome;
    }
};

// The whole report of a one-address run that ended by itself.
std::vector<std::string> FinishedRun(const std::string& address, const std::vector<std::string>& replies,
                                     const std::string& packets, bool roundTrip)
{
    std::vector<std::string> lines = {"The IP is: " + address, "", "Pinging [" + address + "] with 32 bytes of data"};
    lines.insert(lines.end(), replies.begin(), replies.end());
    lines.insert(lines.end(), {"", "Ping statistics for [" + address + "]:", "\tPackets: " + packets});
    if (roundTrip)
        lines.insert(lines.end(), {"Approximate round trip times in milli-seconds:",
                                   "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms"});
    lines.push_back("");
    return lines;
}

// The peer answers after 20 ms and sends its odd datagrams at the same moment: none of
// them may end a request early, add a line or a count, or name another source.
TEST_F(HostileNetworkTest, OddDatagramsAroundEachAnswerLeaveTheReportExact)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::string target = netbed::TargetAddress(1);
    const std::string reply = "Reply from " + target + ": bytes=32 time={ms}ms TTL=63";
    const std::vector<std::string> expected =
        FinishedRun(target, {reply, reply, reply}, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", true);
    const struct {
        const char* name;
        std::vector<std::string> peer;
    } cases[] = {
        {"IP options in the answer", {"--options"}},
        {"another identifier", {"--odd", "wrong-id"}},
        {"another sequence", {"--odd", "wrong-seq"}},
        {"another ICMP type with our identifier and sequence", {"--odd", "other-type"}},
        {"our own request handed back", {"--odd", "echo-request"}},
        {"a truncated datagram", {"--odd", "truncated"}},
        {"all of them, with IP options",
         {"--odd", "truncated,other-type,wrong-seq,echo-request,wrong-id", "--options"}},
        {"each answer four times", {"--duplicates", "3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.peer;
        args.insert(args.end(), {"--default-delay", "20"});
        auto peer = StartPeer(1, args);
        const Outcome outcome = Run({target});
        ExpectLines(outcome.lines, expected);
        for (const int ms : robust::ReplyTimes(outcome.lines)) {
            // The send time is read once the send has returned, so a busy machine can make
            // a 20 ms answer read a few milliseconds short; never much shorter.
            EXPECT_GE(ms, 14) << "an odd datagram was taken for the answer";
            EXPECT_LT(ms, 1000);
        }
        EXPECT_EQ(outcome.messages, std::vector<std::u16string>{u"Finished!"});
        EXPECT_EQ(outcome.fastIp, target);
    }
}

// The answer comes after 150 ms, the request gives up after 100: each late answer reaches
// the socket while the next request waits, and must not be counted for it.
TEST_F(HostileNetworkTest, ALateAnswerIsNotTakenForTheNextRequest)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::string target = netbed::TargetAddress(1);
    auto peer = StartPeer(1, {"--default-delay", "150", "--duplicates", "1"});
    const Outcome outcome = Run({target, 4, 100});
    const std::string lost = "Request timed out";
    ExpectLines(outcome.lines,
                FinishedRun(target, {lost, lost, lost, lost}, "Sent = 4, Received = 0, Lost = 4 <100% Lost>", false));
    EXPECT_EQ(outcome.fastIp, "earlier");
    EXPECT_EQ(outcome.messages, std::vector<std::u16string>{u"Finished!"});
}

// Thousands of other hosts' replies a second, from the first request on.
TEST_F(HostileNetworkTest, AFloodOfOtherHostsRepliesChangesNeitherAnswersTimeoutsNorStop)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 1})) << bed.Error();
    const std::string answered = netbed::TargetAddress(1, 2);
    const std::string quiet = netbed::TargetAddress(1, 3);
    auto peer = StartPeer(1, {"--flood", "5000,40000", "--default-delay", "10", "--silent", quiet});

    {
        SCOPED_TRACE("answered target");
        const std::string reply = "Reply from " + answered + ": bytes=32 time={ms}ms TTL=63";
        const Outcome outcome = Run({answered});
        ExpectLines(outcome.lines,
                    FinishedRun(answered, {reply, reply, reply}, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", true));
        EXPECT_EQ(outcome.fastIp, answered);
    }
    {
        SCOPED_TRACE("silent target: each request times out on time");
        const std::string lost = "Request timed out";
        const Outcome outcome = Run({quiet, 2, 300});
        ExpectLines(outcome.lines,
                    FinishedRun(quiet, {lost, lost}, "Sent = 2, Received = 0, Lost = 2 <100% Lost>", false));
        // Two timeouts and the statistics pause; the flood adds no more than scheduling.
        EXPECT_GE(outcome.took, std::chrono::milliseconds(2 * 300 + 500));
        EXPECT_LT(outcome.took, std::chrono::milliseconds(2 * 300 + 500 + 700));
    }
    {
        SCOPED_TRACE("silent target: Stop during a request");
        const Outcome outcome = Run({quiet, 4, 10000}, "bytes of data", std::chrono::milliseconds(200));
        ExpectLines(outcome.lines, {"The IP is: " + quiet, "", "Pinging [" + quiet + "] with 32 bytes of data", "",
                                    "Ping statistics for [" + quiet + "]:",
                                    "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>", "", "User canceled", ""});
        EXPECT_TRUE(outcome.messages.empty());
        // Noticed at once; what remains is the statistics pause.
        EXPECT_LT(outcome.stopToEnd, std::chrono::milliseconds(500 + 100));
    }
}

// The target itself never answers; for each request another host of its subnet sends the
// echo reply with our identifier and sequence (its source forged), and the target's
// address sends an unreachable quoting our request as if it had gone elsewhere. Neither
// is an answer: the silent target stays silent and never becomes the fastest address.
TEST_F(HostileNetworkTest, SpoofedRepliesAndErrorsAboutOtherDestinationsAreNotAnswers)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::string target = netbed::TargetAddress(1);
    auto peer = StartPeer(1, {"--answer", "none", "--odd", "spoofed,elsewhere", "--default-delay", "10"});
    const std::string lost = "Request timed out";
    const Outcome outcome = Run({target, 3, 300});
    ExpectLines(outcome.lines,
                FinishedRun(target, {lost, lost, lost}, "Sent = 3, Received = 0, Lost = 3 <100% Lost>", false));
    EXPECT_EQ(outcome.fastIp, "earlier");
    EXPECT_EQ(outcome.messages, std::vector<std::u16string>{u"Finished!"});
}

// The same peer, now answering too: the real reply is taken, the forged ones are not.
TEST_F(HostileNetworkTest, TheRealReplyIsTakenBesideSpoofedOnes)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();
    const std::string target = netbed::TargetAddress(1);
    auto peer = StartPeer(1, {"--odd", "spoofed,elsewhere", "--default-delay", "20"});
    const std::string reply = "Reply from " + target + ": bytes=32 time={ms}ms TTL=63";
    const Outcome outcome = Run({target});
    ExpectLines(outcome.lines,
                FinishedRun(target, {reply, reply, reply}, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", true));
    EXPECT_EQ(outcome.fastIp, target);
}

}  // namespace
