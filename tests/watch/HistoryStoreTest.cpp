// The history file: what goes in comes out (raw, thinned, exported), and it survives what
// a desktop does to it: a kill while writing, a full disk, a newer Nelvar's file, a second
// Nelvar on the same file.
#include "watch/HistoryStore.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ftw.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace watch;

namespace watch {
// Failures show a request as its CSV line.
std::ostream& operator<<(std::ostream& out, const HistorySample& sample)
{
    // The operator stands in namespace watch because GoogleTest finds it there by the argument's
    // type; in the unnamed namespace below it would not be found.
    return out << CsvLine(sample);
}
}  // namespace watch

namespace {

constexpr int64_t SECOND_US = 1'000'000;
constexpr int64_t MINUTE_US = 60 * SECOND_US;
constexpr int64_t DAY_US = 24 * 3600 * SECOND_US;
// A whole minute: 1,798,000,020 s is 29,966,667 times 60. The per-minute expectations below rest
// on this; the hour and the day begin earlier, at 04:00 and 00:00.
constexpr int64_t START_US = 1'798'000'020LL * SECOND_US;  // 2026-12-23T04:27:00Z

int64_t WallClockUs()
{
    // Real time in microseconds since 1970, for the kill test; the other tests fix the store's
    // clock through Options.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A folder of this test process, removed with all it holds when the test ends.
class HistoryFolder {
public:
    HistoryFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp replaces the X's in this string itself. On failure `folder` stays empty, and the
        // destructor then has nothing to remove.
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/nelvar-watch-" + std::to_string(getpid()) + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            folder = pattern;
    }
    ~HistoryFolder()
    {
        // FTW_DEPTH gives a folder's contents before the folder, which remove() needs because it
        // takes only empty folders. FTW_PHYS keeps the walk from following symbolic links out of
        // the folder. 16 is how many folders nftw may hold open at once, and a failed remove()
        // ends the walk.
        if (!folder.empty())
            nftw(
                folder.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
    }
    std::string Path(const std::string& name = "history.sqlite") const { return folder + "/" + name; }
    const std::string& Folder() const { return folder; }

private:
    std::string folder;
};

std::string ReadAll(const std::string& path)
{
    // Binary, so that the text compares byte for byte with what was on the disk before.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the file over a read-only connection of its own, past the store's code. The first column
// of the rows is joined by bars, as in "up|down", and a NULL counts as empty text. An open or
// prepare error comes back as the result, so a failed comparison shows it.
std::string QueryText(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                result += (result.empty() ? "" : "|") + std::string(text ? reinterpret_cast<const char*>(text) : "");
            }
        } else {
            result = std::string("error: ") + sqlite3_errmsg(db);
        }
        // After a failed prepare the statement is still null, which sqlite3_finalize accepts.
        sqlite3_finalize(statement);
    } else {
        result = std::string("cannot open: ") + sqlite3_errmsg(db);
    }
    // Closed after a failed open too, as SQLite usually hands out a handle even then. The error
    // text belongs to the handle and was copied before this.
    sqlite3_close(db);
    return result;
}

// Runs statements on a connection of its own and creates the file when there is none, which the
// foreign database case below relies on. The ASSERT leaves this function, not the calling test.
void Execute(const std::string& path, const char* sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    // SQLite allocated the message, so SQLite frees it; null after a success is fine.
    sqlite3_free(message);
    sqlite3_close(db);
}

// Settings for a quick test: a write period of 20 ms and a clock that stands still at `nowUs`. A
// test makes its history old by opening the same file again with a later `nowUs`, without waiting.
HistoryOptions Options(const std::string& path, int64_t nowUs = START_US)
{
    HistoryOptions options;
    options.path = path;
    options.flushPeriodUs = 20'000;
    options.clock = [nowUs] { return nowUs; };
    return options;
}

std::unique_ptr<HistoryStore> OpenOrFail(const HistoryOptions& options)
{
    std::string error;
    auto store = HistoryStore::Open(options, error);
    // EXPECT rather than ASSERT, since ASSERT cannot leave a function that returns a value.
    // Callers that use the store check it for null themselves.
    EXPECT_NE(store, nullptr) << error;
    return store;
}

// Two hosts over three minutes, every outcome, a second address for one.
std::vector<HistorySample> SomeSamples()
{
    std::vector<HistorySample> samples;
    for (int i = 0; i < 180; ++i) {
        int64_t at = START_US + i * SECOND_US + 123;
        // The outcome cycles through all codes, so each is written and read back many times.
        auto outcome = static_cast<Outcome>(i % OUTCOME_COUNT);
        std::optional<int64_t> rtt;
        // These three carry a round-trip time; the others leave it empty, so both a value and its
        // absence must survive the file.
        if (outcome == Outcome::REPLY || outcome == Outcome::UNREACHABLE || outcome == Outcome::TTL_EXPIRED)
            rtt = 1000 + i * 37;
        samples.push_back({at, "a.example", i < 100 ? "198.18.0.1" : "2001:db8::1", outcome, rtt});
        samples.push_back({at + 500, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 20'000 + i});
    }
    return samples;
}

TEST(HistoryPath, FollowsTheXdgRules)
{
    EXPECT_EQ(DefaultHistoryPath("/data", "/home/u"), "/data/nelvar/history.sqlite");
    EXPECT_EQ(DefaultHistoryPath(nullptr, "/home/u"), "/home/u/.local/share/nelvar/history.sqlite");
    // An empty or a relative data folder counts as not set, and the path falls back to the home
    // folder.
    EXPECT_EQ(DefaultHistoryPath("", "/home/u"), "/home/u/.local/share/nelvar/history.sqlite");
    EXPECT_EQ(DefaultHistoryPath("relative/dir", "/home/u"), "/home/u/.local/share/nelvar/history.sqlite");
}

TEST(HistoryText, TimesAreRfc3339WithMicroseconds)
{
    EXPECT_EQ(Rfc3339(0), "1970-01-01T00:00:00.000000Z");
    // One microsecond before 1970 must round down to second -1 with 999999 us. Plain division
    // would round towards zero and give second 0 with a negative fraction.
    EXPECT_EQ(Rfc3339(-1), "1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(Rfc3339(1'798'000'020LL * SECOND_US + 123), "2026-12-23T04:27:00.000123Z");
}

TEST(HistoryStore, CreatesTheFolderAndAWalFileOfItsVersion)
{
    HistoryFolder folder;
    std::string path = folder.Path("deeper/nelvar/history.sqlite");
    // Opening and closing at once is enough: the missing folders, the file and its tables must be
    // there without a single request recorded.
    OpenOrFail(Options(path)).reset();
    // SQLite keeps WAL mode in the file itself, so this separate connection sees it.
    EXPECT_EQ(QueryText(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryText(path, "PRAGMA user_version"), std::to_string(HistoryStore::SCHEMA_VERSION));
    // Listed by code, so a renumbered outcome fails here as well as a renamed one. Files already
    // written hold the codes.
    EXPECT_EQ(QueryText(path, "SELECT name FROM outcome_names ORDER BY code"),
              "reply|unreachable|ttl_expired|reassembly_expired|other_answer|timeout|needs_fragment|error");
    EXPECT_EQ(QueryText(path, "SELECT name FROM state_names ORDER BY code"), "waiting|up|degraded|down|Bad host name");
}

TEST(HistoryStore, RecordedRequestsComeBackInTimeOrder)
{
    HistoryFolder folder;
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    auto samples = SomeSamples();
    // Queued out of order, in two batches.
    for (size_t i = samples.size(); i-- > samples.size() / 2;)
        store->Record(samples[i]);
    // The first batch is samples 359 down to 180, newest first; the second is 0 up to 179. So the
    // later half is on disk before the earlier one.
    ASSERT_TRUE(store->Flush());
    for (size_t i = 0; i < samples.size() / 2; ++i)
        store->Record(samples[i]);
    ASSERT_TRUE(store->Flush());
    // Compares order as well as content: reading must sort across both batches and within the
    // reversed one.
    EXPECT_EQ(store->Samples(START_US, START_US + DAY_US), samples);
    EXPECT_EQ(store->Status().written, samples.size());
    EXPECT_EQ(store->Status().state, HistoryState::RECORDING);

    // One host, and a range cut inside a minute.
    auto one = store->Samples(START_US + 30 * SECOND_US, START_US + 90 * SECOND_US, "198.18.0.2");
    // The seconds 30 to 89 of this host; the end of the range is not part of it.
    ASSERT_EQ(one.size(), 60u);
    // Second 30 of this host is at index 2 * 30 + 1 = 61, and second 89 at 2 * 89 + 1 = 179.
    EXPECT_EQ(one.front(), samples[61]);
    EXPECT_EQ(one.back(), samples[179]);
}

TEST(HistoryStore, WhatIsQueuedIsWrittenWhenTheStoreCloses)
{
    HistoryFolder folder;
    auto samples = SomeSamples();
    {
        auto options = Options(folder.Path());
        // An hour is far longer than the test, so a periodic write cannot stand in for the one at
        // closing.
        options.flushPeriodUs = 3600 * SECOND_US;  // only the close writes
        auto store = OpenOrFail(options);
        ASSERT_NE(store, nullptr);
        for (const HistorySample& sample : samples)
            store->Record(sample);
        // A change of state waits in the queue like the requests, and closing must write it too.
        store->RecordChange({START_US, "a.example", HostState::UP, HostState::DOWN, "3 requests in a row"});
    }
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Samples(START_US, START_US + DAY_US).size(), samples.size());
    // The range is one microsecond wide: its start belongs to it, and the change lies exactly
    // there.
    EXPECT_EQ(store->Changes(START_US, START_US + 1).size(), 1u);
}

// The writer writes on its own each period, also after Flush() has woken it early many times.
TEST(HistoryStore, WritesEachPeriodWithoutBeingAsked)
{
    HistoryFolder folder;
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    for (int i = 0; i < 1000; ++i)  // twenty seconds of periods, had each early wake pushed the next one
        store->Flush();
    store->Record({START_US, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 1});
    // Five seconds are 250 periods of 20 ms, plenty for a slow machine, yet far less than the
    // twenty seconds that pushed-back periods would need. So a pass means the schedule held.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // No Flush() here, as it would write the request itself and hide a writer that no longer
    // wakes.
    while (store->Status().written == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(store->Status().written, 1u);
    EXPECT_EQ(store->Samples(START_US, START_US + 1).size(), 1u);
}

TEST(HistoryStore, ChangesOfStateAreKept)
{
    HistoryFolder folder;
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    // The later change is recorded first, so the order read back must come from the times and not
    // from the order of recording.
    store->RecordChange(
        {START_US + 5, "198.18.0.2", HostState::UP, HostState::DOWN, "3 requests in a row without a reply"});
    store->RecordChange(
        {START_US + 1, "b.example", HostState::WAITING, HostState::BAD_HOST_NAME, "the name does not resolve"});
    ASSERT_TRUE(store->Flush());
    auto all = store->Changes(START_US, START_US + SECOND_US);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].host, "b.example");
    EXPECT_EQ(all[0].to, HostState::BAD_HOST_NAME);
    EXPECT_EQ(all[1].timeUs, START_US + 5);
    EXPECT_EQ(all[1].from, HostState::UP);
    EXPECT_EQ(all[1].reason, "3 requests in a row without a reply");
    EXPECT_EQ(store->Changes(START_US, START_US + SECOND_US, "198.18.0.2").size(), 1u);
    // Goes to the tables directly to check the stored codes against state_names. Reading through
    // the store alone would not notice a code that is wrong in the same way when written and when
    // read.
    EXPECT_EQ(QueryText(folder.Path(), "SELECT n.name FROM state_changes c JOIN state_names n ON n.code = c.new_state "
                                       "ORDER BY c.time_us"),
              "Bad host name|down");
}

// The timeline of one host: by the raw requests for fine buckets, by the per-minute totals
// for whole minutes, and the same figures once thinning has turned them into minutes.
TEST(HistoryStore, TimelineFromRawRequestsAndFromThinnedMinutes)
{
    HistoryFolder folder;
    std::vector<HistorySample> samples;
    // Three minutes of one request a second; a timeout every fifth; rtt 1..60 ms by the second.
    for (int i = 0; i < 180; ++i) {
        // Seconds 4, 9, 14 and so on are lost. Sixty is a multiple of five, so each minute has the
        // same 12 losses and 48 replies.
        bool lost = i % 5 == 4;
        samples.push_back({START_US + i * SECOND_US, "198.18.0.2", "198.18.0.2",
                           lost ? Outcome::TIMEOUT : Outcome::REPLY,
                           lost ? std::nullopt : std::optional<int64_t>((i % 60 + 1) * 1000)});
    }
    // A second host in the first minute with a round trip far above the others. If a query forgot
    // the host, both the count and the maximum would show it.
    samples.push_back({START_US, "other", "198.18.0.9", Outcome::REPLY, 999'999});
    std::vector<TimelineBucket> minutesBefore;
    std::vector<TimelineBucket> hoursBefore;
    // Integer division drops the part of the hour: 04:27 becomes 04:00.
    int64_t hourMark = START_US / (60 * MINUTE_US) * (60 * MINUTE_US);
    {
        auto store = OpenOrFail(Options(folder.Path()));
        ASSERT_NE(store, nullptr);
        std::string error;
        ASSERT_TRUE(store->WriteNow(samples, error)) << error;
        // 180 s in steps of 10 s make 18 buckets.
        auto fine = store->Timeline("198.18.0.2", START_US, START_US + 180 * SECOND_US, 10 * SECOND_US);
        ASSERT_EQ(fine.size(), 18u);
        for (size_t b = 0; b < fine.size(); ++b) {
            // Second of the minute in which the bucket begins: bucket 7 starts at 70 s, so this is
            // 10.
            int first = static_cast<int>(b * 10 % 60);
            EXPECT_EQ(fine[b].startUs, START_US + static_cast<int64_t>(b) * 10 * SECOND_US);
            EXPECT_EQ(fine[b].sent, 10);
            EXPECT_EQ(fine[b].received, 8);
            // Seconds first..first+9 minus first+4 and first+9: rtt first+1 .. first+9 ms.
            EXPECT_EQ(fine[b].minUs, (first + 1) * 1000);
            EXPECT_EQ(fine[b].maxUs, (first + 9) * 1000);
            // The eight round trips add up to 8 * first + 40 ms, so the average is exactly first +
            // 5 ms: 5000 us for bucket 0 and 15000 us for bucket 1. No rounding is involved.
            EXPECT_EQ(fine[b].averageUs,
                      (first + 1 + first + 2 + first + 3 + first + 4 + first + 6 + first + 7 + first + 8 + first + 9) *
                          1000 / 8);
        }
        // One minute more than there is data, to show that an empty bucket stays in the list.
        minutesBefore = store->Timeline("198.18.0.2", START_US, START_US + 4 * MINUTE_US, MINUTE_US);
        ASSERT_EQ(minutesBefore.size(), 4u);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(minutesBefore[m].sent, 60);
            EXPECT_EQ(minutesBefore[m].received, 48);
            EXPECT_EQ(minutesBefore[m].minUs, 1000);
            // Second 59 would have 60 ms but is one of the lost ones, so second 58 gives the
            // maximum.
            EXPECT_EQ(minutesBefore[m].maxUs, 59'000);
        }
        EXPECT_EQ(minutesBefore[3].sent, 0);
        // Hours on hour marks: the three minutes in the first hour.
        hoursBefore = store->Timeline("198.18.0.2", hourMark, hourMark + 2 * 60 * MINUTE_US, 60 * MINUTE_US);
        ASSERT_EQ(hoursBefore.size(), 2u);
        // The data runs from 04:27 to 04:30 and so falls whole into the hour from 04:00.
        EXPECT_EQ(hoursBefore[0].sent, 180);
        EXPECT_EQ(hoursBefore[0].received, 144);
        EXPECT_EQ(hoursBefore[1].sent, 0);
        // The same minutes in one three-minute bucket.
        auto whole = store->Timeline("198.18.0.2", START_US, START_US + 3 * MINUTE_US, 3 * MINUTE_US);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0].sent, 180);
        EXPECT_EQ(whole[0].received, 144);
        // A host without history still gets its buckets, filled with zeros, and not an empty list.
        EXPECT_TRUE(store->Timeline("nobody", START_US, START_US + MINUTE_US, MINUTE_US).at(0).sent == 0);
    }
    // Eight days on, thinning has turned them into minutes.
    auto store = OpenOrFail(Options(folder.Path(), START_US + 8 * DAY_US));
    ASSERT_NE(store, nullptr);
    std::string error;
    // The clock now stands eight days after the first request, which is past the age where raw
    // requests are kept.
    ASSERT_TRUE(store->Thin(error)) << error;
    EXPECT_TRUE(store->Samples(START_US, START_US + DAY_US).empty());
    auto minutes = store->Minutes(START_US, START_US + DAY_US, "198.18.0.2");
    ASSERT_EQ(minutes.size(), 3u);
    // A minute is numbered from 1970, here 29,966,667, and is not a time in microseconds.
    EXPECT_EQ(minutes[0].minute, START_US / MINUTE_US);
    EXPECT_EQ(minutes[0].address, "198.18.0.2");
    EXPECT_EQ(minutes[0].sent, 60);
    EXPECT_EQ(minutes[0].received, 48);
    auto minutesAfter = store->Timeline("198.18.0.2", START_US, START_US + 4 * MINUTE_US, MINUTE_US);
    ASSERT_EQ(minutesAfter.size(), minutesBefore.size());
    for (size_t m = 0; m < minutesAfter.size(); ++m) {
        EXPECT_EQ(minutesAfter[m].sent, minutesBefore[m].sent);
        EXPECT_EQ(minutesAfter[m].received, minutesBefore[m].received);
        EXPECT_EQ(minutesAfter[m].minUs, minutesBefore[m].minUs);
        EXPECT_EQ(minutesAfter[m].maxUs, minutesBefore[m].maxUs);
        // The average may differ by one microsecond, which leaves room for rounding in the totals.
        // A minute's replies add up to 1440 ms over 48, so 30 ms is expected before and after.
        EXPECT_NEAR(minutesAfter[m].averageUs, minutesBefore[m].averageUs, 1);
    }
    auto hoursAfter = store->Timeline("198.18.0.2", hourMark, hourMark + 2 * 60 * MINUTE_US, 60 * MINUTE_US);
    ASSERT_EQ(hoursAfter.size(), 2u);
    EXPECT_EQ(hoursAfter[0].sent, hoursBefore[0].sent);
    EXPECT_EQ(hoursAfter[0].received, hoursBefore[0].received);
    EXPECT_EQ(hoursAfter[0].minUs, hoursBefore[0].minUs);
    EXPECT_EQ(hoursAfter[0].maxUs, hoursBefore[0].maxUs);
    // Hours must agree exactly, average included, so thinning may not change what the hour view
    // shows.
    EXPECT_EQ(hoursAfter[0].averageUs, hoursBefore[0].averageUs);
    EXPECT_EQ(hoursAfter[1].sent, 0);
    // Fine buckets over thinned minutes: each minute in the bucket where it begins.
    auto fine = store->Timeline("198.18.0.2", START_US, START_US + 180 * SECOND_US, 10 * SECOND_US);
    ASSERT_EQ(fine.size(), 18u);
    // The minute's 60 requests are all counted in the ten seconds where it begins, and bucket 1
    // gets none. Bucket 6 begins at 60 s, with the second minute.
    EXPECT_EQ(fine[0].sent, 60);
    EXPECT_EQ(fine[1].sent, 0);
    EXPECT_EQ(fine[6].sent, 60);
}

// The clock stands 366 days after START_US. The first minute and change are therefore 366 days old
// and must go, while the second ones, two days younger at 364 days, must stay.
TEST(HistoryStore, ThinningDropsWhatIsOlderThanAYear)
{
    HistoryFolder folder;
    auto store = OpenOrFail(Options(folder.Path(), START_US + 366 * DAY_US));
    ASSERT_NE(store, nullptr);
    std::string error;
    // The fields after the minute are sent, received, then minimum, average and maximum round
    // trip. The received counts, 60 and 30, tell below which of the two minutes was kept.
    std::vector<MinuteFigures> minutes = {
        {"198.18.0.2", "198.18.0.2", START_US / MINUTE_US, 60, 60, 1000, 2000, 3000},
        {"198.18.0.2", "198.18.0.2", (START_US + 2 * DAY_US) / MINUTE_US, 60, 30, 1000, 2000, 3000},
    };
    ASSERT_TRUE(store->WriteMinutesNow(minutes, error)) << error;
    store->RecordChange({START_US, "198.18.0.2", HostState::UP, HostState::DOWN, "old"});
    store->RecordChange({START_US + 2 * DAY_US, "198.18.0.2", HostState::DOWN, HostState::UP, "newer"});
    // The changes were only queued; they must be in the file before Thin can drop the old one.
    ASSERT_TRUE(store->Flush());
    ASSERT_TRUE(store->Thin(error)) << error;
    auto kept = store->Minutes(0, START_US + 400 * DAY_US);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].received, 30);
    // The zoomed-out view (whole days) reads the hours: the old one has gone with its minute.
    int64_t dayMark = START_US / DAY_US * DAY_US;
    // Three whole days from midnight: the dropped minute was in day 0 and the kept one is in day
    // 2. A total left behind for day 0 would show up as sent.
    auto days = store->Timeline("198.18.0.2", dayMark, dayMark + 3 * DAY_US, DAY_US);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].sent, 0);
    EXPECT_EQ(days[2].sent, 60);
    EXPECT_EQ(days[2].received, 30);
    EXPECT_EQ(days[2].averageUs, 2000);
    EXPECT_EQ(days[2].maxUs, 3000);
    auto changes = store->Changes(0, START_US + 400 * DAY_US);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].reason, "newer");
}

TEST(HistoryStore, ExportsCsvAndJsonLines)
{
    HistoryFolder folder;
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    std::string error;
    // Written out of time order, with a comma and quotes in one host name and the last request
    // exactly one minute after the start, to test sorting, escaping and the end of the range.
    ASSERT_TRUE(store->WriteNow({{START_US + 2, "198.18.0.2", "198.18.0.2", Outcome::TIMEOUT, std::nullopt},
                                 {START_US + 1, "a,\"b\"", "2001:db8::1", Outcome::REPLY, 1234},
                                 {START_US + MINUTE_US, "198.18.0.2", "198.18.0.2", Outcome::TTL_EXPIRED, 77}},
                                error))
        << error;
    std::ostringstream csv;
    // The range ends at START_US + MINUTE_US, which is not part of it, so the third request is
    // left out.
    ASSERT_TRUE(store->ExportCsv(START_US, START_US + MINUTE_US, csv, error)) << error;
    // Lines end in CR LF. The name with a comma is put in quotes and its own quotes are doubled; a
    // missing round trip is an empty field.
    EXPECT_EQ(csv.str(), "time,host,address,outcome,rtt_us\r\n"
                         "2026-12-23T04:27:00.000001Z,\"a,\"\"b\"\"\",2001:db8::1,reply,1234\r\n"
                         "2026-12-23T04:27:00.000002Z,198.18.0.2,198.18.0.2,timeout,\r\n");
    std::ostringstream json;
    // One microsecond more takes in the third request.
    ASSERT_TRUE(store->ExportJsonLines(START_US, START_US + MINUTE_US + 1, json, error)) << error;
    // Here lines end in LF alone, quotes are escaped with a backslash, and a missing round trip is
    // null, not an empty string or 0.
    EXPECT_EQ(json.str(),
              "{\"time\":\"2026-12-23T04:27:00.000001Z\",\"host\":\"a,\\\"b\\\"\",\"address\":\"2001:db8::1\","
              "\"outcome\":\"reply\",\"rtt_us\":1234}\n"
              "{\"time\":\"2026-12-23T04:27:00.000002Z\",\"host\":\"198.18.0.2\",\"address\":\"198.18.0.2\","
              "\"outcome\":\"timeout\",\"rtt_us\":null}\n"
              "{\"time\":\"2026-12-23T04:28:00.000000Z\",\"host\":\"198.18.0.2\",\"address\":\"198.18.0.2\","
              "\"outcome\":\"ttl_expired\",\"rtt_us\":77}\n");
}

TEST(HistoryStore, WatchListAndThresholdsAreRemembered)
{
    HistoryFolder folder;
    // Each host checks something else: the first is saved and later removed, the second has its
    // own value in each setting, and the third has only a name and so keeps the defaults.
    std::vector<WatchedHost> hosts(3);
    hosts[0].host = "198.18.0.2";
    hosts[1].host = "b.example";
    hosts[1].intervalMs = 5000;
    hosts[1].bytes = 1000;
    hosts[1].ttl = 7;
    // The fraction in 50.5 would be lost if the value were stored as a whole number.
    hosts[1].thresholds = AlertThresholds{5, 50.5, 400'000};
    hosts[2].host = "2001:db8::1";
    AlertThresholds defaults{4, 10, 100'000};
    {
        auto store = OpenOrFail(Options(folder.Path()));
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(store->WatchList().empty());
        // Nothing has been saved yet, so the built-in thresholds must come back.
        EXPECT_EQ(store->DefaultThresholds(), AlertThresholds{});
        // A file that never held them gives what a host has by itself, and no sound.
        EXPECT_EQ(store->NewHostSettings(), WatchedHost{});
        EXPECT_FALSE(store->Sound());
        std::string error;
        WatchedHost fresh;
        fresh.intervalMs = 250;
        fresh.bytes = 1400;
        fresh.ttl = 12;
        ASSERT_TRUE(store->SaveNewHostSettings(fresh, error)) << error;
        ASSERT_TRUE(store->SaveSound(true, error)) << error;
        // Saving replaces the whole list, so the shorter list further down also removes hosts[0].
        ASSERT_TRUE(store->SaveWatchList(hosts, error)) << error;
        ASSERT_TRUE(store->SaveDefaultThresholds(defaults, error)) << error;
        // Reordered and one removed.
        ASSERT_TRUE(store->SaveWatchList({hosts[2], hosts[1]}, error)) << error;
        // The same host twice is refused and the list stays.
        EXPECT_FALSE(store->SaveWatchList({hosts[0], hosts[0]}, error));
        // The refusal must come with a message, not just false.
        EXPECT_FALSE(error.empty());
    }
    auto store = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(store, nullptr);
    // After reopening, the list is the last one accepted, in its saved order; the refused save has
    // neither emptied it nor brought hosts[0] back.
    EXPECT_EQ(store->WatchList(), (std::vector<WatchedHost>{hosts[2], hosts[1]}));
    // hosts[2] was saved with its own defaults of 1000 ms, 32 bytes and TTL 128. The settings for
    // new hosts saved in the same file (250, 1400, 12) must not leak into a host already on the
    // list.
    EXPECT_EQ(store->WatchList()[0].intervalMs, 1000);
    EXPECT_EQ(store->WatchList()[0].bytes, 32);
    EXPECT_EQ(store->WatchList()[0].ttl, 128);
    EXPECT_EQ(store->DefaultThresholds(), defaults);
    EXPECT_EQ(store->NewHostSettings().intervalMs, 250);
    EXPECT_EQ(store->NewHostSettings().bytes, 1400);
    EXPECT_EQ(store->NewHostSettings().ttl, 12);
    EXPECT_TRUE(store->Sound());
    std::string error;
    // Switching off again must overwrite the stored true, not merely leave the setting out.
    ASSERT_TRUE(store->SaveSound(false, error)) << error;
    EXPECT_FALSE(store->Sound());
}

// One case of a file the store must not touch: `make` plants it at the given path, and `says` is a
// part of the message expected. `name` ends the test's name, so it may hold only letters, digits
// and underscores.
struct ForeignFile {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* says;
};

class HistoryRefuses : public testing::TestWithParam<ForeignFile> {};

// A file that is not ours, or is a newer Nelvar's, is refused with a message and stays as it was.
TEST_P(HistoryRefuses, AndLeavesTheFileAsItIs)
{
    HistoryFolder folder;
    std::string path = folder.Path();
    GetParam().make(path);
    std::string before = ReadAll(path);
    // Guards the comparison at the end: if `make` had produced nothing, two empty texts would
    // agree.
    ASSERT_FALSE(before.empty());
    std::string error;
    auto store = HistoryStore::Open(Options(path), error);
    EXPECT_EQ(store, nullptr);
    EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
    EXPECT_NE(error.find("it is left as it is"), std::string::npos) << error;
    // Byte for byte, so even a changed header, such as a switch to WAL mode, counts as touching
    // the file.
    EXPECT_EQ(ReadAll(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HistoryRefuses,
    testing::Values(
        ForeignFile{"NewerVersion",
                    [](const std::string& path) {
                        // A real history first, so that the version number is what gets it
                        // refused.
                        OpenOrFail(Options(path)).reset();
                        // Leaving WAL mode brings the whole content into the main file, the one
                        // the test compares. When SCHEMA_VERSION grows, the 2 here and both
                        // numbers in the message must grow with it.
                        Execute(path, "PRAGMA user_version = 2; PRAGMA journal_mode = DELETE");
                    },
                    "was written by a newer Nelvar (history schema version 2; this one reads up to version 1)"},
        ForeignFile{"NotADatabase",
                    [](const std::string& path) { std::ofstream(path) << "time,host\r\nnot a database at all\r\n"; },
                    "is not a Nelvar history"},
        ForeignFile{"AnotherProgramsDatabase",
                    [](const std::string& path) { Execute(path, "CREATE TABLE notes(text TEXT)"); },
                    "is not a Nelvar history"}),
    [](const testing::TestParamInfo<ForeignFile>& one) { return std::string(one.param.name); });

TEST(HistoryStore, AnUnusablePathIsAClearMessage)
{
    HistoryFolder folder;
    // A plain file stands where a folder is needed. Creating a folder below it fails even for
    // root, which missing permissions would not ensure.
    std::ofstream(folder.Path("plain-file")) << "x";
    std::string error;
    auto store = HistoryStore::Open(Options(folder.Path("plain-file/nelvar/history.sqlite")), error);
    EXPECT_EQ(store, nullptr);
    EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
    EXPECT_NE(error.find("plain-file/nelvar"), std::string::npos) << error;
}

// Two Nelvars on one file share it: both write, even into the same host's minute, and
// both see everything.
TEST(HistoryStore, TwoInstancesShareOneFile)
{
    HistoryFolder folder;
    auto first = OpenOrFail(Options(folder.Path()));
    auto second = OpenOrFail(Options(folder.Path()));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<HistorySample> expected;
    // The second store's requests lie 1 us after those of the first, so no two share a time. All
    // 4000 span two seconds, which puts both writers into the same minute of the same host while
    // they run side by side.
    std::thread other([&] {
        for (int i = 0; i < 2000; ++i)
            second->Record({START_US + i * 1000 + 1, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 2});
    });
    for (int i = 0; i < 2000; ++i)
        first->Record({START_US + i * 1000, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 1});
    other.join();
    // Each store writes its own queue, so both are flushed before either is read.
    EXPECT_TRUE(first->Flush());
    EXPECT_TRUE(second->Flush());
    // Builds the expected list in time order, the two stores taking turns. The round trips, 1 and
    // 2, tell whose request it is.
    for (int i = 0; i < 2000; ++i) {
        expected.push_back({START_US + i * 1000, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 1});
        expected.push_back({START_US + i * 1000 + 1, "198.18.0.2", "198.18.0.2", Outcome::REPLY, 2});
    }
    EXPECT_EQ(first->Samples(START_US, START_US + DAY_US), expected);
    EXPECT_EQ(second->Samples(START_US, START_US + DAY_US), expected);
    // This bucket begins 20 s before a minute mark, so it spans parts of two clock minutes; the
    // requests all lie in its last 40 s.
    auto minute = second->Timeline("198.18.0.2", START_US - 20 * SECOND_US, START_US + 40 * SECOND_US, MINUTE_US);
    ASSERT_EQ(minute.size(), 1u);
    EXPECT_EQ(minute[0].sent, 4000);
    EXPECT_EQ(minute[0].minUs, 1);
    EXPECT_EQ(minute[0].maxUs, 2);
    EXPECT_EQ(QueryText(folder.Path(), "PRAGMA integrity_check"), "ok");
}

// A child writes as fast as it can and is killed with SIGKILL, again and again: the file
// stays sound, every batch the child saw written is there, and what is lost is a tail of
// at most about the last second.
TEST(HistoryStore, KilledWhileWritingLosesAtMostTheLastSecond)
{
    HistoryFolder folder;
    std::string path = folder.Path();
    // Seeded with the process id, so that the kills come at other moments in each run of the test.
    std::mt19937 random(getpid());
    int64_t start = WallClockUs() / MINUTE_US * MINUTE_US;
    int64_t total = 0;  // requests in the file after the previous round
    for (int round = 0; round < 5; ++round) {
        // Requests are 1 ms apart in their times, so one round stays well within its 1000 s and
        // never reaches the next round's start.
        int64_t roundStart = start + round * 1000 * SECOND_US;  // each round's requests apart
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's standard output becomes the pipe, through which it reports what it has
            // queued and written.
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            std::string startText = std::to_string(roundStart);
            execl(NELVAR_HISTORY_CHILD, NELVAR_HISTORY_CHILD, path.c_str(), startText.c_str(), nullptr);
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // copied from the parent, which would otherwise run or appear twice.
            _exit(127);
        }
        // While the parent held this end open, the read loop below would never see the end of the
        // pipe.
        close(pipeFds[1]);
        // Read the child's lines, with when they came, until the kill.
        struct Line {
            std::chrono::steady_clock::time_point at;
            std::string text;
        };
        std::vector<Line> lines;
        auto begun = std::chrono::steady_clock::now();
        auto killAt = begun + std::chrono::milliseconds(std::uniform_int_distribution<int>(1500, 4000)(random));
        std::string partial;
        FILE* in = fdopen(pipeFds[0], "r");
        ASSERT_NE(in, nullptr);
        std::atomic<bool> killed{false};
        // The kill needs its own thread, since this one is blocked in fgets. The child is not
        // reaped until after the join, so its process id cannot have passed to another process
        // when the signal is sent.
        std::thread killer([&] {
            std::this_thread::sleep_until(killAt);
            kill(child, SIGKILL);
            killed = true;
        });
        char buffer[256];
        // Ends when the child's death closes the last writing end; lines still in the pipe are
        // read first.
        while (std::fgets(buffer, sizeof buffer, in) != nullptr)
            lines.push_back({std::chrono::steady_clock::now(), buffer});
        killer.join();
        fclose(in);
        int status = 0;
        waitpid(child, &status, 0);
        // A child that could not start or stopped early ends with an exit status instead, and the
        // round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;

        // Checked before the store opens the file again, so a repair by the store could not hide
        // damage.
        ASSERT_EQ(QueryText(path, "PRAGMA integrity_check"), "ok") << "round " << round;
        long long written = 0;
        long long queuedLongBefore = 0;  // queued by 2.5 s before the kill
        long long queuedLast = 0;
        for (const Line& line : lines) {
            long long value = 0;
            // Counts are running totals, so the last line of each kind stands.
            if (std::sscanf(line.text.c_str(), "written %lld", &value) == 1)
                written = value;
            if (std::sscanf(line.text.c_str(), "queued %lld", &value) == 1) {
                queuedLast = value;
                // 2.5 s is the writer's one second plus 1.5 s of slack. When the kill comes
                // earlier than that after the start, no line qualifies and the value stays 0.
                if (line.at <= killAt - std::chrono::milliseconds(2500))
                    queuedLongBefore = value;
            }
        }
        auto store = OpenOrFail(Options(path, WallClockUs()));
        ASSERT_NE(store, nullptr);
        // The range is a day long, but later rounds have not been written yet, so it holds this
        // round's requests alone.
        auto samples = store->Samples(roundStart, roundStart + DAY_US);
        // The kept ones are the first ones: a tail is lost, nothing in between.
        for (size_t i = 0; i < samples.size(); ++i) {
            // Request i has time roundStart + i ms and host i % 10. One missing in the middle
            // would shift those after it and fail here.
            ASSERT_EQ(samples[i].timeUs, roundStart + static_cast<int64_t>(i) * 1000) << "round " << round;
            ASSERT_EQ(samples[i].host, "host" + std::to_string(i % 10));
        }
        auto kept = static_cast<long long>(samples.size());
        // More may be kept than was reported, since the kill can fall between a write and its line
        // in the pipe; fewer may not.
        EXPECT_GE(kept, written) << "round " << round << ": a batch the child saw written is gone";
        // The writer writes once a second; on a loaded machine give it 1.5 s more.
        EXPECT_GE(kept, queuedLongBefore) << "round " << round << ": more than the last second lost";
        EXPECT_GT(written, 0) << "round " << round << ": the child never saw a batch written";
        // For the record: requests lost, at ten a millisecond.
        RecordProperty("lost_round_" + std::to_string(round), std::to_string(std::max(0LL, queuedLast - kept)));
        total += kept;
    }
    // The totals stored with the blocks must match the requests read back over the five rounds, so
    // no round has lost or doubled those of an earlier one.
    EXPECT_EQ(QueryText(path, "SELECT sum(sent) FROM sample_blocks"), std::to_string(total));
}

// The file on a small tmpfs of its own, in a mount namespace of this process: the disk
// fills, history pauses and says so, nothing is corrupted, and writing resumes with every
// queued request once there is room again.
TEST(HistoryStore, FullDiskPausesAndResumes)
{
    if (geteuid() != 0)
        NELVAR_SKIP_OR_FAIL("mounting a small tmpfs for a full disk needs root");
    HistoryFolder folder;
    std::string mountPoint = folder.Path("disk");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0700), 0);
    // A namespace of our own: the mount is private to this process and goes with it.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        NELVAR_SKIP_OR_FAIL(std::string("cannot make a mount namespace: ") + std::strerror(errno));
    // Small enough to fill up within the rounds below.
    ASSERT_EQ(mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    // Takes the mount away on each way out of the test, a failed ASSERT included. It is declared
    // after `folder` and before `store`, so it runs when the store has closed its file and before
    // the folder is removed. MNT_DETACH works even while something is still open there.
    struct Unmount {
        std::string where;
        ~Unmount() { umount2(where.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    std::string path = mountPoint + "/history.sqlite";

    auto store = OpenOrFail(Options(path));
    ASSERT_NE(store, nullptr);
    std::vector<HistoryStatus> notices;
    std::mutex noticeLock;
    // The lock lets the notice come on another thread than the test's.
    store->SetStatusNotice([&](const HistoryStatus& status) {
        std::lock_guard<std::mutex> hold(noticeLock);
        notices.push_back(status);
    });
    int64_t recorded = 0;
    // Each request gets a minute of its own, so requests share no minute and the file grows fast.
    // `recorded` goes on counting between calls and serves as both time and round trip.
    auto recordMore = [&](int count) {
        for (int i = 0; i < count; ++i, ++recorded)
            store->Record({START_US + recorded * MINUTE_US, "host" + std::to_string(recorded % 50), "198.18.0.2",
                           Outcome::REPLY, recorded});
    };
    int64_t writtenBeforeFull = 0;
    // Gives up after 500 rounds, or 100,000 requests, so a disk that never fills ends in the
    // ASSERT below and not in an endless loop.
    for (int round = 0; round < 500 && store->Status().state == HistoryState::RECORDING; ++round) {
        // The count before this round's 200. When the round fails, it tells what had been written
        // until then.
        writtenBeforeFull = recorded;
        recordMore(200);
        store->Flush();
    }
    HistoryStatus paused = store->Status();
    ASSERT_EQ(paused.state, HistoryState::PAUSED) << "256 KiB never filled";
    // rfind with position 0 tests whether the message begins with that text.
    EXPECT_EQ(paused.message.rfind(HISTORY_PAUSED, 0), 0u) << paused.message;
    EXPECT_NE(paused.message.find("the disk is full"), std::string::npos) << paused.message;
    EXPECT_EQ(QueryText(path, "PRAGMA integrity_check"), "ok");
    // The history stays readable while paused and holds what came before the failed batch, with no
    // part of that batch.
    EXPECT_EQ(static_cast<int64_t>(store->Samples(0, START_US + recorded * MINUTE_US).size()), writtenBeforeFull);
    // Watching goes on while paused: requests queue.
    recordMore(100);
    EXPECT_FALSE(store->Flush());
    // The 200 of the failed round and the 100 just added make 300 waiting.
    EXPECT_EQ(store->Status().queued, static_cast<size_t>(recorded - writtenBeforeFull));

    // A remount enlarges the tmpfs in place: its files stay, and the store keeps its file open
    // throughout.
    ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
    EXPECT_TRUE(store->Flush());
    HistoryStatus resumed = store->Status();
    EXPECT_EQ(resumed.state, HistoryState::RECORDING);
    EXPECT_EQ(resumed.message, "");
    EXPECT_EQ(resumed.queued, 0u);
    // Nothing was dropped during the pause, so the full count below must come out.
    EXPECT_EQ(resumed.dropped, 0u);
    EXPECT_EQ(static_cast<int64_t>(store->Samples(0, START_US + recorded * MINUTE_US).size()), recorded);
    EXPECT_EQ(QueryText(path, "PRAGMA integrity_check"), "ok");
    std::lock_guard<std::mutex> hold(noticeLock);
    // At least one notice for the pause and one for the return; the first and the last must be
    // these.
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices.front().state, HistoryState::PAUSED);
    EXPECT_EQ(notices.back().state, HistoryState::RECORDING);
    // The notice refers to `notices` and `noticeLock`, which are declared after the store and
    // would be destroyed before it. So the store goes first, by hand.
    store.reset();
}

// While paused the queue keeps the newest requests up to its limit and counts the rest.
TEST(HistoryStore, QueueLimitDropsTheOldestAndCountsThem)
{
    HistoryFolder folder;
    auto options = Options(folder.Path());
    options.queueLimit = 10;
    // With no waiting time a locked file fails at once, which keeps the test short.
    options.busyTimeoutMs = 0;
    auto store = OpenOrFail(options);
    ASSERT_NE(store, nullptr);
    // Another connection holds the write lock: every batch fails as "in use".
    sqlite3* blocker = nullptr;
    ASSERT_EQ(sqlite3_open(folder.Path().c_str(), &blocker), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock without writing anything, and holds it until the
    // rollback.
    ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 25; ++i)
        store->Record({START_US + i, "198.18.0.2", "198.18.0.2", Outcome::REPLY, i});
    EXPECT_FALSE(store->Flush());
    HistoryStatus status = store->Status();
    EXPECT_EQ(status.state, HistoryState::PAUSED);
    EXPECT_EQ(status.message, "history paused: the file is in use");
    // 25 recorded less the 10 that fit makes 15 dropped, the requests 0 to 14.
    EXPECT_EQ(status.dropped, 15u);
    EXPECT_EQ(status.queued, 10u);
    // Frees the write lock, so the next Flush can succeed.
    sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
    EXPECT_TRUE(store->Flush());
    auto samples = store->Samples(START_US, START_US + SECOND_US);
    ASSERT_EQ(samples.size(), 10u);
    // The round trip is the request's number, so 15 in front shows that the oldest were dropped
    // and 15 to 24 were kept.
    EXPECT_EQ(samples.front().rttUs, 15);
    EXPECT_EQ(store->Status().state, HistoryState::RECORDING);
}

}  // namespace
