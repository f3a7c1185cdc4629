// A watched host's settings as typed: every field against its range (the upper bounds of
// interval, size and TTL are the main dialog's), and a stored list put right on loading.
#include "watch/WatchSettings.h"

#include "res/Resource.h"
#include "run/RunTables.h"

#include <gtest/gtest.h>

using namespace watch;

namespace {

// One typed text with its expected result: either a value and an empty message, or no value and
// the exact message.
struct Typed {
    HostSetting setting;
    const char* text;
    std::optional<double> value;  // empty: refused
    const char* message;          // when refused
};

TEST(WatchSettings, TypedValuesAreTakenOnlyInRange)
{
    // The rows cover both ends of a range, the first values beyond them and texts that a lenient
    // parser would take. "0x40" and "inf" are refused as no numbers, whereas a row of twenty
    // digits is a number and is refused for its range, with the digits shown as typed. "-0" equals
    // 0 and passes.
    const Typed cases[] = {
        {HostSetting::TTL, "1", 1, ""},
        {HostSetting::TTL, " 255\t", 255, ""},
        {HostSetting::TTL, "0", std::nullopt, "TTL: 0 is out of range; enter a whole number from 1 to 255."},
        {HostSetting::TTL, "256", std::nullopt, "TTL: 256 is out of range; enter a whole number from 1 to 255."},
        {HostSetting::TTL, "", std::nullopt, "TTL is empty: enter a whole number from 1 to 255."},
        {HostSetting::TTL, "6 4", std::nullopt, "TTL: \"6 4\" is not a number; enter a whole number from 1 to 255."},
        {HostSetting::TTL, "0x40", std::nullopt, "TTL: \"0x40\" is not a number; enter a whole number from 1 to 255."},
        {HostSetting::BYTES, "0", 0, ""},
        {HostSetting::BYTES, "65500", 65500, ""},
        {HostSetting::BYTES, "-0", 0, ""},
        {HostSetting::BYTES, "99999999999999999999", std::nullopt,
         "Data size: 99999999999999999999 is out of range; enter a whole number from 0 to 65500."},
        {HostSetting::INTERVAL, "100", 100, ""},
        {HostSetting::INTERVAL, "10000", 10000, ""},
        {HostSetting::INTERVAL, "10001", std::nullopt,
         "Interval (ms): 10001 is out of range; enter a whole number from 100 to 10000."},
        {HostSetting::LOSS_PERCENT, "12.5", 12.5, ""},
        {HostSetting::LOSS_PERCENT, "inf", std::nullopt,
         "Degraded at loss (%): \"inf\" is not a number; enter a number from 1 to 100."},
        {HostSetting::LOSS_PERCENT, "1..2", std::nullopt,
         "Degraded at loss (%): \"1..2\" is not a number; enter a number from 1 to 100."},
        {HostSetting::AVERAGE_MS, "0.5", std::nullopt,
         "Degraded at average (ms): 0.5 is out of range; enter a number from 1 to 60000."},
        {HostSetting::DOWN_AFTER, "-", std::nullopt,
         "Down after (timeouts in a row): \"-\" is not a number; enter a whole number from 1 to 1000."},
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each row, so an accepted value also proves that nothing was written to the
        // message.
        std::string message;
        EXPECT_EQ(ParseSetting(c.setting, c.text, message), c.value);
        EXPECT_EQ(message, c.message);
    }
}

TEST(WatchSettings, UpperBoundsAreTheMainDialogs)
{
    // Pairs a setting of the watch with the main dialog's box for the same quantity, so that the
    // two upper bounds cannot drift apart unnoticed.
    const std::pair<HostSetting, int> boxes[] = {{HostSetting::INTERVAL, IDC_INTERVAL},
                                                 {HostSetting::BYTES, IDC_BYTES},
                                                 {HostSetting::TTL, IDC_TTL}};
    for (const auto& [setting, box] : boxes) {
        int found = 0;
        for (const NumberRule& rule : NUMBER_RULES) {
            if (rule.box == box) {
                EXPECT_EQ(HighestOf(setting), double(rule.upperBound)) << RuleOf(setting).name;
                ++found;
            }
        }
        // Without this count, a box that has no rule would pass, as nothing would have been
        // compared.
        EXPECT_EQ(found, 1) << RuleOf(setting).name;
    }
}

TEST(WatchSettings, AStoredListOutOfRangeGetsTheNewHostsValues)
{
    WatchedHost fresh;
    // Unlike the TTL of 128 that new hosts start with, so a 99 in the result can only have come
    // from `fresh`.
    fresh.ttl = 99;
    std::vector<WatchedHost> stored(2);
    stored[0].host = "198.18.0.2";
    stored[0].ttl = 0;  // an older window took it; the socket would keep its default
    stored[0].intervalMs = 50;
    stored[1].host = "198.18.0.3";
    stored[1].ttl = 64;
    // One bad threshold drops the host's whole set. The lowest value of each of the three is 1, so
    // the 0 is out of range, and the host falls back to the defaults instead of getting a repaired
    // set.
    stored[1].thresholds = AlertThresholds{0, 20, 200'000};
    std::vector<std::string> notes;
    const std::vector<WatchedHost> sane = SaneHosts(stored, fresh, notes);
    ASSERT_EQ(sane.size(), 2u);
    EXPECT_EQ(sane[0].ttl, 99);
    EXPECT_EQ(sane[0].intervalMs, fresh.intervalMs);
    EXPECT_EQ(sane[0].bytes, 32);
    EXPECT_EQ(sane[1].ttl, 64);
    EXPECT_FALSE(sane[1].thresholds);
    // The notes follow the order of the hosts, and within a host the interval comes before the
    // TTL. Values in range, such as the first host's 32 bytes, leave no note.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "198.18.0.2: Interval (ms) 50 is out of range, 1000 is used",
                         "198.18.0.2: TTL 0 is out of range, 99 is used",
                         "198.18.0.3: its alert thresholds are out of range, the defaults are used",
                     }));
    // A list in range comes back as it was, without a note.
    notes.clear();
    // The result of one pass goes through a second: putting a list right must leave nothing that
    // the next loading would change again.
    EXPECT_EQ(SaneHosts(sane, fresh, notes), sane);
    EXPECT_TRUE(notes.empty());
}

}  // namespace
