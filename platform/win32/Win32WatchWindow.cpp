/*
 * Shows the watched hosts in a live table with an entry field, a list of state changes and a
 * status line. An edit of the list changes `hosts` and then calls Apply, which hands it to the
 * board and the runs, saves it and redraws. Figures come back on a timer: Refresh stores the
 * board's rows in `rows`, and the table asks for its text from there. State changes arrive on the
 * runs' threads, wait in `changes` under `changesLock`, and are listed and notified on the
 * window's thread. Table row numbers index both `hosts` and `rows`, so an edit needs Apply to
 * bring them back in step.
 */
#include "platform/win32/Win32WatchWindow.h"

#include "engine/EngineIo.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32RoundTripGraph.h"
#include "res/Resource.h"
#include "watch/AlertRules.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

// Last: it includes windows.h, which must come after our own headers.
#include "platform/win32/Win32WindowClass.h"

namespace win32 {

namespace {

constexpr wchar_t CLASS_NAME[] = L"NelvarWatch";
constexpr wchar_t TITLE[] = L"Nelvar watch";
constexpr const wchar_t* DIALOG_KEYS = Win32Dialog::DIALOG_KEYS_PROPERTY;
// Own messages start at WM_APP, above the range that window classes and common controls use for
// theirs.
constexpr UINT CHANGES_WAITING = WM_APP + 1;
constexpr UINT TRAY_MESSAGE = WM_APP + 2;
constexpr UINT_PTR REFRESH_TIMER = 1;
constexpr UINT TRAY_ID = 1;
constexpr int MARGIN = 8;
constexpr int BUTTON_WIDTH = 90;
constexpr int ROW_HEIGHT = 25;

struct ColumnSpec {
    const wchar_t* title;
    int width;
    bool right;
};
// The index here becomes the list view's subitem number, which CellOf and OnCustomDraw compare
// with the column constants. Reorder the two together.
constexpr ColumnSpec COLUMNS[Win32WatchWindow::COLUMN_COUNT] = {
    {L"Host", 170, false},       {L"Address", 130, false}, {L"State", 100, false}, {L"Last", 80, true},
    {L"Loss (1 min)", 90, true}, {L"Average", 80, true},   {L"Jitter", 80, true},  {L"Last 10 minutes", 150, false},
};

struct ButtonSpec {
    const wchar_t* text;
    int id;
};
constexpr ButtonSpec BUTTONS[] = {{L"&Add", Win32WatchWindow::ADD_ID},
                                  {L"&Remove", Win32WatchWindow::REMOVE_ID},
                                  {L"Move &up", Win32WatchWindow::UP_ID},
                                  {L"Move &down", Win32WatchWindow::DOWN_ID}};

std::string Milliseconds(int64_t us)
{
    const double ms = double(us) / 1000.0;
    char text[32];
    std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.1f ms", ms);
    return text;
}

// Takes microseconds since the Unix epoch; the division drops the part below a second.
std::string LocalClock(int64_t us)
{
    const auto seconds = static_cast<time_t>(us / 1'000'000);
    std::tm parts{};
    localtime_s(&parts, &seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// States without a case of their own come out grey.
COLORREF StateColour(watch::HostState state)
{
    switch (state) {
    case watch::HostState::UP:
        return RGB(0, 128, 0);
    case watch::HostState::DEGRADED:
        return RGB(200, 120, 0);
    case watch::HostState::DOWN:
    case watch::HostState::BAD_HOST_NAME:
        return RGB(200, 0, 0);
    default:
        return RGB(110, 110, 110);
    }
}

// Recolours the DC's stock brush, so no brush has to be made and deleted for each bar. FillRect
// leaves out the right and bottom edges, so bars that share an edge do not overlap.
void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    const RECT r{left, top, right, bottom};
    SetDCBrushColor(dc, colour);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// The buckets as bars: as high as the average round trip against the row's highest, red
// from the top for the share lost, nothing where nothing was sent.
void DrawSparkline(HDC dc, RECT area, const std::vector<watch::SparkBucket>& buckets, COLORREF line)
{
    InflateRect(&area, -2, -3);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (buckets.empty() || width <= 0 || height <= 0)
        return;
    // Starts at 1 so that the division below holds when all averages are zero.
    int64_t highest = 1;
    for (const watch::SparkBucket& b : buckets)
        highest = std::max(highest, b.averageUs);
    const int n = int(buckets.size());
    for (int i = 0; i < n; ++i) {
        const watch::SparkBucket& b = buckets[size_t(i)];
        if (b.sent == 0)
            continue;
        // Both edges are computed from the index, which spreads the rounding over the row instead
        // of leaving a gap at its end. With 60 buckets in 146 pixels the first three cover 0-2,
        // 2-4 and 4-7.
        const int left = area.left + i * width / n;
        const int right = area.left + (i + 1) * width / n;
        // A pixel of space separates the bars where there is room for it; with more buckets than
        // pixels a bar still gets one pixel.
        const int w = std::max(1, right - left - (width / n > 2 ? 1 : 0));
        // The loss takes its height first and the round trip is scaled to what is left. With a
        // height of 20, 3 of 4 received and an average half the highest, red takes 5 pixels and
        // the bar int(0.5 * 15) = 7.
        const double lost = double(b.sent - b.received) / double(b.sent);
        const int lossHeight = int(std::lround(lost * height));
        if (lossHeight > 0)
            Fill(dc, left, area.top, left + w, area.top + lossHeight, RGB(220, 0, 0));
        if (b.received > 0) {
            // At least one pixel, so that a very short round trip still differs from no reply.
            const int h = std::max(1, int(double(b.averageUs) / double(highest) * (height - lossHeight)));
            Fill(dc, left, area.bottom - h, left + w, area.bottom, line);
        }
    }
}

// `text` cut to fit `room` wide characters with its terminator.
void CopyCut(wchar_t* into, size_t room, const std::string& text)
{
    // `room` must be at least 1: with 0, `room - 1` would wrap round and the terminator would have
    // no place.
    const std::wstring wide = WideFromUtf8(text);
    const size_t n = std::min(wide.size(), room - 1);
    wide.copy(into, n);
    into[n] = L'\0';
}

std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n";
    // Text of blanks alone has to leave early, since substr throws when it starts at npos.
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

// ---- the tray

TrayNotifier::TrayNotifier(HWND window) : owner(window) {}

// The shell knows the icon by its window and TRAY_ID, so both must be the ones it was added with.
// The watch window drops its notifier while the handle still exists.
TrayNotifier::~TrayNotifier()
{
    if (!added)
        return;
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = TRAY_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

// The icon is added with the first notification, and a balloon is then shown by modifying it.
// `added` is set after success alone, so a failed add is tried again next time; a failed balloon
// leaves the icon in place.
bool TrayNotifier::Notify(const std::string& title, const std::string& text, std::string& problem)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = TRAY_ID;
    if (!added) {
        data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
        data.uCallbackMessage = TRAY_MESSAGE;
        data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
        if (!data.hIcon)
            data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        CopyCut(data.szTip, std::size(data.szTip), "Nelvar watch");
        if (!Shell_NotifyIconW(NIM_ADD, &data)) {
            problem = "the notification area took no icon";
            return false;
        }
        added = true;
    }
    // Replaces the flags of the add, so that this call touches the balloon and leaves icon and tip
    // as they are.
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    CopyCut(data.szInfoTitle, std::size(data.szInfoTitle), title);
    // An empty balloon text would tell the shell to take the balloon away, so the title stands in
    // for it.
    CopyCut(data.szInfo, std::size(data.szInfo), text.empty() ? title : text);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        problem = "the notification area showed no balloon";
        return false;
    }
    return true;
}

// Makes the folder but not the file. On failure the path is empty and `problem` holds the reason,
// which the constructor shows in the status line.
std::string WatchHistoryPath(std::string& problem)
{
    wchar_t base[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)) ||
        base[0] == L'\0') {
        problem = "there is no local application data folder";
        return {};
    }
    const std::wstring folder = std::wstring(base) + L"\\Nelvar";
    // A folder left from an earlier run counts as success.
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        problem = "cannot create the folder " + Utf8FromWide(folder);
        return {};
    }
    return Utf8FromWide(folder + L"\\history.sqlite");
}

// ---- the window

Win32WatchWindow::Win32WatchWindow(HWND owner_, Options settings) : options(std::move(settings)), owner(owner_)
{
    RegisterObjectWindowClass<Win32WatchWindow>(CLASS_NAME, GetSysColorBrush(COLOR_BTNFACE));
    NONCLIENTMETRICSW system = {};
    system.cbSize = sizeof system;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0))
        font = CreateFontIndirectW(&system.lfMessageFont);
    // The stock font is the system's; the destructor tells it apart and does not delete it.
    if (!font)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    // An owned top-level window: above its owner, destroyed with it.
    CreateWindowExW(WS_EX_CONTROLPARENT, CLASS_NAME, TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                    CW_USEDEFAULT, 1000, 600, owner, nullptr, GetModuleHandleW(nullptr), this);
    // WM_CREATE sets `window` from inside CreateWindowExW, so the returned handle is not needed
    // and this test shows whether there is a window.
    if (window)
        SetPropW(window, DIALOG_KEYS, reinterpret_cast<HANDLE>(1));
    // A notifier from the options takes the place of the tray and stays the caller's; `notifier`
    // itself owns nothing.
    if (options.notifier) {
        notifier = options.notifier;
    } else {
        tray = std::make_unique<TrayNotifier>(window);
        notifier = tray.get();
    }

    // Both steps write to `error`. When no default path can be had, Open is skipped and the reason
    // for that is what the status line shows. Without a store the hosts are still watched, but
    // neither the list nor the history is kept.
    std::string error;
    if (options.history.path.empty())
        options.history.path = WatchHistoryPath(error);
    if (!options.history.path.empty())
        store = watch::HistoryStore::Open(options.history, error);
    if (!store)
        historyProblem = "History is off: " + error;
    // The board gets a null store when history is off. It is made before the runs because they
    // hold a reference to it.
    board = std::make_unique<watch::WatchBoard>(store.get());
    runs = std::make_unique<watch::WatchRuns>(*board, options.io ? *options.io : SystemEngineIo(), options.clock);
    if (store) {
        hosts = store->WatchList();
        defaults = store->DefaultThresholds();
    }
    // Changes come on the runs' threads: queued, and the window takes them on its own.
    board->SetChangeListener([this](const watch::StateChange& change) {
        // The lock covers the post as well as the queue. WM_NCDESTROY clears `window` under the
        // same lock, so the handle cannot go between the test and the post.
        std::lock_guard<std::mutex> hold(changesLock);
        changes.push_back(change);
        if (window)
            PostMessageW(window, CHANGES_WAITING, 0, 0);
    });
    // The controls must exist before Apply, which sets the table's row count, selects a row and
    // writes the status line.
    Build();
    Apply();
    if (window)
        SetTimer(window, REFRESH_TIMER, options.refreshMs, nullptr);
    Refresh();
}

Win32WatchWindow::~Win32WatchWindow()
{
    // The runs report to the board and the board to this window: stop them first.
    runs.reset();
    // The listener captured `this`, so the board must let go of it before the members go.
    board->SetChangeListener({});
    // The graph windows are owned by this window and the tray icon is registered with its handle,
    // so both go before it.
    graphs.clear();
    tray.reset();
    // Runs WM_DESTROY and WM_NCDESTROY through OnMessage while the object is still whole. If the
    // owner already took the window, the handle is null and this is skipped.
    if (window)
        DestroyWindow(window);
    // The controls use the font until they are destroyed, so it goes after the window.
    if (font && font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(font);
}

HWND Win32WatchWindow::Item(int id) const
{
    return window ? GetDlgItem(window, id) : nullptr;
}

// Makes the controls at a token size and leaves their places to Layout. The order of creation is
// the Tab order, and the label comes just before the field so that its Alt key leads there.
void Win32WatchWindow::Build()
{
    if (!window)
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto make = [&](DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
        HWND control = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        // Without this a control would draw in the old system font.
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    // The label has no id to be found by: Layout looks for it by class and text, so a change of
    // this text must be made there too.
    make(0, L"STATIC", L"&Host:", SS_LEFT | SS_CENTERIMAGE, -1);
    HWND edit = make(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, HOST_EDIT_ID);
    // TRUE keeps the hint visible while the empty field has the focus.
    SendMessageW(edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"a name or an address"));
    for (const ButtonSpec& b : BUTTONS)
        make(0, L"BUTTON", b.text, WS_TABSTOP | BS_PUSHBUTTON, b.id);
    // LVS_OWNERDATA means the table holds a row count and no text: it asks for each cell with
    // LVN_GETDISPINFOW. Single selection lets SelectedRow stop at the first selected row.
    HWND table = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"Watched hosts",
                      WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS, TABLE_ID);
    // Each refresh repaints the whole table, which would flicker without double buffering.
    ListView_SetExtendedListViewStyle(table, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = COLUMNS[c].right ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = COLUMNS[c].width;
        column.pszText = const_cast<wchar_t*>(COLUMNS[c].title);
        column.iSubItem = c;
        ListView_InsertColumn(table, c, &column);
    }
    make(WS_EX_CLIENTEDGE, L"LISTBOX", L"Changes of state", WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL,
         EVENTS_ID);
    make(0, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, STATUS_ID);
    Layout();
    ShowButtons();
}

// Moves the controls without repainting and invalidates the window once at the end. Controls that
// do not exist yet are passed over.
void Win32WatchWindow::Layout()
{
    if (!window)
        return;
    RECT client;
    GetClientRect(window, &client);
    // A floor for the sums below, so that a very small window gives no negative sizes.
    const int width = std::max<int>(client.right, 400);
    const int height = std::max<int>(client.bottom, 300);
    int x = MARGIN;
    const int top = MARGIN;
    auto place = [this](int id, int left, int y, int w, int h) {
        if (HWND control = Item(id))
            MoveWindow(control, left, y, w, h, FALSE);
    };
    if (HWND label = FindWindowExW(window, nullptr, L"STATIC", L"&Host:"))
        MoveWindow(label, x, top, 40, ROW_HEIGHT, FALSE);
    x += 44;
    const int buttons = int(std::size(BUTTONS)) * (BUTTON_WIDTH + 4);
    // The field takes what the label and buttons leave. For a client width of 984 that is 984 - 52
    // - 376 - 8 = 548, and the last button then ends at 976, one margin from the edge.
    const int editWidth = std::max(120, width - x - buttons - MARGIN);
    place(HOST_EDIT_ID, x, top, editWidth, ROW_HEIGHT);
    x += editWidth + 4;
    for (const ButtonSpec& b : BUTTONS) {
        place(b.id, x, top, BUTTON_WIDTH, ROW_HEIGHT);
        x += BUTTON_WIDTH + 4;
    }
    const int statusTop = height - MARGIN - 20;
    const int below = top + ROW_HEIGHT + MARGIN;
    const int room = statusTop - MARGIN - below;
    // A quarter goes to the events and the rest, less a margin, to the table. For a client height
    // of 561 `room` is 533 - 8 - 41 = 484, which gives 121 and 355.
    const int eventsHeight = std::max(60, room / 4);
    const int tableHeight = std::max(60, room - eventsHeight - MARGIN);
    place(TABLE_ID, MARGIN, below, width - 2 * MARGIN, tableHeight);
    place(EVENTS_ID, MARGIN, below + tableHeight + MARGIN, width - 2 * MARGIN, eventsHeight);
    place(STATUS_ID, MARGIN, statusTop, width - 2 * MARGIN, 20);
    InvalidateRect(window, nullptr, TRUE);
}

void Win32WatchWindow::Open()
{
    if (!window)
        return;
    // Placed the first time alone, so that a window the user moved comes back where it was.
    if (!placed) {
        placed = true;
        PlaceBesideOwner(window, owner);
    }
    Refresh();
    ShowInFront(window);
}

// Each edit of `hosts` ends here. The board takes the list before the runs, since they report to
// it. A failed save does not undo the edit: its text stays in the status line until the next
// Apply.
void Win32WatchWindow::Apply()
{
    board->SetHosts(hosts, defaults);
    runs->SetHosts(hosts);
    listProblem.clear();
    if (store) {
        std::string error;
        if (!store->SaveWatchList(hosts, error))
            listProblem = "The list could not be saved: " + error;
    }
    // Graphs of hosts no longer watched go.
    for (auto graph = graphs.begin(); graph != graphs.end();) {
        const bool kept = std::any_of(hosts.begin(), hosts.end(),
                                      [&](const watch::WatchedHost& h) { return h.host == graph->first; });
        // erase returns the next graph, so the loop goes on without the iterator it just lost.
        // Erasing also destroys the graph's window.
        graph = kept ? std::next(graph) : graphs.erase(graph);
    }
    Refresh();
    // Comes after Refresh because the table must already have the row that is to be selected.
    if (SelectedRow() < 0 && !hosts.empty())
        SelectRow(0);
    ShowButtons();
}

// Blank names and exact duplicates are passed over, also those within `names`: "a" and " a " add
// one host. The comparison minds upper and lower case. Apply runs once for the whole batch, and
// not at all when nothing was added.
void Win32WatchWindow::AddHosts(const std::vector<std::string>& names)
{
    bool added = false;
    for (const std::string& name : names) {
        const std::string host = Trimmed(name);
        if (host.empty() ||
            std::any_of(hosts.begin(), hosts.end(), [&](const watch::WatchedHost& h) { return h.host == host; }))
            continue;
        watch::WatchedHost entry;
        entry.host = host;
        hosts.push_back(entry);
        added = true;
    }
    if (added)
        Apply();
}

void Win32WatchWindow::AddTyped()
{
    HWND edit = Item(HOST_EDIT_ID);
    if (!edit)
        return;
    const int length = GetWindowTextLengthW(edit);
    // One character more for the terminator that GetWindowTextW writes; the resize below takes it
    // off again.
    std::wstring typed(size_t(length) + 1, L'\0');
    GetWindowTextW(edit, typed.data(), length + 1);
    typed.resize(size_t(length));
    const std::string host = Trimmed(Utf8FromWide(typed));
    // Cleared in any case, also when the text was blank or the host is already in the list.
    SetWindowTextW(edit, L"");
    if (host.empty())
        return;
    AddHosts({host});
    // Searches by name instead of taking the last row, so typing a host that is already watched
    // selects its row.
    for (size_t i = 0; i < hosts.size(); ++i)
        if (hosts[i].host == host)
            SelectRow(int(i));
}

int Win32WatchWindow::SelectedRow() const
{
    HWND table = Item(TABLE_ID);
    if (!table)
        return -1;
    const int row = ListView_GetNextItem(table, -1, LVNI_SELECTED);
    // Checked against `hosts` because the table keeps its old row count between an edit and the
    // next Refresh.
    return row >= 0 && size_t(row) < hosts.size() ? row : -1;
}

void Win32WatchWindow::SelectRow(int row)
{
    HWND table = Item(TABLE_ID);
    if (!table || row < 0 || size_t(row) >= hosts.size())
        return;
    // Index -1 stands for all rows: the old selection and focus are cleared before the new ones
    // are set.
    ListView_SetItemState(table, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(table, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(table, row, FALSE);
    ShowButtons();
}

void Win32WatchWindow::RemoveSelected()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    hosts.erase(hosts.begin() + row);
    Apply();
    // Selects the host that moved into the gap, or the new last one: after removing row 2 of
    // three, min(2, 1) gives row 1.
    if (!hosts.empty())
        SelectRow(std::min(row, int(hosts.size()) - 1));
}

void Win32WatchWindow::Move(int by)
{
    const int row = SelectedRow();
    const int to = row + by;
    // `row` needs its own test: with nothing selected it is -1, and a move down would make `to` a
    // valid 0.
    if (row < 0 || to < 0 || size_t(to) >= hosts.size())
        return;
    std::swap(hosts[size_t(row)], hosts[size_t(to)]);
    Apply();
    // The selection belongs to a position, so it is moved along with the host; repeated moves then
    // carry the same one.
    SelectRow(to);
}

// Works from the selection and the length of the list, so it has to run after a change of either.
void Win32WatchWindow::ShowButtons()
{
    const int row = SelectedRow();
    const bool any = row >= 0;
    const struct {
        int id;
        bool on;
    } states[] = {{REMOVE_ID, any}, {UP_ID, any && row > 0}, {DOWN_ID, any && size_t(row) + 1 < hosts.size()}};
    for (const auto& s : states) {
        if (HWND button = Item(s.id)) {
            // The focus does not stay on a button that goes grey: it moves on.
            if (!s.on && GetFocus() == button)
                SendMessageW(window, WM_NEXTDLGCTL, 0, FALSE);
            EnableWindow(button, s.on);
        }
    }
}

// An empty cell means there is nothing to show: figures of a bad host name are held back, loss
// needs a request, and average and jitter need a reply. The sparkline column ends in the default,
// as it is painted in OnCustomDraw.
std::string Win32WatchWindow::CellOf(const watch::WatchRow& row, int column) const
{
    const watch::LiveFigures& f = row.figures;
    const bool bad = f.state == watch::HostState::BAD_HOST_NAME;
    char text[32];
    switch (column) {
    case HOST:
        return row.settings.host;
    case ADDRESS:
        return f.address;
    case STATE:
        return watch::StateName(f.state);
    case LAST:
        return f.lastRttUs && !bad ? Milliseconds(*f.lastRttUs) : std::string();
    case LOSS:
        if (f.requests == 0 || bad)
            return {};
        std::snprintf(text, sizeof text, "%.1f %%", f.lossPercent);
        return text;
    case AVERAGE:
        return f.replies > 0 && !bad ? Milliseconds(f.averageUs) : std::string();
    case JITTER:
        return f.replies > 0 && !bad ? Milliseconds(f.jitterUs) : std::string();
    default:
        return {};
    }
}

// Asks the control, which fetches the text through LVN_GETDISPINFOW, so this is what the table
// shows, cut to 255 characters.
std::string Win32WatchWindow::CellText(int row, int column) const
{
    HWND table = Item(TABLE_ID);
    if (!table)
        return {};
    wchar_t text[256] = {};
    ListView_GetItemText(table, row, column, text, int(std::size(text)));
    return Utf8FromWide(text);
}

std::vector<std::string> Win32WatchWindow::Events() const
{
    std::vector<std::string> lines;
    HWND list = Item(EVENTS_ID);
    if (!list)
        return lines;
    const auto count = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
        // LB_GETTEXT writes a terminator, hence the extra character. An error length of -1 is
        // taken as an empty line.
        std::wstring line(size_t(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(line.data()));
        line.resize(size_t(std::max<LRESULT>(length, 0)));
        lines.push_back(Utf8FromWide(line));
    }
    return lines;
}

std::string Win32WatchWindow::StatusText() const
{
    HWND status = Item(STATUS_ID);
    if (!status)
        return {};
    wchar_t text[1024] = {};
    GetWindowTextW(status, text, int(std::size(text)));
    return Utf8FromWide(text);
}

void Win32WatchWindow::AddEvent(const std::string& line)
{
    HWND list = Item(EVENTS_ID);
    if (!list)
        return;
    const std::wstring wide = WideFromUtf8(line);
    const auto at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    // Scrolls the newest line into view; a negative index means that the line was not added.
    if (at >= 0)
        SendMessageW(list, LB_SETTOPINDEX, WPARAM(at), 0);
}

// Swaps the queue out under the lock and works on it afterwards, so that the runs' threads do not
// wait for list and tray calls. Refresh calls this too, so a posted message may find the queue
// already empty.
void Win32WatchWindow::TakeChanges()
{
    std::deque<watch::StateChange> taken;
    {
        std::lock_guard<std::mutex> hold(changesLock);
        taken.swap(changes);
    }
    for (const watch::StateChange& change : taken)
        OnChange(change);
}

void Win32WatchWindow::OnChange(const watch::StateChange& change)
{
    std::string line = LocalClock(change.timeUs) + "  " + change.host + ": " + watch::StateName(change.from) +
                       " \xE2\x86\x92 " + watch::StateName(change.to);
    if (!change.reason.empty())
        line += " (" + change.reason + ")";
    AddEvent(line);
    // `notifier` is null once the tray icon has gone with the window; the change is still listed.
    if (!watch::ShouldNotify(change) || !notifier)
        return;
    std::string problem;
    if (notifier->Notify(watch::NotificationSummary(change), change.reason, problem)) {
        ++notificationsSent;
    } else if (!notifyFailureShown) {
        // The first failure alone gets a line, so that a missing notification area does not fill
        // the list. Later changes are still sent to the notifier.
        notifyFailureShown = true;
        AddEvent("Tray notifications failed: " + problem);
    }
}

void Win32WatchWindow::ShowStatus()
{
    std::string text = std::to_string(hosts.size()) + (hosts.size() == 1 ? " host watched" : " hosts watched");
    if (!store) {
        text += "  \xC2\xB7  " + historyProblem;
    } else {
        const watch::HistoryStatus now = store->Status();
        // While history is paused its message takes the place of the file's path.
        text += "  \xC2\xB7  " + (now.state == watch::HistoryState::PAUSED ? now.message : "history: " + store->Path());
    }
    if (!listProblem.empty())
        text += "  \xC2\xB7  " + listProblem;
    if (HWND status = Item(STATUS_ID))
        SetWindowTextW(status, WideFromUtf8(text).c_str());
}

void Win32WatchWindow::Refresh()
{
    TakeChanges();
    // Row count and repaint follow at once, because the table reads its cells from this copy until
    // the next refresh.
    rows = board->Rows(runs->Now());
    if (HWND table = Item(TABLE_ID)) {
        // The flags keep the scroll position and stop the control's own repaint; the invalidation
        // below then redraws without erasing the background.
        ListView_SetItemCountEx(table, int(rows.size()), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
        InvalidateRect(table, nullptr, FALSE);
    }
    ShowStatus();
}

void Win32WatchWindow::OpenGraph(int row)
{
    if (row < 0 || size_t(row) >= hosts.size() || !window)
        return;
    const std::string host = hosts[size_t(row)].host;
    std::shared_ptr<RunSamples> record = runs->Record(host);
    if (!record)
        return;
    auto kept = graphs.find(host);
    // A kept graph is used again while the host still has the same record and the graph's window
    // exists. Otherwise it would show samples of an earlier record, or nothing.
    if (kept == graphs.end() || kept->second.record != record || !kept->second.window->Window()) {
        // The old graph goes first, before the new one takes the new-samples notice of what may be
        // the same record.
        graphs.erase(host);
        Graph graph;
        // The graph window holds a plain reference to the samples; this shared pointer keeps them
        // alive for it.
        graph.record = record;
        graph.window = std::make_unique<Win32RoundTripGraph>(*record, window);
        if (HWND shown = graph.window->Window())
            SetWindowTextW(shown, WideFromUtf8("Nelvar round-trip graph: " + host).c_str());
        kept = graphs.insert_or_assign(host, std::move(graph)).first;
    }
    kept->second.window->Open();
}

// Null when the host has no graph or its window is gone. The pointer belongs to `graphs` and ends
// when Apply drops the host or OpenGraph replaces the graph.
Win32RoundTripGraph* Win32WatchWindow::GraphOf(const std::string& host) const
{
    auto graph = graphs.find(host);
    return graph != graphs.end() && graph->second.window->Window() ? graph->second.window.get() : nullptr;
}

// Each answer asks the list view for the next stage: the whole table, then each row, then its
// cells and the moment after the row is painted.
intptr_t Win32WatchWindow::OnCustomDraw(void* param)
{
    auto* draw = static_cast<NMLVCUSTOMDRAW*>(param);
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW | CDRF_NOTIFYPOSTPAINT;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const size_t row = draw->nmcd.dwItemSpec;
        const bool selected = ListView_GetItemState(draw->nmcd.hdr.hwndFrom, int(row), LVIS_SELECTED) != 0;
        // The colour would carry over to the cells that follow, so the others are set back to the
        // default. A selected row keeps the system's colours, to stay readable on the highlight.
        if (draw->iSubItem == STATE && row < rows.size() && !selected)
            draw->clrText = StateColour(rows[row].figures.state);
        else
            draw->clrText = CLR_DEFAULT;
        return CDRF_NEWFONT;
    }
    // The sparkline is drawn once the row is finished, over a cell whose text is empty; earlier,
    // the row's own painting would cover it.
    case CDDS_ITEMPOSTPAINT: {
        const size_t row = draw->nmcd.dwItemSpec;
        if (row >= rows.size())
            return CDRF_DODEFAULT;
        RECT cell{};
        if (!ListView_GetSubItemRect(draw->nmcd.hdr.hwndFrom, int(row), SPARKLINE, LVIR_BOUNDS, &cell))
            return CDRF_DODEFAULT;
        const bool selected = ListView_GetItemState(draw->nmcd.hdr.hwndFrom, int(row), LVIS_SELECTED) != 0;
        DrawSparkline(draw->nmcd.hdc, cell, rows[row].sparkline,
                      GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_HIGHLIGHT));
        return CDRF_DODEFAULT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}

// Messages handled in full return here; a break leads to DefWindowProcW at the end.
intptr_t Win32WatchWindow::OnMessage(HWND w, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_CREATE:
        window = w;
        return 0;
    // May come before Build has made the controls.
    case WM_SIZE:
        Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {560, 320};
        return 0;
    }
    case WM_TIMER:
        if (wParam == REFRESH_TIMER)
            Refresh();
        return 0;
    case CHANGES_WAITING:
        TakeChanges();
        return 0;
    case TRAY_MESSAGE:
        // A click on the tray icon or its balloon shows the window.
        if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == NIN_BALLOONUSERCLICK)
            Open();
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:  // Enter, handed over by the dialog keys
            // What Enter does depends on the focus: in the field it adds the host, in the table it
            // opens the graph of the selected row.
            if (GetFocus() == Item(HOST_EDIT_ID))
                AddTyped();
            else if (GetFocus() == Item(TABLE_ID))
                OpenGraph(SelectedRow());
            return 0;
        case ADD_ID:
            AddTyped();
            return 0;
        case REMOVE_ID:
            RemoveSelected();
            return 0;
        case UP_ID:
            Move(-1);
            return 0;
        case DOWN_ID:
            Move(1);
            return 0;
        default:
            break;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom != UINT_PTR(TABLE_ID))
            break;
        switch (header->code) {
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            // A negative item number turns into a huge one here, so the size test below answers it
            // with empty text.
            const auto row = size_t(info->item.iItem);
            if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
                const std::string text = row < rows.size() ? CellOf(rows[row], info->item.iSubItem) : std::string();
                CopyCut(info->item.pszText, size_t(info->item.cchTextMax), text);
            }
            return 0;
        }
        case NM_CUSTOMDRAW:
            return OnCustomDraw(reinterpret_cast<void*>(lParam));
        case NM_DBLCLK:
            // A double-click below the last row gives -1, which OpenGraph turns away.
            OpenGraph(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
            return 0;
        // Covers selection by mouse and by keys alike.
        case LVN_ITEMCHANGED:
            ShowButtons();
            return 0;
        case LVN_KEYDOWN:
            if (reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey == VK_DELETE)
                RemoveSelected();
            return 0;
        default:
            break;
        }
        break;
    }
    case WM_CLOSE:
        // Closed, it hides; the hosts are still watched and their changes still notified.
        ShowWindow(w, SW_HIDE);
        return 0;
    case WM_DESTROY:
        // The tray icon goes with the window, and so do notifications through it.
        if (tray) {
            tray.reset();
            // The pointer would otherwise outlive the tray object it points to. A notifier from
            // the options is left as it is, since `tray` is empty then.
            notifier = nullptr;
        }
        break;
    case WM_NCDESTROY:
        // The owner took the window with it.
        KillTimer(w, REFRESH_TIMER);
        RemovePropW(w, DIALOG_KEYS);
        // Cuts the tie between the handle and this object, which may live on after its window.
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        {
            std::lock_guard<std::mutex> hold(changesLock);
            // From here on the methods that need a window return early, and the listener queues
            // changes without posting.
            window = nullptr;
        }
        return DefWindowProcW(w, message, wParam, lParam);
    default:
        break;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace win32
