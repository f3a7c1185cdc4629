/*
 * Runs whole pings on a scripted network and compares the exact report text, the dialog's steps,
 * the order of events and the elapsed time on the network's clock. The first tests go through the
 * shipped dialog, where a run is started as the user would start it and its text is read back from
 * the output box. The later ones call RunPing directly with a listener that records its events. In
 * both, hosts, peers or an onSend script must be set before the run starts, and what was sent,
 * slept and written is read after it ends. Tests that loop over cases build a fresh network for
 * each, so that no clock or sent request carries over.
 */
#include "dialog/OutputBox.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/ReportWriter.h"
#include "run/RunSamples.h"
#include "run/ThreadPing.h"
#include "tests/support/FakeDialog.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/ShippedRun.h"
#include "tests/support/ReportLines.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <netinet/in.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string A = "198.18.0.2";
const std::string B = "198.18.0.3";
const std::string C = "198.18.0.4";
const std::string ROUTER = "198.18.0.1";

// The dialog's running and idle steps, as Ping and the worker's end leave it.
const std::vector<std::string> RUNNING_STEPS = {"enable 1010 0", "enable 1009 0", "enable 1005 0", "enable 1011 0",
                                                "enable 1002 0", "enable 1025 0", "text 1001 Stop"};
// Same controls in the same order as the running steps. Both lists are compared element by element
// with the recorded events, so a change in the order of the dialog's calls fails the tests.
const std::vector<std::string> IDLE_STEPS = {"enable 1010 1", "enable 1009 1", "enable 1005 1", "enable 1011 1",
                                             "enable 1002 1", "enable 1025 1", "text 1001 Ping"};

using report::Packets;
using report::Pinging;
using report::Reply;
using report::RoundTrip;

// Runs of the shipped dialog on a scripted network.
class RunTest : public testing::Test {
protected:
    // Sets two requests, 500 ms apart, with a timeout of 1000 ms. TTL, size and the Don't Fragment
    // box stay as the dialog starts them; a test changes what it needs before calling Run.
    void SetUp() override
    {
        dialog.SetText(IDC_HOST, std::string("peer"));
        dialog.SetText(IDC_COUNT, std::string("2"));
        dialog.SetText(IDC_INTERVAL, std::string("500"));
        dialog.SetText(IDC_TIMEOUT, std::string("1000"));
        // Registering "peer" again replaces this list: the tests that add {A, B} expect exactly
        // those two addresses.
        io.AddHost("peer", {A});
    }

    void Run() { EXPECT_TRUE(dialog.Run()) << "the run did not end"; }

    // Answers the n-th request with an echo reply after delays[n] ms (-1: never).
    void ReplyDelays(std::vector<int32_t> delays)
    {
        // The counter lives in the lambda and runs over the whole run, not per address. With two
        // requests per address, {12, -1, 7, 3} gives A 12 ms and a timeout, and B 7 and 3 ms.
        // Requests beyond the list get no answer.
        io.onSend = [delays, n = size_t(0)](FakeEngineIo& net, const SentRequest& request) mutable {
            const int32_t d = n < delays.size() ? delays[n] : -1;
            ++n;
            if (d >= 0)
                net.Deliver(uint32_t(d), FakeEngineIo::EchoReply(request), request.to);
        };
    }

    std::vector<std::string> EventsEnding(size_t n)
    {
        // Both iterators must come from one vector, hence the local copy. The min returns a short
        // list whole instead of stepping before its beginning.
        const std::vector<std::string> all = dialog.Events();
        return std::vector<std::string>(all.end() - std::min(n, all.size()), all.end());
    }

    FakeEngineIo io;
    // Must stay below io: it is built with io's address, and members are destroyed in reverse
    // order, so the network outlives the dialog that uses it.
    ShippedRun dialog{&io};
};

TEST_F(RunTest, OneAddressBothAnsweredWritesTheWholeReport)
{
    ReplyDelays({12, 0});
    Run();
    // RoundTrip takes minimum, maximum and average: 12 and 0 ms give 0, 12 and 6. A reply after 0
    // ms is a full answer and sets the minimum.
    EXPECT_EQ(dialog.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 12) + Reply(A, 0) +
                                   Packets(A, 2, 2, 0, 0) + RoundTrip(0, 12, 6));
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), A);
    // Each request waits the interval after it, the last one too, then the plain 500 ms pause.
    EXPECT_EQ(io.Now(), uint64_t(12 + 501 + 0 + 501 + 500));
    // Only the pause after the statistics goes through Sleep. The interval waits show up in the
    // clock but not in this list.
    EXPECT_EQ(io.Sleeps(), std::vector<uint32_t>{500});
    // The box stays in the running state until "Finished!" is dismissed.
    std::vector<std::string> tail = IDLE_STEPS;
    tail.insert(tail.begin(), "message Finished!");
    EXPECT_EQ(EventsEnding(tail.size()), tail);
    EXPECT_TRUE(dialog.Idle());
    EXPECT_EQ(io.OpenSockets(), 0) << "the probe's socket is closed at the end";
}

// The window's graph reads the same run as the report: every request, in order.
TEST_F(RunTest, TheGraphsRecordHoldsEveryRequestOfTheRun)
{
    io.AddHost("peer", {A, B});
    ReplyDelays({12, -1, 7, 3});
    Run();
    EXPECT_EQ(dialog.GraphRecord().Addresses(), (std::vector<std::string>{A, B}));
    const std::vector<RoundTripSample> samples = dialog.GraphRecord().Samples();
    // An ASSERT, because the loop below indexes the four expected rows by the number of samples.
    ASSERT_EQ(samples.size(), 4u);
    const struct {
        // Requests are numbered from 1 within each address here, while the address index starts at
        // 0. The listener's RequestEvent numbers them from 0.
        int32_t addressIndex, number;
        RequestOutcome outcome;
        // A timeout is stored with a time of 0, which an instant reply could have too, so readers
        // must look at the outcome first.
        int64_t rttUs;
    } expected[] = {{0, 1, OUTCOME_REPLY, 12000},
                    {0, 2, OUTCOME_TIMEOUT, 0},
                    {1, 1, OUTCOME_REPLY, 7000},
                    {1, 2, OUTCOME_REPLY, 3000}};
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].addressIndex, expected[i].addressIndex) << i;
        EXPECT_EQ(samples[i].number, expected[i].number) << i;
        EXPECT_EQ(samples[i].outcome, expected[i].outcome) << i;
        EXPECT_EQ(samples[i].rttUs, expected[i].rttUs) << i;
    }
}

// Stop pressed in the window while a request waits: idle at once, the report ends as
// stopped, and the next Ping starts a whole new run.
TEST_F(RunTest, StopPressedDuringARunEndsItAndPingStartsAfresh)
{
    FakeEngineIo paced;
    paced.pace = 0.2;  // the timeout lasts 2 s, the statistics pause 100 ms
    ShippedRun window(&paced);
    paced.AddHost("peer", {A});
    window.SetText(IDC_HOST, std::string("peer"));
    window.SetText(IDC_COUNT, std::string("2"));
    window.SetText(IDC_TIMEOUT, std::string("10000"));
    // The same button starts and stops: this press begins the run, and the next one ends it.
    window.PressPingStop();
    // Waits until the first request is out, so that the second press falls into its wait. A has no
    // peer yet, so nothing answers it.
    ASSERT_TRUE(window.PumpUntil([&] { return paced.Sent().size() == 1; }, 10000));
    EXPECT_FALSE(window.IsEnabled(IDC_COUNT));
    window.PressPingStop();
    EXPECT_EQ(window.TextUtf8(IDC_PING), "Ping") << "idle at once";
    EXPECT_TRUE(window.IsEnabled(IDC_COUNT));
    // The controls are back before the run itself is known to be over, so the report is read only
    // once Idle() holds.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Idle(); }, 10000));
    EXPECT_EQ(window.Output(),
              "The IP is: " + A + "\r\n" + Pinging(A) + Packets(A, 0, 0, 0, 0) + "\r\nUser canceled\r\n");
    EXPECT_TRUE(window.MessageBoxes().empty());

    // From here on A answers after 2 ms with TTL 64. The log is cleared because a run appends to
    // what is already there.
    paced.AddPeer(A, {2, 64, false, 0});
    window.SetText(IDC_OUTPUT, std::string());
    window.SetText(IDC_COUNT, std::string("1"));
    ASSERT_TRUE(window.Run(10000));
    EXPECT_EQ(window.Output(),
              "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 2) + Packets(A, 1, 1, 0, 0) + RoundTrip(2, 2, 2));
    EXPECT_EQ(window.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
}

TEST_F(RunTest, RunFollowsWhatTheLogAlreadyHolds)
{
    dialog.SetText(IDC_OUTPUT, std::string("before\r\n"));
    ReplyDelays({3, 3});
    Run();
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(dialog.Output().rfind("before\r\nThe IP is: " + A + "\r\n", 0), 0u);
}

TEST_F(RunTest, ParametersAreReadOnceAndReachTheProbe)
{
    // Spaces, tabs and the line break around the name are trimmed before the lookup; the resolver
    // is asked for plain "peer".
    dialog.SetText(IDC_HOST, std::u16string(u" \t peer \r\n"));
    dialog.SetText(IDC_TTL, std::string("7"));
    dialog.SetText(IDC_BYTES, std::string("100"));
    dialog.SetText(IDC_COUNT, std::string("1"));
    dialog.SetChecked(IDC_DF, true);
    ReplyDelays({5});
    Run();
    EXPECT_EQ(io.ResolvedNames(), std::vector<std::string>{"peer"});
    const std::vector<std::pair<int, int>> options = {{OPTION_ICMP_FILTER, ICMP_ANSWER_TYPES},
                                                      {OPTION_HOP_LIMIT, 7},
                                                      {OPTION_DONT_FRAGMENT, 1}};
    EXPECT_EQ(io.Options(), options);
    ASSERT_EQ(io.Sent().size(), 1u);
    // The 100 bytes asked for plus the 8-byte ICMP header.
    EXPECT_EQ(io.Sent()[0].bytes.size(), 108u);
    // The 64 is the TTL of the reply, not the 7 set for the requests.
    EXPECT_NE(dialog.Output().find(Pinging(A, 100) + Reply(A, 5, 64, 100)), std::string::npos);
}

TEST_F(RunTest, HostThatDoesNotResolveWritesOneLineAndReturnsToIdle)
{
    // A name holding printf conversions must reach the log unchanged, so it may not be used as a
    // format. The accented name is typed as UTF-16 and comes out as UTF-8, where its second letter
    // takes two bytes.
    const struct {
        std::u16string typed;
        std::string resolved;
    } cases[] = {
        {u"  nowhere  ", "nowhere"},
        {u" \t ", ""},
        {u"%s%n%x", "%s%n%x"},
        {u"h\u00e9te", "h\xc3\xa9te"},
    };
    for (const auto& c : cases) {
        FakeEngineIo net;
        ShippedRun fresh(&net);
        // A host registered with no addresses stands for a name that does not resolve.
        net.AddHost(c.resolved, {});
        fresh.SetText(IDC_HOST, c.typed);
        EXPECT_TRUE(fresh.Run());
        // IPv4 first; a host without IPv4 addresses is then asked for IPv6 ones.
        EXPECT_EQ(net.ResolvedNames(), (std::vector<std::string>{c.resolved})) << "one lookup serves both families";
        EXPECT_EQ(net.ResolvedFamilies(), (std::vector<AddressFamily>{FAMILY_ANY}));
        EXPECT_EQ(fresh.Output(), "Bad host name " + c.resolved + "\n\r\n");
        EXPECT_TRUE(fresh.MessageBoxes().empty());
        // The single scroll comes from the one line written. The exact list also rules out a
        // message box and a change of the fastest address.
        std::vector<std::string> expected = RUNNING_STEPS;
        expected.push_back("scroll 1007");
        expected.insert(expected.end(), IDLE_STEPS.begin(), IDLE_STEPS.end());
        EXPECT_EQ(fresh.Events(), expected) << c.resolved;
        EXPECT_TRUE(fresh.Idle());
        EXPECT_TRUE(net.Sent().empty());
    }
}

// A's 40 ms is the first average and goes into the box, B's 10 ms is lower and replaces it, and
// C's 25 ms is not, so the box is written twice.
TEST_F(RunTest, ThreeAddressesAreListedThenPingedInOrderAndTheFastestKept)
{
    io.AddHost("peer", {A, B, C});
    io.AddPeer(A, {40, 64, false, 0});
    io.AddPeer(B, {10, 63, false, 0});
    io.AddPeer(C, {25, 62, false, 0});
    dialog.SetText(IDC_COUNT, std::string("1"));
    dialog.SetText(IDC_INTERVAL, std::string("0"));
    Run();
    const std::string expected = "The IP is: " + A + "\r\nThe IP is: " + B + "\r\nThe IP is: " + C + "\r\n" +
                                 Pinging(A) + Reply(A, 40, 64) + Packets(A, 1, 1, 0, 0) + RoundTrip(40, 40, 40) +
                                 Pinging(B) + Reply(B, 10, 63) + Packets(B, 1, 1, 0, 0) + RoundTrip(10, 10, 10) +
                                 Pinging(C) + Reply(C, 25, 62) + Packets(C, 1, 1, 0, 0) + RoundTrip(25, 25, 25);
    EXPECT_EQ(dialog.Output(), expected);
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), B);
    std::vector<std::string> fastIpWrites;
    // The prefix, with the number of the fastest-address box and both spaces, is ten characters
    // long, so substr(10) leaves the address written.
    for (const std::string& e : dialog.Events())
        if (e.rfind("text 1022 ", 0) == 0)
            fastIpWrites.push_back(e.substr(10));
    EXPECT_EQ(fastIpWrites, (std::vector<std::string>{A, B}));
    // Per address: reply, interval 0 (+1), 500 ms pause; and 501 between two addresses only.
    EXPECT_EQ(io.Now(), uint64_t((40 + 1 + 500) + 501 + (10 + 1 + 500) + 501 + (25 + 1 + 500)));
}

TEST_F(RunTest, EqualAveragesLeaveTheFirstAddressInTheFastIpBox)
{
    io.AddHost("peer", {A, B});
    io.AddPeer(A, {10, 64, false, 0});
    io.AddPeer(B, {10, 64, false, 0});
    Run();
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), A);
    int writes = 0;
    for (const std::string& e : dialog.Events())
        writes += e.rfind("text 1022 ", 0) == 0;
    // Only a strictly lower average replaces the address, so B's equal 10 ms writes nothing.
    EXPECT_EQ(writes, 1);
}

// A count of 0 or -3 sends nothing, yet the address still gets its heading and its packets line,
// and the run ends normally with "Finished!". Without an average there is nothing to put in the
// fastest-address box, so the preset text stays.
TEST_F(RunTest, CountZeroOrBelowWritesEmptyStatisticsAndKeepsTheFastIp)
{
    for (const char* count : {"0", "-3"}) {
        FakeEngineIo net;
        ShippedRun fresh(&net);
        net.AddHost("peer", {A});
        fresh.SetText(IDC_HOST, std::string("peer"));
        fresh.SetText(IDC_COUNT, std::string(count));
        fresh.SetText(IDC_FAST_IP, std::string("10.9.9.9"));
        EXPECT_TRUE(fresh.Run());
        EXPECT_EQ(fresh.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + Packets(A, 0, 0, 0, 0)) << count;
        EXPECT_EQ(fresh.TextUtf8(IDC_FAST_IP), "10.9.9.9");
        EXPECT_TRUE(net.Sent().empty());
        EXPECT_EQ(fresh.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
    }
}

TEST_F(RunTest, EveryKindOfAnswerGetsItsLineAndIsCounted)
{
    struct Answer {
        uint8_t type, code;
        uint32_t delay;
    };
    // The 11/9 answer gets no line in the report but is counted like the others. Six are received,
    // and the times 0, 0, 5, 7, 4 and 2 add up to 18 ms, an average of 3.
    const std::vector<Answer> answers = {{0, 0, 0}, {3, 3, 0}, {11, 0, 5}, {11, 1, 7}, {11, 9, 4}, {3, 1, 2}};
    io.onSend = [answers, n = size_t(0)](FakeEngineIo& net, const SentRequest& request) mutable {
        const Answer a = answers[n++ % answers.size()];
        // Type 0 is an echo reply and comes from the target itself; the other types are errors
        // sent by the router, whose address then stands in the line.
        if (a.type == 0)
            net.Deliver(a.delay, FakeEngineIo::EchoReply(request, 50), request.to);
        else
            net.Deliver(a.delay, FakeEngineIo::IcmpError(request, a.type, a.code, ROUTER), ROUTER);
    };
    dialog.SetText(IDC_COUNT, std::string("6"));
    Run();
    const std::string expected =
        "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 0, 50) + "Reply from " + ROUTER +
        ": Destination Unreachable![time=0ms]\r\n" + "Reply from " + ROUTER + ": TTL expired![time=5ms]\r\n" +
        "Reply from " + ROUTER + ": Fragment reassembly time exceeded![time=7ms]\r\n" + "Reply from " + ROUTER +
        ": Destination Unreachable![time=2ms]\r\n" + Packets(A, 6, 6, 0, 0) + RoundTrip(0, 7, 3);
    EXPECT_EQ(dialog.Output(), expected);
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), A) << "the box names the target, not the source";
}

TEST_F(RunTest, LossesAreReportedAndTruncated)
{
    // One of three lost is 33.3 percent, written as 33. The average covers the two replies only:
    // (4 + 8) / 2 = 6.
    ReplyDelays({4, -1, 8});
    dialog.SetText(IDC_COUNT, std::string("3"));
    Run();
    EXPECT_EQ(dialog.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 4) + "Request timed out\r\n" +
                                   Reply(A, 8) + Packets(A, 3, 2, 1, 33) + RoundTrip(4, 8, 6));
}

TEST_F(RunTest, NothingReceivedWritesNoRoundTripAndKeepsTheFastIp)
{
    // A preset address shows whether the run touches the box; with both requests lost there is no
    // average to compare.
    dialog.SetText(IDC_FAST_IP, std::string("10.1.1.1"));
    ReplyDelays({-1, -1});
    Run();
    EXPECT_EQ(dialog.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + "Request timed out\r\nRequest timed out\r\n" +
                                   Packets(A, 2, 0, 2, 100));
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), "10.1.1.1");
    EXPECT_EQ(io.Sleeps(), std::vector<uint32_t>{500}) << "the pause follows the packets line anyway";
}

TEST_F(RunTest, StopEndsTheRunWithItsStatisticsAndUserCanceled)
{
    // A's requests go out at 0 and 506 ms and are answered at 5 and 511. The last wait ends at
    // 1012, the pause at 1512 and the gap between the addresses at 2013, when B's request goes
    // out, to be answered at 2513. Each stopAt lies inside the phase it names. A request cut short
    // by the stop is in no count, neither sent nor lost.
    const struct {
        const char* name;
        uint64_t stopAt;
        std::string report;
    } cases[] = {
        // Replies after 5 ms, interval 500, 500 ms pause, 501 between A and B.
        {"during the first request", 3, Pinging(A) + Packets(A, 0, 0, 0, 0)},
        {"between two requests", 200, Pinging(A) + Reply(A, 5) + Packets(A, 1, 1, 0, 0) + RoundTrip(5, 5, 5)},
        {"during the last wait", 600,
         Pinging(A) + Reply(A, 5) + Reply(A, 5) + Packets(A, 2, 2, 0, 0) + RoundTrip(5, 5, 5)},
        {"during the statistics pause", 1200,
         Pinging(A) + Reply(A, 5) + Reply(A, 5) + Packets(A, 2, 2, 0, 0) + RoundTrip(5, 5, 5)},
        {"between two addresses", 1600,
         Pinging(A) + Reply(A, 5) + Reply(A, 5) + Packets(A, 2, 2, 0, 0) + RoundTrip(5, 5, 5)},
        {"during the second address", 2120,
         Pinging(A) + Reply(A, 5) + Reply(A, 5) + Packets(A, 2, 2, 0, 0) + RoundTrip(5, 5, 5) + Pinging(B) +
             Packets(B, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        FakeEngineIo net;
        ShippedRun fresh(&net);
        net.AddHost("peer", {A, B});
        net.AddPeer(A, {5, 64, false, 0});
        net.AddPeer(B, {500, 64, false, 0});
        net.StopAt(c.stopAt);
        fresh.SetText(IDC_HOST, std::string("peer"));
        fresh.SetText(IDC_COUNT, std::string("2"));
        EXPECT_TRUE(fresh.Run());
        EXPECT_EQ(fresh.Output(),
                  "The IP is: " + A + "\r\nThe IP is: " + B + "\r\n" + c.report + "\r\nUser canceled\r\n")
            << c.name;
        EXPECT_TRUE(fresh.MessageBoxes().empty()) << c.name;
        EXPECT_TRUE(fresh.Idle()) << c.name;
        // The last sleep is the full 500 ms in every case. A stop at 1200 falls inside the pause
        // and takes effect after it, so its report equals the one for 1600.
        const std::vector<uint32_t> sleeps = net.Sleeps();
        ASSERT_FALSE(sleeps.empty()) << c.name;
        EXPECT_EQ(sleeps.back(), 500u) << "the statistics pause is not cut short";
    }
}

TEST_F(RunTest, FailedSocketSetUpReportsEachSendsError)
{
    io.openError = EPERM;
    io.AddHost("peer", {A, B});
    Run();
    // Two requests are asked for, but the text appears once per address: the failure ends that
    // address's requests, while the run goes on to the next address and still finishes normally.
    const std::string failed =
        "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code " + std::to_string(EPERM) + "\n\r\n";
    EXPECT_EQ(dialog.Output(), "The IP is: " + A + "\r\nThe IP is: " + B + "\r\n" + Pinging(A) + failed +
                                   Packets(A, 0, 0, 0, 0) + Pinging(B) + failed + Packets(B, 0, 0, 0, 0));
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
}

TEST_F(RunTest, RequestFailuresEachWriteTheirLines)
{
    // The first two failures end the address's requests after one message although the count is 2.
    // None of the three enters the packets line, which stays at zero.
    const struct {
        const char* name;
        int sendError;
        const char* bytes;
        std::string lines;
    } cases[] = {
        {"send refused", ENETUNREACH, "32",
         "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code " + std::to_string(ENETUNREACH) + "\n\r\n"},
        {"request cannot be built", 0, "-5",
         "Error\r\nHeapAlloc() for ICMP buffer failed with error code " + std::to_string(EINVAL) + "\n\r\n"},
        // Not an end of the loop: both requests write their line.
        {"too long for Don't Fragment", EMSGSIZE, "32",
         "Packet needs to be fragmented but DF set\r\nPacket needs to be fragmented but DF set\r\n"},
    };
    for (const auto& c : cases) {
        FakeEngineIo net;
        ShippedRun fresh(&net);
        net.AddHost("peer", {A});
        // Zero leaves sending intact, so in the second case the failure comes from the negative
        // size alone.
        net.sendError = c.sendError;
        fresh.SetText(IDC_HOST, std::string("peer"));
        fresh.SetText(IDC_COUNT, std::string("2"));
        fresh.SetText(IDC_BYTES, std::string(c.bytes));
        EXPECT_TRUE(fresh.Run());
        // The heading repeats the size as typed, even -5.
        const int bytes = std::stoi(c.bytes);
        EXPECT_EQ(fresh.Output(), "The IP is: " + A + "\r\n" + Pinging(A, bytes) + c.lines + Packets(A, 0, 0, 0, 0))
            << c.name;
    }
}

TEST_F(RunTest, RepliesFromOtherHostsAndErrorsAboutOtherDestinationsLeaveASilentTargetSilent)
{
    // The target never answers. Another host sends echo replies carrying our identifier and
    // sequence, and a router an unreachable quoting our ids on a request to another address.
    io.onSend = [](FakeEngineIo& net, const SentRequest& request) {
        // Bytes 12 to 15 of the IPv4 header hold the source address. They are overwritten so that
        // the packet itself, and not just the sender given to Deliver, names the other host.
        std::vector<uint8_t> spoofed = FakeEngineIo::EchoReply(request);
        const uint8_t other[4] = {198, 18, 0, 77};
        std::memcpy(&spoofed[12], other, 4);
        net.Deliver(1, spoofed, "198.18.0.77");
        // The copy keeps the request's ids and changes only the destination. An error quoting it
        // matches by ids, so the quoted address has to be checked too.
        SentRequest elsewhere = request;
        elsewhere.to = "198.18.0.9";
        net.Deliver(2, FakeEngineIo::IcmpError(elsewhere, 3, 1, ROUTER), ROUTER);
    };
    dialog.SetText(IDC_FAST_IP, std::string("10.1.1.1"));
    Run();
    EXPECT_EQ(dialog.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + "Request timed out\r\nRequest timed out\r\n" +
                                   Packets(A, 2, 0, 2, 100));
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), "10.1.1.1") << "a silent host never becomes the fastest";
}

// Records the events of a run as text, one entry each.
class RecordingListener : public RunListener {
public:
    void BadHost(const BadHostEvent& e) override { events.push_back("bad " + e.host); }
    void Resolved(const ResolvedEvent& e) override
    {
        std::string all = "resolved";
        for (const std::string& a : e.addresses)
            all += " " + a;
        events.push_back(all);
    }
    void AddressStarted(const AddressStartedEvent& e) override
    {
        events.push_back("address " + std::to_string(e.addressIndex) + " " + e.address + " " + std::to_string(e.bytes));
    }
    void RequestDone(const RequestEvent& e) override
    {
        // Kept twice: whole, for checks on single fields, and as a short line, for comparing the
        // order of all events at once. The copies stay valid after the run.
        requests.push_back(e);
        events.push_back("request " + std::to_string(e.addressIndex) + "." + std::to_string(e.number) + " " +
                         OutcomeName(e.outcome));
        // Called after the event is recorded, so a callback that stops the run finds this request
        // already in the lists. The test is needed because calling an empty std::function throws.
        if (onRequest)
            onRequest(e);
    }
    void StatisticsCounted(const AddressStatistics& s) override
    {
        statistics.push_back(s);
        events.push_back("counted " + s.address + " " + std::to_string(s.sent) + "/" + std::to_string(s.received));
    }
    void RoundTripsCounted(const AddressStatistics& s) override { events.push_back("round trips " + s.address); }
    void FastestChanged(const FastestEvent& e) override { events.push_back("fastest " + e.address); }
    // The end is written as its number, so tests build the expected text with std::to_string from
    // the RUN_ constants, or write "end 0".
    void RunEnded(const RunEndEvent& e) override { events.push_back("end " + std::to_string(e.end)); }

    std::vector<std::string> events;
    std::vector<RequestEvent> requests;
    std::vector<AddressStatistics> statistics;
    std::function<void(const RequestEvent&)> onRequest;
};

// Sets the fields these tests depend on. Pauses and deadline keep the values PingParameters starts
// with, and the tests that need others set them afterwards.
PingParameters Parameters(int32_t count)
{
    PingParameters p;
    p.ttl = 64;
    p.bytes = 32;
    p.count = count;
    p.timeout = 100;
    p.interval = 0;
    p.host = "peer";
    return p;
}

TEST_F(RunTest, RunPingReportsEventsInOrderWithMeasuredFigures)
{
    io.AddHost("peer", {A, B});
    ReplyDelays({10, -1, 20, 20, 20});  // A: 10 ms, timeout, 20 ms; B: 20, 20, timeout
    StopSignal stop;
    RecordingListener listener;
    RunPing(Parameters(3), io, stop, listener);
    const std::vector<std::string> expected = {
        "resolved " + A + " " + B, "address 0 " + A + " 32", "request 0.0 reply",
        "request 0.1 timeout",     "request 0.2 reply",      "counted " + A + " 3/2",
        "round trips " + A,        "fastest " + A,           "address 1 " + B + " 32",
        "request 1.0 reply",       "request 1.1 reply",      "request 1.2 timeout",
        "counted " + B + " 3/2",   "round trips " + B,       "end 0",
    };
    EXPECT_EQ(listener.events, expected) << "B's average of 20 ms is not lower than A's 15: A stays the fastest";
    // An ASSERT, because the checks below index into the list.
    ASSERT_EQ(listener.requests.size(), 6u);
    const RequestEvent& first = listener.requests[0];
    EXPECT_EQ(first.outcome, OUTCOME_REPLY);
    EXPECT_EQ(first.from, A);
    EXPECT_EQ(first.rttMs, 10);
    EXPECT_EQ(first.rttUs, 10000);
    EXPECT_EQ(first.ttl, 64);
    EXPECT_EQ(first.bytes, 32);
    EXPECT_EQ(listener.requests[1].outcome, OUTCOME_TIMEOUT);
    EXPECT_GT(listener.requests[1].sentUs, first.sentUs);
    ASSERT_EQ(listener.statistics.size(), 2u);
    const AddressStatistics& a = listener.statistics[0];
    EXPECT_EQ(a.lossPercent, 33);
    EXPECT_EQ(a.minMs, 10);
    EXPECT_EQ(a.maxMs, 20);
    EXPECT_EQ(a.averageMs, 15);
    EXPECT_EQ(a.minUs, 10000);
    EXPECT_EQ(a.maxUs, 20000);
    EXPECT_EQ(a.averageUs, 15000);
    // From 10000 and 20000 us: the mean of squares is 250,000,000, the square of the mean
    // 225,000,000, and the root of the difference 5000. B's two equal times give 0.
    EXPECT_EQ(a.mdevUs, 5000) << "sqrt(mean of squares - square of mean), as iputils";
    EXPECT_EQ(listener.statistics[1].mdevUs, 0);
    EXPECT_EQ(io.OpenSockets(), 0);
}

TEST_F(RunTest, RunPingStopsOnTheSignalItIsGiven)
{
    ReplyDelays({1, 1, 1});
    StopSignal stop;
    RecordingListener listener;
    // Sets the stop from inside the first request's event, so it is already set when the run
    // begins the wait that follows.
    listener.onRequest = [&](const RequestEvent&) { SetStopSignal(stop); };
    RunPing(Parameters(3), io, stop, listener);
    EXPECT_EQ(listener.events.back(), "end " + std::to_string(RUN_CANCELLED));
    EXPECT_EQ(listener.requests.size(), 1u) << "the wait after the first request saw the stop";
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal())) << "the process's signal was not touched";
}

TEST_F(RunTest, RunPingOnABadHostSendsNothing)
{
    io.AddHost("nowhere", {});
    PingParameters p = Parameters(3);
    p.host = "nowhere";
    StopSignal stop;
    RecordingListener listener;
    RunPing(p, io, stop, listener);
    // A host without addresses gives exactly two events. No address is started and no counts are
    // reported, but a listener can still rely on the end.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"bad nowhere", "end " + std::to_string(RUN_BAD_HOST)}));
    EXPECT_TRUE(io.Sent().empty());
    EXPECT_EQ(io.OpenSockets(), 0);
}

TEST_F(RunTest, SeveralListenersEachSeeTheRun)
{
    ReplyDelays({4, 4});
    RecordingListener recorder;
    // Connects the report writer to a bare fake dialog, so the window's text is checked without
    // the window or its worker.
    FakeDialog controls;
    OutputBoxWriter box(controls);
    ReportWriter writer(box);
    // Both listeners are locals of the test and outlive the RunPing call that reports to them
    // through the set.
    RunListenerSet both;
    both.Add(writer);
    both.Add(recorder);
    StopSignal stop;
    RunPing(Parameters(2), io, stop, both);
    EXPECT_EQ(controls.Output(), "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 4) + Reply(A, 4) +
                                     Packets(A, 2, 2, 0, 0) + RoundTrip(4, 4, 4));
    EXPECT_EQ(controls.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
    // The recorder was added after the writer and still gets the end, although the writer has
    // shown its message box by then.
    EXPECT_EQ(recorder.events.back(), "end 0");
}

// Without the window's pauses the run waits only between requests: not after an address's
// last one, not after its counts, not between addresses.
TEST_F(RunTest, WithoutPausesTheRunWaitsOnlyBetweenRequests)
{
    io.AddHost("peer", {A, B});
    ReplyDelays({7, 7, 9, 9});
    PingParameters p = Parameters(2);
    p.interval = 100;
    p.pauses = {false, 0, 0, false};
    StopSignal stop;
    RecordingListener listener;
    RunPing(p, io, stop, listener);
    EXPECT_EQ(listener.events.back(), "end 0");
    // An interval of 100 takes 101 ms on the clock, as 500 takes 501 in the window's runs. That
    // makes 117 ms for A and 119 for B, 236 in all.
    EXPECT_EQ(io.Now(), uint64_t((7 + 101 + 7) + (9 + 101 + 9)));
    EXPECT_TRUE(io.Sleeps().empty());

    // Interval 0 then sends the next request at once, without waiting for the next tick.
    FakeEngineIo net;
    // A new network starts its clock at 0 again; p keeps its switched-off pauses for this second
    // run.
    net.AddHost("peer", {A});
    net.AddPeer(A, {2, 64, false, 0});
    p.interval = 0;
    RecordingListener zero;
    RunPing(p, net, stop, zero);
    EXPECT_EQ(zero.events.back(), "end 0");
    // With the window's pauses an interval of 0 still costs 1 ms per request; here the second
    // request leaves as soon as the first reply is in.
    EXPECT_EQ(net.Now(), uint64_t(2 + 2));
}

// Every event carries the run's time of day; a stop seen from the deadline on ends the run
// as the deadline's, one before it as a cancel.
TEST_F(RunTest, EventsCarryTheClocksTimeAndTheDeadlineIsItsOwnEnd)
{
    // The events for round trips and the fastest address are not overridden, so gaps between
    // recorded times can be larger than one step of the clock.
    struct Stamps final : RunListener {
        void Resolved(const ResolvedEvent& e) override { times.push_back(e.wallUs); }
        void AddressStarted(const AddressStartedEvent& e) override { times.push_back(e.wallUs); }
        void RequestDone(const RequestEvent& e) override
        {
            times.push_back(e.wallUs);
            if (onRequest)
                onRequest();
        }
        void StatisticsCounted(const AddressStatistics& e) override { times.push_back(e.wallUs); }
        void RunEnded(const RunEndEvent& e) override
        {
            times.push_back(e.wallUs);
            end = e.end;
        }
        std::vector<int64_t> times;
        RunEnd end = RUN_FINISHED;
        std::function<void()> onRequest;
    };
    int64_t now = 1798101000000000;
    // Each reading moves the time on by 5 us, so two events cannot share a stamp. The clock refers
    // to the local variable, which is why setting it back before each run makes the first stamp
    // the same in both.
    const WallClock clock = [&now] { return now += 5; };
    for (const bool late : {true, false}) {
        SCOPED_TRACE(late ? "at the deadline" : "before it");
        FakeEngineIo net;
        net.AddHost("peer", {A});
        net.AddPeer(A, {3, 64, false, 0});
        // A hundred requests are far more than the two sent before the stop, so the run cannot
        // finish by itself.
        PingParameters p = Parameters(100);
        StopSignal stop;
        Stamps stamps;
        stamps.onRequest = [&] {
            // The start is recorded by two events, Resolved and AddressStarted, so the list
            // reaches four entries with the second request.
            if (stamps.times.size() == 4) {
                SetStopSignal(stop);
            }
        };
        // Already reached, or a minute away.
        p.deadlineUs = late ? int64_t(net.MonotonicMicros()) : int64_t(net.MonotonicMicros()) + 60000000;
        now = 1798101000000000;
        RunPing(p, net, stop, stamps, {}, clock);
        // The stop is set at the same point in both passes; only the deadline differs. It is
        // measured on the network's monotonic clock, not on the wall clock passed to the run.
        EXPECT_EQ(stamps.end, late ? RUN_DEADLINE : RUN_CANCELLED);
        ASSERT_GE(stamps.times.size(), 5U);
        // Each event reads the clock once, in order (a few events are not recorded here).
        EXPECT_EQ(stamps.times.front(), 1798101000000005);
        for (size_t i = 1; i < stamps.times.size(); ++i) {
            EXPECT_GT(stamps.times[i], stamps.times[i - 1]) << i;
            EXPECT_EQ((stamps.times[i] - 1798101000000000) % 5, 0) << i;
        }
    }
}

}  // namespace
