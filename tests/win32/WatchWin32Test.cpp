// The Win32 watch window over real runs: opened from the main window's menu, hosts added
// as a user adds them, pinged on loopback and on a silent address inside the namespaces of
// in-netns.sh, its rows, event list and notifications (recorded), its graph, and the list
// and history kept across a restart in a history file of the test's own. Needs a display
// (under-xvfb.sh) and the namespaces; the cases that ping skip without them.
#include "dialog/CNelvarDlg.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32RoundTripGraph.h"
#include "platform/win32/Win32WatchWindow.h"
#include "res/Resource.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/win32/MessagePump.h"
#include "watch/HistoryStore.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

template <typename Done>
bool PumpWatch(Done done, DWORD limitMs = 20000)
{
    return Pump(done, limitMs, 10);
}

using win32::Win32WatchWindow;

void PumpFor(DWORD ms)
{
    PumpWatch([] { return false; }, ms);
}

// Presses OK on every message box of one thread as it comes (the main window's "Bye!").
class BoxCloser {
public:
    explicit BoxCloser(DWORD thread_) : thread(thread_)
    {
        watcher = std::thread([this] {
            while (!done) {
                EnumThreadWindows(thread, &BoxCloser::Visit, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~BoxCloser()
    {
        done = true;
        watcher.join();
    }

private:
    static BOOL CALLBACK Visit(HWND w, LPARAM)
    {
        wchar_t name[16] = {};
        GetClassNameW(w, name, 16);
        if (IsWindowVisible(w) && lstrcmpW(name, L"#32770") == 0 && GetDlgItem(w, 0xFFFF))
            PostMessageW(w, WM_COMMAND, IDOK, 0);
        return TRUE;
    }

    DWORD thread;
    std::atomic<bool> done{false};
    std::thread watcher;
};

// What the window would have shown in the tray.
class RecordingNotifier final : public win32::WatchNotifier {
public:
    bool Notify(const std::string& title, const std::string& text, std::string&) override
    {
        shown.emplace_back(title, text);
        return true;
    }
    size_t CountFor(const std::string& title) const
    {
        return size_t(std::count_if(shown.begin(), shown.end(), [&](const auto& n) { return n.first == title; }));
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// A folder of this test process in the Windows temporary folder, and the history in it;
// removed with what the history left there.
class HistoryFolder {
public:
    HistoryFolder()
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        folder = std::wstring(base) + L"nelvar-watch-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(GetTickCount());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    ~HistoryFolder()
    {
        for (const wchar_t* name : {L"history.sqlite", L"history.sqlite-wal", L"history.sqlite-shm"})
            DeleteFileW((folder + L"\\" + name).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    std::string Folder() const { return win32::Utf8FromWide(folder); }
    std::string Path() const { return Folder() + "\\history.sqlite"; }

private:
    std::wstring folder;
};

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A silent address: routed to the target's link, where no host has it.
const std::string LOOPBACK = "127.0.0.1";
const std::string SILENT = "198.19.1.9";
const std::string BAD = "nowhere.invalid";

void Type(Win32WatchWindow& watch, const std::string& text)
{
    SetWindowTextW(watch.Item(Win32WatchWindow::HOST_EDIT_ID), win32::WideFromUtf8(text).c_str());
}

void Click(Win32WatchWindow& watch, int id)
{
    SendMessageW(watch.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(watch.Item(id)));
}

int RowOf(const Win32WatchWindow& watch, const std::string& host)
{
    for (size_t i = 0; i < watch.Hosts().size(); ++i)
        if (watch.Hosts()[i].host == host)
            return int(i);
    return -1;
}

std::string Cell(const Win32WatchWindow& watch, const std::string& host, int column)
{
    const int row = RowOf(watch, host);
    return row < 0 ? std::string("(no row)") : watch.CellText(row, column);
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class WatchNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Env("NELVAR_NET_TARGET").empty())
            GTEST_SKIP() << "pings only inside the namespaces of in-netns.sh";
    }
    Win32WatchWindow::Options Options()
    {
        Win32WatchWindow::Options options;
        options.history.path = history.Path();
        options.notifier = &notifier;
        options.refreshMs = 200;
        return options;
    }
    HistoryFolder history;
    RecordingNotifier notifier;
};

// The menu opens it; hosts typed in are pinged side by side: loopback comes up with its
// round trip, the silent address goes down with one notification and no more, a name that
// does not resolve is a row of its own; the rows reorder and go, a double-click opens the
// host's graph, and the window goes with the main one.
TEST_F(WatchNet, OpensFromTheMenuAndWatchesHostsTypedIn)
{
    BoxCloser boxes(GetCurrentThreadId());
    CNelvarDlg dialog;
    dialog.Create();
    win32::Win32DialogHost& host = win32::Win32HostOf(dialog);
    host.UseWatchOptions(Options());
    HWND main = host.Window();
    ASSERT_NE(main, nullptr);

    // Its entry follows the graph's, with Linux's text and id.
    HMENU menu = GetSystemMenu(main, FALSE);
    const int items = GetMenuItemCount(menu);
    ASSERT_GE(items, 4);
    EXPECT_EQ(GetMenuItemID(menu, items - 2), static_cast<UINT>(IDM_GRAPH));
    EXPECT_EQ(GetMenuItemID(menu, items - 1), static_cast<UINT>(IDM_WATCH));
    wchar_t text[64] = {};
    GetMenuStringW(menu, items - 1, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&Watch hosts");

    EXPECT_EQ(host.Watch(), nullptr) << "made on first use only";
    SendMessageW(main, WM_SYSCOMMAND, IDM_WATCH, 0);
    Win32WatchWindow* watch = host.Watch();
    ASSERT_NE(watch, nullptr);
    HWND shown = watch->Window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown));
    EXPECT_EQ(GetWindow(shown, GW_OWNER), main);
    GetWindowTextW(shown, text, 64);
    EXPECT_STREQ(text, L"Nelvar watch");

    // Typed and added with the button, and with Enter in the host box (the dialog keys
    // turn it into IDOK); blanks around a name go, a name twice is one row.
    Type(*watch, " " + LOOPBACK + " ");
    Click(*watch, Win32WatchWindow::ADD_ID);
    Type(*watch, SILENT);
    Click(*watch, Win32WatchWindow::ADD_ID);
    Type(*watch, BAD);
    SetFocus(watch->Item(Win32WatchWindow::HOST_EDIT_ID));
    SendMessageW(shown, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Type(*watch, LOOPBACK);
    Click(*watch, Win32WatchWindow::ADD_ID);
    ASSERT_EQ(watch->Hosts().size(), 3u);
    EXPECT_EQ(watch->Hosts()[0].host, LOOPBACK);
    EXPECT_EQ(watch->Hosts()[2].host, BAD);
    EXPECT_EQ(watch->CellText(0, Win32WatchWindow::HOST), LOOPBACK);
    EXPECT_EQ(watch->SelectedRow(), 0) << "adding a known host selects its row";

    ASSERT_TRUE(PumpWatch([&] {
        return Cell(*watch, LOOPBACK, Win32WatchWindow::STATE) == "up" &&
               Cell(*watch, SILENT, Win32WatchWindow::STATE) == "down" &&
               Cell(*watch, BAD, Win32WatchWindow::STATE) == "Bad host name";
    })) << Cell(*watch, LOOPBACK, Win32WatchWindow::STATE)
        << " / " << Cell(*watch, SILENT, Win32WatchWindow::STATE) << " / "
        << Cell(*watch, BAD, Win32WatchWindow::STATE);
    EXPECT_EQ(Cell(*watch, LOOPBACK, Win32WatchWindow::ADDRESS), LOOPBACK);
    const std::string last = Cell(*watch, LOOPBACK, Win32WatchWindow::LAST);
    EXPECT_TRUE(EndsWith(last, " ms") && last.size() > 3) << last;
    EXPECT_EQ(Cell(*watch, LOOPBACK, Win32WatchWindow::LOSS), "0.0 %");
    EXPECT_TRUE(EndsWith(Cell(*watch, LOOPBACK, Win32WatchWindow::AVERAGE), " ms"));
    EXPECT_EQ(Cell(*watch, SILENT, Win32WatchWindow::LAST), "") << "no round trip without a reply";
    EXPECT_EQ(Cell(*watch, BAD, Win32WatchWindow::LOSS), "");
    const watch::WatchRow& loopRow = watch->Rows()[size_t(RowOf(*watch, LOOPBACK))];
    ASSERT_FALSE(loopRow.sparkline.empty());
    EXPECT_GT(loopRow.sparkline.back().received, 0) << "the sparkline's last bucket holds the replies";

    // Going on, the down host tells nothing more: one notification for each change.
    PumpFor(4000);
    EXPECT_EQ(notifier.CountFor(SILENT + " is down"), 1u);
    EXPECT_EQ(notifier.CountFor(BAD + ": Bad host name"), 1u);
    EXPECT_EQ(notifier.shown.size(), 2u) << "the first \"up\" of a new host is no news";
    EXPECT_EQ(watch->NotificationsSent(), 2);
    const std::vector<std::string> events = watch->Events();
    const auto told = std::count_if(events.begin(), events.end(), [](const std::string& line) {
        return line.find(SILENT + ": waiting \xE2\x86\x92 down") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "one line in the event list";

    // A double-click opens the graph of that host's run.
    NMITEMACTIVATE click = {};
    click.hdr.hwndFrom = watch->Item(Win32WatchWindow::TABLE_ID);
    click.hdr.idFrom = Win32WatchWindow::TABLE_ID;
    click.hdr.code = NM_DBLCLK;
    click.iItem = RowOf(*watch, LOOPBACK);
    SendMessageW(shown, WM_NOTIFY, Win32WatchWindow::TABLE_ID, reinterpret_cast<LPARAM>(&click));
    win32::Win32RoundTripGraph* graph = watch->GraphOf(LOOPBACK);
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(IsWindowVisible(graph->Window()));
    GetWindowTextW(graph->Window(), text, 64);
    EXPECT_STREQ(text, L"Nelvar round-trip graph: 127.0.0.1");
    EXPECT_TRUE(PumpWatch([&] { return graph->Model().Samples().size() >= 2; }, 10000));

    // Reordered and removed as the buttons say; the list keeps the order.
    watch->SelectRow(RowOf(*watch, BAD));
    Click(*watch, Win32WatchWindow::UP_ID);
    EXPECT_EQ(RowOf(*watch, BAD), 1);
    EXPECT_EQ(watch->CellText(1, Win32WatchWindow::HOST), BAD);
    EXPECT_EQ(watch->SelectedRow(), 1) << "the moved row stays selected";
    watch->SelectRow(RowOf(*watch, SILENT));
    Click(*watch, Win32WatchWindow::REMOVE_ID);
    ASSERT_EQ(watch->Hosts().size(), 2u);
    EXPECT_EQ(RowOf(*watch, SILENT), -1);
    EXPECT_EQ(ListView_GetItemCount(watch->Item(Win32WatchWindow::TABLE_ID)), 2);

    // Closed, it hides and goes on; the main window's close takes it along.
    SendMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(shown));
    SendMessageW(main, WM_SYSCOMMAND, IDM_WATCH, 0);
    EXPECT_EQ(host.Watch(), watch);
    EXPECT_TRUE(IsWindowVisible(shown));
    PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpWatch([&] { return !IsWindow(main); }));
    EXPECT_FALSE(IsWindow(shown));
    EXPECT_EQ(watch->Window(), nullptr);
}

// The list and the history are in the file: a second window finds the same hosts in the
// same order, and the store reads back the requests and the change the first one wrote.
TEST_F(WatchNet, TheListAndTheHistorySurviveARestart)
{
    const int64_t start = [] {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        return int64_t(ticks / 10) - 11'644'473'600'000'000LL;  // from 1601 to 1970
    }();
    {
        Win32WatchWindow watch(nullptr, Options());
        watch.AddHosts({SILENT, LOOPBACK});
        ASSERT_TRUE(PumpWatch([&] {
            return watch.Rows().size() == 2 && watch.Rows()[1].figures.replies >= 2 &&
                   watch.Rows()[0].figures.state == watch::HostState::DOWN;
        }));
    }
    {
        Win32WatchWindow again(nullptr, Options());
        ASSERT_EQ(again.Hosts().size(), 2u);
        EXPECT_EQ(again.Hosts()[0].host, SILENT);
        EXPECT_EQ(again.Hosts()[1].host, LOOPBACK);
        EXPECT_EQ(again.CellText(1, Win32WatchWindow::HOST), LOOPBACK);
        EXPECT_NE(again.StatusText().find("history: " + history.Path()), std::string::npos) << again.StatusText();
    }
    watch::HistoryOptions options;
    options.path = history.Path();
    std::string error;
    std::unique_ptr<watch::HistoryStore> store = watch::HistoryStore::Open(options, error);
    ASSERT_NE(store, nullptr) << error;
    const int64_t end = std::numeric_limits<int64_t>::max();
    const std::vector<watch::HistorySample> replies = store->Samples(start - 1'000'000, end, LOOPBACK);
    ASSERT_GE(replies.size(), 2u);
    EXPECT_EQ(replies.front().address, LOOPBACK);
    EXPECT_EQ(replies.front().outcome, watch::Outcome::REPLY);
    EXPECT_TRUE(replies.front().rttUs.has_value());
    EXPECT_GE(replies.front().timeUs, start - 1'000'000);
    const std::vector<watch::StateChange> changes = store->Changes(start - 1'000'000, end, SILENT);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.front().to, watch::HostState::DOWN);
}

// A tray that shows nothing.
class FailingNotifier final : public win32::WatchNotifier {
public:
    bool Notify(const std::string&, const std::string&, std::string& problem) override
    {
        ++tries;
        problem = "no notification area";
        return false;
    }
    int tries = 0;
};

// Without a usable history file the window still watches and says why history is off; a
// tray that fails is said once in the event list, however many changes come. Names resolve
// on a scripted network: no lookup leaves the test.
TEST(WatchWin32, AHistoryFileOrATrayThatFailsIsAMessageNotAFailure)
{
    const std::string otherBad = "nowhere-else.invalid";
    FakeEngineIo network;
    network.AddHost(BAD, {});
    network.AddHost(otherBad, {});
    HistoryFolder folder;
    FailingNotifier notifier;
    Win32WatchWindow::Options options;
    options.io = &network;
    options.history.path = folder.Folder();  // a folder, not a file
    options.notifier = &notifier;
    options.refreshMs = 100;
    Win32WatchWindow watch(nullptr, options);
    ASSERT_NE(watch.Window(), nullptr);
    EXPECT_EQ(watch.History(), nullptr);
    EXPECT_NE(watch.StatusText().find("History is off: "), std::string::npos) << watch.StatusText();
    watch.AddHosts({BAD, otherBad});
    ASSERT_TRUE(PumpWatch([&] {
        return Cell(watch, BAD, Win32WatchWindow::STATE) == "Bad host name" &&
               Cell(watch, otherBad, Win32WatchWindow::STATE) == "Bad host name" && notifier.tries == 2;
    })) << notifier.tries;
    PumpFor(300);
    const std::vector<std::string> events = watch.Events();
    const auto failures = std::count_if(events.begin(), events.end(), [](const std::string& line) {
        return line.rfind("Tray notifications failed: no notification area", 0) == 0;
    });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(watch.NotificationsSent(), 0);
    EXPECT_EQ(events.size(), 3u) << "two changes and one failure";
}

// The history's home is the user's local application data, as Windows programs keep theirs.
TEST(WatchWin32, TheHistoryLivesInLocalAppData)
{
    std::string problem;
    const std::string path = win32::WatchHistoryPath(problem);
    ASSERT_FALSE(path.empty()) << problem;
    const std::string local = Env("LOCALAPPDATA");
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(path, local + "\\Nelvar\\history.sqlite");
    const DWORD attributes = GetFileAttributesW(win32::WideFromUtf8(local + "\\Nelvar").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
