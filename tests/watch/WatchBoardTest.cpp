// The watched hosts together: rows in the list's order, thresholds per host or by default,
// requests and changes into the history, and many runs reporting at once.
#include "watch/WatchBoard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ftw.h>
#include <thread>
#include <unistd.h>

using namespace watch;

namespace {

constexpr int64_t SECOND_US = 1'000'000;
// A whole minute, 29,966,667 times 60 seconds, held in microseconds; the tests add whole seconds
// to it and never read the machine's clock.
constexpr int64_t START_US = 1'798'000'020LL * SECOND_US;

WatchedHost Host(const std::string& name, std::optional<AlertThresholds> thresholds = std::nullopt)
{
    WatchedHost host;
    host.host = name;
    host.thresholds = thresholds;
    return host;
}

// A request without a reply has no round-trip time. The address is fixed: the board files a
// request under the name given to Request(), so one value serves several hosts.
WatchRequest Timeout(int64_t timeUs)
{
    return {timeUs, "198.18.0.2", Outcome::TIMEOUT, std::nullopt};
}

TEST(WatchBoard, EachHostIsJudgedByItsOwnThresholdsOrTheDefaults)
{
    WatchBoard board;
    AlertThresholds patient;
    patient.downAfter = 6;
    AlertThresholds defaults;
    defaults.downAfter = 2;
    board.SetHosts({Host("own", patient), Host("default")}, defaults);
    std::vector<StateChange> seen;
    board.SetChangeListener([&](const StateChange& change) { seen.push_back(change); });
    // The second timeout reaches the default limit of 2 but not the 6 of "own". One change in
    // `seen` thus proves both limits at once, and that counting up to a limit reports nothing.
    for (int i = 0; i < 2; ++i) {
        board.Request("own", Timeout(START_US + i * SECOND_US));
        board.Request("default", Timeout(START_US + i * SECOND_US));
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].host, "default");
    EXPECT_EQ(seen[0].to, HostState::DOWN);
    auto rows = board.Rows(START_US + 2 * SECOND_US);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].settings.host, "own");
    EXPECT_EQ(rows[0].figures.state, HostState::WAITING);
    EXPECT_EQ(rows[0].figures.requests, 2);
    EXPECT_EQ(rows[1].figures.state, HostState::DOWN);
    EXPECT_EQ(rows[1].sparkline.size(), static_cast<size_t>(HostWatch::SPARK_BUCKETS));
}

TEST(WatchBoard, ReorderingKeepsFiguresAndRemovingForgets)
{
    WatchBoard board;
    board.SetHosts({Host("a"), Host("b")}, {});
    board.Request("a", {START_US, "198.18.0.1", Outcome::REPLY, 1000});
    board.Request("b", {START_US, "198.18.0.2", Outcome::REPLY, 2000});
    // "b" comes first now and is named twice. The figures must follow the name, not the position:
    // row 0 has to show the 2000 µs that was reported for "b".
    board.SetHosts({Host("b"), Host("a"), Host("b")}, {});
    auto rows = board.Rows(START_US);
    ASSERT_EQ(rows.size(), 2u);  // listed twice, shown once
    EXPECT_EQ(rows[0].settings.host, "b");
    EXPECT_EQ(rows[0].figures.lastRttUs, 2000);
    EXPECT_EQ(rows[1].figures.state, HostState::UP);
    board.SetHosts({Host("b")}, {});
    // A late report for a host that has left the list gives no change and must not bring its row
    // back.
    EXPECT_FALSE(board.Request("a", Timeout(START_US + SECOND_US)).has_value());
    board.SetHosts({Host("a"), Host("b")}, {});
    EXPECT_EQ(board.Rows(START_US).at(0).figures.requests, 0);  // a new start for "a"
}

TEST(WatchBoard, RequestsAndChangesGoToTheHistory)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp() writes the final name over the XXXXXX in this very string, so the buffer must be
    // writable, and `folder` is taken from it afterwards. An empty TMPDIR counts as unset.
    std::string made =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/nelvar-watch-board-" + std::to_string(getpid()) + "-XXXXXX";
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const char* folder = made.c_str();
    {
        HistoryOptions options;
        options.path = std::string(folder) + "/history.sqlite";
        options.clock = [] { return START_US; };
        std::string error;
        auto history = HistoryStore::Open(options, error);
        ASSERT_NE(history, nullptr) << error;
        // The board gets a bare pointer to the store. The store is declared first and so outlives
        // the board.
        WatchBoard board(history.get());
        board.SetHosts({Host("198.18.0.2"), Host("nowhere.example")}, {});
        // Two runs reporting at once, as the window's runs do.
        std::thread other([&] {
            for (int i = 0; i < 100; ++i)
                board.Unresolved("nowhere.example", START_US + i * SECOND_US);
        });
        for (int i = 0; i < 100; ++i)
            board.Request("198.18.0.2", {START_US + i * SECOND_US, "198.18.0.2", Outcome::REPLY, 1000 + i});
        other.join();
        ASSERT_TRUE(history->Flush());
        // The requests lie 0 to 99 seconds after the start, inside the range asked for. The 100
        // unresolved reports leave no samples.
        EXPECT_EQ(history->Samples(START_US, START_US + 100 * SECOND_US).size(), 100u);
        auto changes = history->Changes(START_US, START_US + 100 * SECOND_US);
        // Each host's first report changes its state and the 99 after it repeat that state, so 200
        // reports make two changes.
        ASSERT_EQ(changes.size(), 2u);
        for (const StateChange& change : changes)
            EXPECT_EQ(change.to, change.host == "198.18.0.2" ? HostState::UP : HostState::BAD_HOST_NAME);
    }
    // FTW_DEPTH visits the files before their folder, which remove() can delete only once it is
    // empty; FTW_PHYS keeps the walk from following symbolic links.
    nftw(
        folder, [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

}  // namespace
