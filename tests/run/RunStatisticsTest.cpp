// The run's statistics calculator against the probe's own counts: for every mix of
// answers, ICMP errors, timeouts and failures the report's whole-millisecond figures are
// those the probe has always counted.
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "run/RequestOutcome.h"
#include "run/RunStatistics.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

const std::string TARGET = "198.18.0.2";
const std::string ROUTER = "198.18.0.1";

// What the scripted network does with one request.
enum Answer { ECHO, EXPIRED, UNREACHABLE, SILENT };

// The script wraps around: three answers over ten requests are used in the order 0, 1, 2, 0 and so
// on. The index is taken modulo the list's size, so the list must hold at least one answer.
struct Mix {
    const char* name;
    std::vector<std::pair<Answer, uint32_t>> answers;  // taken in turn, with their delay in ms
    int32_t timeoutMs;
};

// Feeds the calculator from the same requests the probe counts, so a difference can come only from
// the counting. The function returns void because ASSERT_TRUE leaves it with a plain return.
void CompareOver(const Mix& mix, int32_t requests)
{
    SCOPED_TRACE(mix.name);
    FakeEngineIo io;
    size_t next = 0;
    // SILENT has no branch: nothing is delivered and the request runs into its timeout. The index
    // advances on every send, whatever the answer.
    io.onSend = [&](FakeEngineIo& net, const SentRequest& r) {
        const auto [answer, delay] = mix.answers[next++ % mix.answers.size()];
        if (answer == ECHO)
            net.Deliver(delay, FakeEngineIo::EchoReply(r), TARGET);
        else if (answer == EXPIRED)
            net.Deliver(delay, FakeEngineIo::IcmpError(r, 11, 0, ROUTER), ROUTER);
        else if (answer == UNREACHABLE)
            net.Deliver(delay, FakeEngineIo::IcmpError(r, 3, 1, ROUTER), ROUTER);
    };
    StopSignal stop;
    EchoProbePtr probe = CreateEchoProbe(io, stop, FAMILY_IPV4);
    NetAddress target;
    ASSERT_TRUE(FakeEngineIo::ParseAddress(TARGET, target));
    SetProbeTarget(*probe, target, TARGET, 64, 32, uint32_t(mix.timeoutMs), false);
    StatisticsCalculator calculator;
    for (int32_t i = 0; i < requests; ++i) {
        // The outcome and both round-trip times are read from the probe before the next send puts
        // another request's values there.
        const int32_t result = SendEchoAndWait(*probe);
        calculator.Add(OutcomeOf(result, probe->family, probe->replyType, probe->replyCode), probe->roundTripTime,
                       probe->roundTripMicros);
    }
    const PingStatistics& counted = probe->statistics;
    const AddressFigures f = calculator.Figures();
    EXPECT_EQ(f.sent, counted.sent);
    EXPECT_EQ(f.received, counted.received);
    EXPECT_EQ(f.lost, counted.lost);
    EXPECT_EQ(f.reportLossPercent, LossPercentage(counted.lost, counted.sent));
    // With nothing received the average would divide by zero, and the probe's minimum and maximum
    // are not compared; the calculator is expected to give 0 for all three.
    if (counted.received > 0) {
        EXPECT_EQ(f.minMs, counted.rttMin);
        EXPECT_EQ(f.maxMs, counted.rttMax);
        EXPECT_EQ(f.averageMs, counted.rttSum / counted.received);
    } else {
        EXPECT_EQ(f.minMs, 0);
        EXPECT_EQ(f.maxMs, 0);
        EXPECT_EQ(f.averageMs, 0);
    }
}

TEST(StatisticsCalculator, ReportFiguresEqualTheProbesCounts)
{
    // In the last mix the 80 ms reply misses the 50 ms timeout and arrives while a later request
    // is waiting. In the second, three requests give 3 sent, 2 received, 1 lost, a loss of 33
    // percent.
    const Mix mixes[] = {
        {"echo replies", {{ECHO, 10}, {ECHO, 20}, {ECHO, 0}, {ECHO, 7}}, 100},
        {"with timeouts", {{ECHO, 10}, {SILENT, 0}, {ECHO, 33}}, 50},
        {"router errors count as answers", {{EXPIRED, 3}, {UNREACHABLE, 9}, {ECHO, 1}}, 100},
        {"all silent", {{SILENT, 0}}, 20},
        {"late replies are timeouts", {{ECHO, 80}, {ECHO, 10}}, 50},
    };
    // Zero requests covers the empty report; ten is more than the longest list, so every script
    // also wraps around.
    for (const Mix& mix : mixes)
        for (const int32_t requests : {0, 1, 3, 10})
            CompareOver(mix, requests);
}

TEST(StatisticsCalculator, RandomRunsMatchTheProbe)
{
    // The fixed seed repeats the same mixes on each run of one build. Another standard library may
    // draw others, since the distributions' algorithm and the order of the two draws in
    // emplace_back are not fixed.
    std::mt19937 random(3);
    // The range must cover the values of Answer, 0 to 3; a new kind of answer needs a wider one.
    std::uniform_int_distribution<int> kind(0, 3);
    // Delays go up to 120 ms against a timeout of 100, so some replies come too late.
    std::uniform_int_distribution<uint32_t> delay(0, 120);
    for (int run = 0; run < 20; ++run) {
        Mix mix{"random", {}, 100};
        for (int k = 0; k < 7; ++k)
            mix.answers.emplace_back(Answer(kind(random)), delay(random));
        CompareOver(mix, 25);
    }
}

// Failures are neither sent nor lost, as the report has always counted them.
TEST(StatisticsCalculator, FailuresAndStopsAreNotCounted)
{
    // Of the six outcomes the reply, the timeout and the other answer count as sent. The error and
    // the fragment case go to failed, and the cancelled one is in no figure.
    StatisticsCalculator calculator;
    calculator.Add(OUTCOME_REPLY, 4, 4100);
    calculator.Add(OUTCOME_ERROR, 0, 0);
    calculator.Add(OUTCOME_NEEDS_FRAGMENT, 0, 0);
    calculator.Add(OUTCOME_CANCELLED, 0, 0);
    calculator.Add(OUTCOME_TIMEOUT, 0, 0);
    calculator.Add(OUTCOME_OTHER_ANSWER, 6, 5900);
    const AddressFigures f = calculator.Figures();
    EXPECT_EQ(f.sent, 3);
    EXPECT_EQ(f.received, 2);
    EXPECT_EQ(f.lost, 1);
    EXPECT_EQ(f.failed, 2);
    EXPECT_EQ(f.reportLossPercent, 33);
    // Comes from the millisecond values, (4 + 6) / 2, while averageUs comes from the microsecond
    // ones, (4100 + 5900) / 2 = 5000.
    EXPECT_EQ(f.averageMs, 5);
    EXPECT_EQ(f.minUs, 4100);
    EXPECT_EQ(f.maxUs, 5900);
    EXPECT_DOUBLE_EQ(f.averageUs, 5000);
    // The mean of the squares is 25,810,000 and the square of the mean 25,000,000; the root of the
    // difference is 900.
    EXPECT_DOUBLE_EQ(f.mdevUs, 900);
    // With two samples the 95th percentile is the larger one, not a value interpolated between
    // them.
    EXPECT_EQ(f.p95Us, 5900);
}

TEST(RequestOutcome, NamesAreTheOnesUsersSee)
{
    // OTHER_ANSWER is spelled differently in the two formats, and a cancelled request has no JSON
    // event at all, so callers must expect a null pointer.
    const struct {
        RequestOutcome outcome;
        const char* csv;
        const char* json;
    } cases[] = {
        {OUTCOME_REPLY, "reply", "reply"},
        {OUTCOME_UNREACHABLE, "unreachable", "unreachable"},
        {OUTCOME_TTL_EXPIRED, "ttl_expired", "ttl_expired"},
        {OUTCOME_REASSEMBLY_EXPIRED, "reassembly_expired", "reassembly_expired"},
        {OUTCOME_OTHER_ANSWER, "other_answer", "other_reply"},
        {OUTCOME_TIMEOUT, "timeout", "timeout"},
        {OUTCOME_NEEDS_FRAGMENT, "needs_fragment", "needs_fragment"},
        {OUTCOME_ERROR, "error", "error"},
        {OUTCOME_CANCELLED, "cancelled", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(OutcomeName(c.outcome), c.csv);
        if (c.json == nullptr)
            EXPECT_EQ(OutcomeJsonEvent(c.outcome), nullptr);
        else
            EXPECT_STREQ(OutcomeJsonEvent(c.outcome), c.json);
    }
}

TEST(RequestOutcome, ComesFromTheResultAndTheIcmpTypeOfEachFamily)
{
    // The same number means different things in each family: type 3 is unreachable in IPv4 but
    // time exceeded in IPv6, and 129 is an echo reply only in IPv6. An unlisted code such as 11/5
    // falls to OTHER_ANSWER.
    const struct {
        int32_t result;
        AddressFamily family;
        uint8_t type, code;
        RequestOutcome outcome;
    } cases[] = {
        {RESULT_REPLY, FAMILY_IPV4, 0, 0, OUTCOME_REPLY},
        {RESULT_REPLY, FAMILY_IPV4, 3, 13, OUTCOME_UNREACHABLE},
        {RESULT_REPLY, FAMILY_IPV4, 11, 0, OUTCOME_TTL_EXPIRED},
        {RESULT_REPLY, FAMILY_IPV4, 11, 1, OUTCOME_REASSEMBLY_EXPIRED},
        {RESULT_REPLY, FAMILY_IPV4, 11, 5, OUTCOME_OTHER_ANSWER},
        {RESULT_REPLY, FAMILY_IPV4, 129, 0, OUTCOME_OTHER_ANSWER},
        {RESULT_REPLY, FAMILY_IPV6, 129, 0, OUTCOME_REPLY},
        {RESULT_REPLY, FAMILY_IPV6, 1, 4, OUTCOME_UNREACHABLE},
        {RESULT_REPLY, FAMILY_IPV6, 3, 0, OUTCOME_TTL_EXPIRED},
        {RESULT_REPLY, FAMILY_IPV6, 3, 1, OUTCOME_REASSEMBLY_EXPIRED},
        {RESULT_REPLY, FAMILY_IPV6, 0, 0, OUTCOME_OTHER_ANSWER},
        {RESULT_TIMED_OUT, FAMILY_IPV4, 0, 0, OUTCOME_TIMEOUT},
        {RESULT_NEEDS_FRAGMENT, FAMILY_IPV6, 2, 0, OUTCOME_NEEDS_FRAGMENT},
        {RESULT_CANCELLED, FAMILY_IPV4, 0, 0, OUTCOME_CANCELLED},
        {RESULT_ERROR, FAMILY_IPV4, 0, 0, OUTCOME_ERROR},
    };
    // The casts print type and code as numbers; a uint8_t would be streamed as a character.
    for (const auto& c : cases)
        EXPECT_EQ(OutcomeOf(c.result, c.family, c.type, c.code), c.outcome)
            << c.result << " " << int(c.family) << " " << int(c.type) << "/" << int(c.code);
}

}  // namespace
