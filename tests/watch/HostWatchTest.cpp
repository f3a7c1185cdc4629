// The live figures of one host and the alert rules that judge it, fed a request at a time
// as a run reports them.
#include "watch/HostWatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace watch;

namespace {

constexpr int64_t SECOND_US = 1'000'000;
constexpr int64_t START_US = 1'798'000'000LL * SECOND_US;  // on a minute mark

// One request a second from `pattern`: r a 10 ms reply, s a 300 ms reply, t a timeout,
// u a destination unreachable from a router, x the name does not resolve.
struct Seen {
    int index;
    HostState to;
    bool operator==(const Seen& other) const { return index == other.index && to == other.to; }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "#" << seen.index << " " << StateName(seen.to);
}

std::vector<StateChange> Feed(HostWatch& host, const std::string& pattern, int64_t startUs = START_US)
{
    std::vector<StateChange> changes;
    for (size_t i = 0; i < pattern.size(); ++i) {
        int64_t at = startUs + static_cast<int64_t>(i) * SECOND_US;
        std::optional<StateChange> change;
        switch (pattern[i]) {
        case 'r':
            change = host.Add({at, "198.18.0.2", Outcome::REPLY, 10'000});
            break;
        case 's':
            change = host.Add({at, "198.18.0.2", Outcome::REPLY, 300'000});
            break;
        case 't':
            change = host.Add({at, "198.18.0.2", Outcome::TIMEOUT, std::nullopt});
            break;
        case 'u':
            change = host.Add({at, "198.18.0.2", Outcome::UNREACHABLE, 2'000});
            break;
        default:
            change = host.Unresolved(at);
        }
        if (change)
            changes.push_back(*change);
    }
    return changes;
}

std::vector<Seen> Indexes(const std::vector<StateChange>& changes)
{
    std::vector<Seen> seen;
    for (const StateChange& change : changes)
        seen.push_back({static_cast<int>((change.timeUs - START_US) / SECOND_US), change.to});
    return seen;
}

std::string Repeat(const std::string& part, int times)
{
    std::string whole;
    for (int i = 0; i < times; ++i)
        whole += part;
    return whole;
}

struct RulesCase {
    const char* name;
    std::string pattern;
    std::vector<Seen> expected;
    AlertThresholds thresholds;
};

class AlertRulesTable : public testing::TestWithParam<RulesCase> {};

TEST_P(AlertRulesTable, GivesOneChangePerChangeOfState)
{
    const RulesCase& test = GetParam();
    HostWatch host("198.18.0.2", test.thresholds);
    EXPECT_EQ(Indexes(Feed(host, test.pattern)), test.expected) << test.pattern;
}

AlertThresholds DownAfterFive()
{
    AlertThresholds thresholds;
    thresholds.downAfter = 5;
    return thresholds;
}

using S = HostState;
INSTANTIATE_TEST_SUITE_P(
    Sequences, AlertRulesTable,
    testing::Values(
        RulesCase{"FirstReplyIsUp", "rrr", {{0, S::UP}}, {}},
        RulesCase{"ThreeTimeoutsAreDown", "rrttt", {{0, S::UP}, {4, S::DOWN}}, {}},
        RulesCase{"DownFromTheStart", "ttttt", {{2, S::DOWN}}, {}},
        RulesCase{"RouterAnswersAreNoReply", "uuu", {{2, S::DOWN}}, {}},
        // 2 lost of 12 is 17 %: below 20 %, and two in a row are not down.
        RulesCase{"ShortLossStaysUp", "rrrrrrrrrrttr", {{0, S::UP}}, {}},
        // Judged from the fifth request of the minute: 2 of 5 lost.
        RulesCase{"LossDegrades", "rrttr", {{0, S::UP}, {4, S::DEGRADED}}, {}},
        // The average reaches 200 ms with the tenth slow reply: (5 x 10 + 10 x 300) / 15.
        RulesCase{"SlowDegrades", "rrrrr" + Repeat("s", 12), {{0, S::UP}, {14, S::DEGRADED}}, {}},
        // Replies from #3; better holds 10 s at #13, where 3 of 14 lost (21 %) is degraded.
        // Degraded ends below 15 %: 3 of 21 at #20, held until #30.
        RulesCase{
            "RecoversThroughDegraded", "ttt" + Repeat("r", 30), {{2, S::DOWN}, {13, S::DEGRADED}, {30, S::UP}}, {}},
        // A reply between bursts of timeouts never holds: down once, and it stays.
        RulesCase{"FlappingStaysDown", Repeat("tttr", 15), {{2, S::DOWN}}, {}},
        RulesCase{"SteadyLossStaysDegraded", Repeat("rrt", 20), {{0, S::UP}, {4, S::DEGRADED}}, {}},
        RulesCase{"BadNameOnce", "xxx", {{0, S::BAD_HOST_NAME}}, {}},
        RulesCase{"BadNameThenReplies", "xxr", {{0, S::BAD_HOST_NAME}, {2, S::UP}}, {}},
        RulesCase{"BadNameThenTimeout", "xt", {{0, S::BAD_HOST_NAME}, {1, S::WAITING}}, {}},
        RulesCase{"UpThenBadName", "rrx", {{0, S::UP}, {2, S::BAD_HOST_NAME}}, {}},
        // Own thresholds: four timeouts are degraded (loss), the fifth is down.
        RulesCase{"OwnDownAfter", "rtttttt", {{0, S::UP}, {4, S::DEGRADED}, {5, S::DOWN}}, DownAfterFive()}),
    [](const testing::TestParamInfo<RulesCase>& one) { return std::string(one.param.name); });

TEST(AlertRules, ChangesCarryTheHostAndAReason)
{
    HostWatch host("198.18.0.2");
    auto changes = Feed(host, "rttt");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].host, "198.18.0.2");
    EXPECT_EQ(changes[1].from, HostState::UP);
    EXPECT_EQ(changes[1].to, HostState::DOWN);
    EXPECT_EQ(changes[1].reason, "3 requests in a row without a reply");
    EXPECT_EQ(NotificationSummary(changes[1]), "198.18.0.2 is down");
    EXPECT_FALSE(ShouldNotify(changes[0]));  // the first verdict "up"
    EXPECT_TRUE(ShouldNotify(changes[1]));
}

TEST(AlertRules, BadNameSummary)
{
    HostWatch host("nowhere.example");
    auto change = host.Unresolved(START_US);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(NotificationSummary(*change), "nowhere.example: Bad host name");
    EXPECT_TRUE(ShouldNotify(*change));
}

// However a host flaps, it never gets better sooner than RECOVER_AFTER_US after its last
// change, so changes stay few.
TEST(AlertRules, FlappingAtRandomChangesRarely)
{
    std::mt19937 random(16);
    for (double lossRate : {0.1, 0.3, 0.5, 0.8}) {
        std::bernoulli_distribution lost(lossRate);
        std::string pattern;
        for (int i = 0; i < 3600; ++i)
            pattern += lost(random) ? 't' : 'r';
        HostWatch host("198.18.0.2");
        auto changes = Feed(host, pattern);
        auto severity = [](HostState state) {
            return state == HostState::UP ? 1 : state == HostState::DEGRADED ? 2 : state == HostState::DOWN ? 3 : 0;
        };
        for (size_t i = 1; i < changes.size(); ++i) {
            if (severity(changes[i].to) < severity(changes[i].from)) {
                EXPECT_GE(changes[i].timeUs - changes[i - 1].timeUs, AlertRules::RECOVER_AFTER_US)
                    << "loss " << lossRate << ", change " << i;
            }
            EXPECT_NE(changes[i].from, changes[i].to);
            EXPECT_EQ(changes[i].from, changes[i - 1].to);
        }
        EXPECT_LE(changes.size(), 2 * 3600 / 13 + 3) << "loss " << lossRate;
    }
}

TEST(HostWatch, FiguresOfTheLastMinute)
{
    HostWatch host("198.18.0.2");
    // Replies of 10, 20, 30 and 40 ms, then a timeout: loss 20 %, average 25 ms, mdev
    // sqrt(750 - 625) ms = 11.18 ms.
    int64_t at = START_US;
    for (int64_t rtt : {10'000, 20'000, 30'000, 40'000})
        host.Add({at += SECOND_US, "198.18.0.2", Outcome::REPLY, rtt});
    host.Add({at += SECOND_US, "198.18.0.3", Outcome::TIMEOUT, std::nullopt});
    LiveFigures figures = host.Figures(at);
    EXPECT_EQ(figures.address, "198.18.0.3");
    EXPECT_FALSE(figures.lastRttUs.has_value());
    EXPECT_EQ(figures.requests, 5);
    EXPECT_EQ(figures.replies, 4);
    EXPECT_DOUBLE_EQ(figures.lossPercent, 20.0);
    EXPECT_EQ(figures.averageUs, 25'000);
    EXPECT_EQ(figures.jitterUs, 11'180);
    EXPECT_EQ(figures.missedInARow, 1);
    // Five requests of the minute, a fifth lost: degraded by loss.
    EXPECT_EQ(figures.state, HostState::DEGRADED);

    host.Add({at += SECOND_US, "198.18.0.2", Outcome::REPLY, 5'000});
    EXPECT_EQ(host.Figures(at).lastRttUs, 5'000);
    EXPECT_EQ(host.Figures(at).missedInARow, 0);
    // A minute on, the first reply has left; two minutes on, all have.
    EXPECT_EQ(host.Figures(START_US + SECOND_US + HostWatch::MINUTE_US).requests, 5);
    LiveFigures later = host.Figures(at + 2 * HostWatch::MINUTE_US);
    EXPECT_EQ(later.requests, 0);
    EXPECT_EQ(later.lossPercent, 0);
    EXPECT_EQ(later.averageUs, 0);
}

TEST(HostWatch, AnswersOtherThanRepliesHaveNoRoundTrip)
{
    HostWatch host("198.18.0.2");
    host.Add({START_US, "198.18.0.2", Outcome::TTL_EXPIRED, 3'000});
    LiveFigures figures = host.Figures(START_US);
    EXPECT_EQ(figures.replies, 0);
    EXPECT_DOUBLE_EQ(figures.lossPercent, 100.0);
    EXPECT_FALSE(figures.lastRttUs.has_value());
}

TEST(HostWatch, SparklineHoldsTenMinutesInTenSecondBuckets)
{
    HostWatch host("198.18.0.2");
    // Twelve minutes at one request a second; every tenth lost; rtt = second within the minute in ms.
    int64_t last = 0;
    for (int i = 0; i < 720; ++i) {
        last = START_US + i * SECOND_US;
        if (i % 10 == 9)
            host.Add({last, "198.18.0.2", Outcome::TIMEOUT, std::nullopt});
        else
            host.Add({last, "198.18.0.2", Outcome::REPLY, (i % 60) * 1000 + 1000});
    }
    auto line = host.Sparkline(last);
    ASSERT_EQ(line.size(), static_cast<size_t>(HostWatch::SPARK_BUCKETS));
    EXPECT_EQ(line.back().startUs, START_US + 710 * SECOND_US);
    EXPECT_EQ(line.front().startUs, START_US + 120 * SECOND_US);
    for (const SparkBucket& bucket : line) {
        EXPECT_EQ(bucket.sent, 10);
        EXPECT_EQ(bucket.received, 9);
        int first = static_cast<int>(((bucket.startUs - START_US) / SECOND_US) % 60);
        // Replies first+1 ... first+9 ms (the tenth is lost): average first+5 ms, max first+9 ms.
        EXPECT_EQ(bucket.averageUs, (first + 5) * 1000);
        EXPECT_EQ(bucket.maxUs, (first + 9) * 1000);
    }
    // Five quiet minutes later, half the line is empty.
    auto quiet = host.Sparkline(last + 300 * SECOND_US);
    int empty = 0;
    for (const SparkBucket& bucket : quiet)
        empty += bucket.sent == 0 ? 1 : 0;
    EXPECT_EQ(empty, 30);
    EXPECT_EQ(quiet[29].sent, 10);
}

}  // namespace
