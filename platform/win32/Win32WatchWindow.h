// The "Nelvar watch" window of the Windows edition: many hosts pinged side by side through
// the WatchRuns, one ListView row each (host, address, state, last round trip, the last
// minute's loss, average and jitter, ten minutes of sparkline drawn by the window), the
// changes of state as an event list and as tray notifications, every request and change in
// the history file. The rows are read from the WatchBoard once a second: a request never
// repaints anything by itself. Include this before <windows.h>.
#pragma once
#include "watch/HistoryStore.h"
#include "watch/WatchBoard.h"
#include "watch/WatchRuns.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EngineIo;
struct HWND__;
struct HFONT__;

namespace win32 {

class Win32RoundTripGraph;

// Where a change of state is told to the user: the tray's balloon in the program, a
// recorder in the tests.
class WatchNotifier {
public:
    virtual ~WatchNotifier() = default;
    // False when it could not be shown, with the reason in `problem`.
    virtual bool Notify(const std::string& title, const std::string& text, std::string& problem) = 0;
};

// A tray icon of the window's own (Shell_NotifyIconW), added with the first notification
// and removed with the notifier, and each notification as its balloon.
class TrayNotifier final : public WatchNotifier {
public:
    explicit TrayNotifier(HWND__* window);
    ~TrayNotifier() override;
    TrayNotifier(const TrayNotifier&) = delete;
    TrayNotifier& operator=(const TrayNotifier&) = delete;
    bool Notify(const std::string& title, const std::string& text, std::string& problem) override;

private:
    HWND__* owner;
    bool added = false;
};

// %LOCALAPPDATA%\Nelvar\history.sqlite (UTF-8), its folder made if missing; empty with the
// reason in `problem` when there is no local application data folder.
std::string WatchHistoryPath(std::string& problem);

class Win32WatchWindow {
public:
    struct Options {
        EngineIo* io = nullptr;             // null: the system's network
        watch::HistoryOptions history;      // its path empty: WatchHistoryPath()
        std::function<int64_t()> clock;     // UTC microseconds; empty: the system clock
        WatchNotifier* notifier = nullptr;  // null: the tray; else it must outlive the window
        unsigned refreshMs = 1000;
    };
    enum Column { HOST, ADDRESS, STATE, LAST, LOSS, AVERAGE, JITTER, SPARKLINE, COLUMN_COUNT };
    // The controls' ids.
    static constexpr int HOST_EDIT_ID = 201;
    static constexpr int ADD_ID = 202;
    static constexpr int REMOVE_ID = 203;
    static constexpr int UP_ID = 204;
    static constexpr int DOWN_ID = 205;
    static constexpr int TABLE_ID = 206;
    static constexpr int EVENTS_ID = 207;
    static constexpr int STATUS_ID = 208;

    // Makes the window, hidden, owned by `owner` (it goes when the owner does), opens the
    // history and starts the remembered hosts.
    Win32WatchWindow(HWND__* owner, Options settings);
    ~Win32WatchWindow();
    Win32WatchWindow(const Win32WatchWindow&) = delete;
    Win32WatchWindow& operator=(const Win32WatchWindow&) = delete;

    // Adds the hosts not yet watched, at the end.
    void AddHosts(const std::vector<std::string>& names);
    // Shows it (beside its owner the first time) and brings it to the front.
    void Open();
    // Reads the rows and the history's status now instead of at the next tick.
    void Refresh();

    // Null once the owner took the window with it.
    HWND__* Window() const { return window; }
    HWND__* Item(int id) const;
    const std::vector<watch::WatchedHost>& Hosts() const { return hosts; }
    // The rows the table shows now.
    const std::vector<watch::WatchRow>& Rows() const { return rows; }
    // A cell's text as the table shows it.
    std::string CellText(int row, int column) const;
    // The lines of the event list.
    std::vector<std::string> Events() const;
    std::string StatusText() const;
    watch::HistoryStore* History() const { return store.get(); }
    watch::WatchRuns& Runs() const { return *runs; }
    int NotificationsSent() const { return notificationsSent; }
    // The selected row, -1 without one; selecting a row as a click does.
    int SelectedRow() const;
    void SelectRow(int row);
    // The round-trip graph of a host's run (double-click on its row); null while not open.
    void OpenGraph(int row);
    Win32RoundTripGraph* GraphOf(const std::string& host) const;

    // The window procedure's handler.
    intptr_t OnMessage(HWND__* w, unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    void Build();
    void Layout();
    void Apply();  // the list to the board, the runs and the history file
    void AddTyped();
    void RemoveSelected();
    void Move(int by);
    void ShowButtons();
    void AddEvent(const std::string& line);
    void TakeChanges();
    void OnChange(const watch::StateChange& change);
    void ShowStatus();
    void CloseGraph(const std::string& host);
    std::string CellOf(const watch::WatchRow& row, int column) const;
    intptr_t OnCustomDraw(void* draw);

    Options options;
    HWND__* owner;
    HWND__* window = nullptr;
    HFONT__* font = nullptr;
    std::unique_ptr<WatchNotifier> tray;
    WatchNotifier* notifier = nullptr;
    std::unique_ptr<watch::HistoryStore> store;
    std::string historyProblem;  // why there is no history, if there is none
    std::unique_ptr<watch::WatchBoard> board;
    std::unique_ptr<watch::WatchRuns> runs;
    watch::AlertThresholds defaults;
    std::vector<watch::WatchedHost> hosts;
    std::vector<watch::WatchRow> rows;
    std::string listProblem;
    bool notifyFailureShown = false;
    int notificationsSent = 0;
    bool placed = false;

    // Changes come on the runs' threads and wait here for the window's thread.
    std::mutex changesLock;
    std::deque<watch::StateChange> changes;

    struct Graph {
        std::shared_ptr<RunSamples> record;
        std::unique_ptr<Win32RoundTripGraph> window;
    };
    std::map<std::string, Graph> graphs;
};

}  // namespace win32
