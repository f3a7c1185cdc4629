// The native dialogs: built from the control table, and the control operations carried
// from a worker to the dialog's thread. Needs a display (run under Xvfb by under-xvfb.sh).
#include "dialog/MainDialogTemplate.h"
#include "platform/win32/DialogTemplateWin32.h"
#include "dialog/CNelvarDlg.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32Dialog.h"
#include "res/Resource.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves the dialog's messages until done() is true (or 10 s pass).
template <typename Done>
void Pump(Done done)
{
    // The unsigned subtraction stays correct when the tick counter wraps. A timeout is not
    // reported: the function just returns, so callers check their condition again afterwards.
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < 10000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Wakes for input, including messages sent from another thread, or after 5 ms at the
        // latest. The short wait lets a done() that depends on a flag or on the clock be asked
        // again without any message arriving, and keeps the loop from spinning.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

std::wstring ClassOf(HWND window)
{
    // The buffer starts zeroed, so a failed call gives an empty string. A name of more than 63
    // characters would come back cut.
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Records on which thread, and in which order, the text-changed notifications come.
class ProbeDialog : public win32::Win32Dialog {
public:
    ProbeDialog() : Win32Dialog(MAIN_DIALOG_TEMPLATE, GetModuleHandleW(nullptr)) {}
    // Filled by OnCommand without a lock. The worker reads it only after its own blocking call has
    // returned, and the test's thread reads it after join().
    std::vector<std::pair<int, DWORD>> changes;  // control, thread

protected:
    void OnCommand(int id, int notification) override
    {
        if (notification == EN_CHANGE)
            changes.push_back({id, GetCurrentThreadId()});
    }
};

TEST(DialogTemplateWin32, EveryControlOfTheTableBecomesItsWindow)
{
    ProbeDialog dialog;
    HWND window = dialog.CreateModeless();
    ASSERT_NE(window, nullptr);
    // The dialog's size in dialog units, as the template says.
    RECT size = {0, 0, MAIN_DIALOG_TEMPLATE.cx, MAIN_DIALOG_TEMPLATE.cy};
    // Converts dialog units to pixels with the dialog's actual font, so the expected size follows
    // the font in use and no pixel count is written down here.
    MapDialogRect(window, &size);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    // The mask also names WS_MAXIMIZEBOX and WS_THICKFRAME while the expected value leaves them
    // out, so this checks as well that the dialog can be neither maximised nor resized.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    // Children in template order (which is the tab order), each with its class and styles.
    HWND child = GetWindow(window, GW_CHILD);
    // Walks the table and the child windows in step. Running out of windows stops the test at the
    // ASSERT, before a null handle is used.
    for (size_t i = 0; i < MAIN_DIALOG_TEMPLATE.controlCount; ++i) {
        const ControlTemplate& c = MAIN_DIALOG_TEMPLATE.controls[i];
        ASSERT_NE(child, nullptr) << "control " << i;
        // IDC_STATIC marks controls that are not addressed one by one, so it would not tell which
        // window this is; the class and style checks below still apply to them.
        if (c.id != IDC_STATIC) {
            EXPECT_EQ(GetDlgCtrlID(child), c.id) << "control " << i;
        }
        const win32::Win32ControlStyle expected = win32::ControlStyleOf(c);
        // 0x80 and 0x81 are the dialog template's predefined atoms for buttons and edit boxes; any
        // other value is expected to be a static control. Window class names ignore case, hence
        // _wcsicmp.
        const wchar_t* cls = expected.classAtom == 0x80 ? L"Button" : expected.classAtom == 0x81 ? L"Edit" : L"Static";
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), cls), 0) << "control " << i;
        DWORD actual = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        // The dialog manager draws an edit box's border as a sunken client edge.
        if (c.kind == ControlKind::Edit && (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE))
            actual |= WS_BORDER;
        // The controls keep every style the table asked for.
        EXPECT_EQ(actual & expected.style, expected.style) << "control " << i << " id " << c.id;
        child = GetWindow(child, GW_HWNDNEXT);
    }
}

// No window is made here: the test goes from the table through ControlStyleOf only, so a failure
// points at the translation of styles and not at the dialog manager.
TEST(DialogTemplateWin32, StylesFollowTheTable)
{
    // Every bit of present has to be set and every bit of absent clear. A zero in absent means
    // there is nothing to rule out.
    struct Case {
        int id;
        DWORD present, absent;
    };
    const Case cases[] = {
        {IDC_TTL, ES_NUMBER | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, ES_READONLY},
        {IDC_BYTES, ES_NUMBER, 0},
        {IDC_COUNT, ES_NUMBER, 0},
        {IDC_TIMEOUT, WS_TABSTOP, ES_NUMBER},
        {IDC_INTERVAL, WS_TABSTOP, ES_NUMBER},
        {IDC_PING, BS_FLAT | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
        {IDC_OUTPUT, ES_MULTILINE | ES_READONLY | WS_VSCROLL | ES_AUTOHSCROLL, WS_HSCROLL},
        {IDC_FAST_IP, WS_TABSTOP, ES_READONLY},
        {IDC_POWERBY, ES_READONLY | WS_TABSTOP, 0},
        {IDC_LOGO, SS_BLACKFRAME | SS_NOTIFY, WS_TABSTOP},
        {IDC_DF, BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    };
    for (const Case& k : cases) {
        const ControlTemplate* c = nullptr;
        // The loop does not stop at a match, so the last entry with the id counts. An id that the
        // table lacks leaves c null and ends the test below.
        for (size_t i = 0; i < MAIN_DIALOG_TEMPLATE.controlCount; ++i)
            if (MAIN_DIALOG_TEMPLATE.controls[i].id == k.id)
                c = &MAIN_DIALOG_TEMPLATE.controls[i];
        ASSERT_NE(c, nullptr);
        const uint32_t style = win32::ControlStyleOf(*c).style;
        // Comparing with the whole mask demands all its bits: for IDC_PING that is 0x8000 | 0x1 |
        // 0x10000 = 0x18001, and a style with only two of the three fails.
        EXPECT_EQ(style & k.present, k.present) << k.id;
        EXPECT_EQ(style & k.absent, 0u) << k.id;
    }
}

TEST(Win32Dialog, WorkerCallsRunOnTheDialogThreadAndBlock)
{
    ProbeDialog dialog;
    ASSERT_NE(dialog.CreateModeless(), nullptr);
    // A window belongs to the thread that created it, so the thread running this test is the one
    // that has to serve the worker's calls.
    const DWORD uiThread = GetCurrentThreadId();
    // The flag is the only variable here that both threads use while the worker runs. The plain
    // ones below are written by the worker and read after join().
    std::atomic<bool> done{false};
    std::u16string readBack, output;
    size_t changesSeenByWorker = 0;
    // This and enabledAfter start with values the checks at the end reject, so a step that left
    // them untouched cannot pass for a success.
    int32_t checked = -1;
    bool enabledAfter = true;

    std::thread worker([&] {
        dialog.SetDlgItemText(IDC_TTL, u"64");
        // The change notification was served before the call returned.
        changesSeenByWorker = dialog.changes.size();
        readBack = dialog.GetDlgItemText(IDC_TTL);
        dialog.AppendDlgItemText(IDC_OUTPUT, u"line one\r\n");
        // The character outside ASCII would come back changed if the text were squeezed through
        // plain ASCII on the way in or out.
        dialog.AppendDlgItemText(IDC_OUTPUT, u"line two \u00e9\r\n");
        dialog.ScrollToEnd(IDC_OUTPUT);
        output = dialog.GetDlgItemText(IDC_OUTPUT);
        dialog.EnableDlgItem(IDC_COUNT, false);
        enabledAfter = IsWindowEnabled(dialog.Item(IDC_COUNT)) != FALSE;
        // Ticks the box with a raw message, so that IsDlgButtonChecked is tested against a state
        // that the dialog class did not set itself.
        SendMessageW(dialog.Item(IDC_DF), BM_SETCHECK, BST_CHECKED, 0);
        checked = dialog.IsDlgButtonChecked(IDC_DF);
        done = true;
    });
    // Has to come before join(): the worker's calls block until this thread serves them, so
    // joining first would leave both threads waiting for each other.
    Pump([&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(readBack, u"64");
    // Uses the count taken right after the first call, because the later appends may add entries
    // of their own. It is an ASSERT since changes[0] is read next.
    ASSERT_EQ(changesSeenByWorker, 1u);
    EXPECT_EQ(dialog.changes[0].first, IDC_TTL);
    EXPECT_EQ(dialog.changes[0].second, uiThread) << "the edit box was touched on the dialog's thread";
    EXPECT_EQ(output, u"line one\r\nline two \u00e9\r\n");
    EXPECT_FALSE(enabledAfter);
    EXPECT_EQ(checked, 1);
}

TEST(Win32Dialog, AppendKeepsLongReports)
{
    ProbeDialog dialog;
    ASSERT_NE(dialog.CreateModeless(), nullptr);
    // For an edit box a limit of 0 means the largest text it can hold, not an empty one.
    SendMessageW(dialog.Item(IDC_OUTPUT), EM_SETLIMITTEXT, 0, 0);
    const std::u16string line = u"Reply from 198.19.1.2: bytes=32 time<1ms TTL=63\r\n";
    // 700 lines pass the edit box's default limit of 30000 characters. (Wine's multi-line
    // edit box takes about 10 ms an append at this size, so the count stays small.)
    constexpr size_t LINES = 700;
    // Each line has 49 characters, so the 613th crosses 30000 (613 * 49 = 30037) and the final
    // text has 34300. The calls come from the dialog's own thread, so no Pump is needed here.
    for (size_t i = 0; i < LINES; ++i)
        dialog.AppendDlgItemText(IDC_OUTPUT, line);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_OUTPUT).size(), line.size() * LINES);
}

TEST(Win32Dialog, AppendKeepsTheUsersSelection)
{
    ProbeDialog dialog;
    ASSERT_NE(dialog.CreateModeless(), nullptr);
    HWND output = dialog.Item(IDC_OUTPUT);
    dialog.AppendDlgItemText(IDC_OUTPUT, u"The IP is: 198.19.1.2\r\n");
    // 0xFFFFFFFF stands for the end of the text. As an end the edit box understands it itself; as
    // a start it would merely drop the selection, so the loop replaces it with the current length.
    struct Case {
        DWORD start, end;
    };
    // Part of a line, everything (Ctrl+A), and the bare caret at the end.
    const Case cases[] = {{4, 10}, {0, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        // Measured anew each round because the earlier rounds have added text: 23 characters at
        // first, then 56, then 89. It also tells Pump when the append has arrived.
        const DWORD length = static_cast<DWORD>(GetWindowTextLengthW(output));
        SendMessageW(output, EM_SETSEL, c.start == 0xFFFFFFFF ? length : c.start, c.end);
        DWORD before[2] = {}, after[2] = {};
        // Reads the selection back instead of trusting the numbers sent, as the box turns "to the
        // end" into a real offset. The two pointers give full 32-bit positions, while the
        // message's return value packs each into 16 bits.
        SendMessageW(output, EM_GETSEL, reinterpret_cast<WPARAM>(&before[0]), reinterpret_cast<LPARAM>(&before[1]));
        std::thread worker([&] { dialog.AppendDlgItemText(IDC_OUTPUT, u"Reply from 198.19.1.2: bytes=32\r\n"); });
        Pump([&] { return GetWindowTextLengthW(output) > static_cast<int>(length); });
        worker.join();
        SendMessageW(output, EM_GETSEL, reinterpret_cast<WPARAM>(&after[0]), reinterpret_cast<LPARAM>(&after[1]));
        // The selection must not grow with the text: in the second round it is 0 to 56 before the
        // append and still 0 to 56 when the text has 89 characters.
        EXPECT_EQ(after[0], before[0]) << c.start;
        EXPECT_EQ(after[1], before[1]) << c.start;
        EXPECT_GT(GetWindowTextLengthW(output), static_cast<int>(length));
    }
}

TEST(NelvarDlgOnWin32, StartsIdleWithItsValuesTipsAndAboutEntry)
{
    CNelvarDlg dialog;
    dialog.Create();
    // Gives access to the real window behind the dialog object, so the checks below can ask
    // Windows directly as well as the dialog's own calls.
    win32::Win32DialogHost& host = win32::Win32HostOf(dialog);
    HWND window = host.Window();
    ASSERT_NE(window, nullptr);
    const std::pair<int, std::u16string> values[] = {
        {IDC_TTL, u"128"},     {IDC_BYTES, u"32"},  {IDC_COUNT, u"4"}, {IDC_TIMEOUT, u"5000"}, {IDC_INTERVAL, u"500"},
        {IDC_VERSION, u"2.0"}, {IDC_PING, u"Ping"}, {IDC_HOST, u""},   {IDC_OUTPUT, u""},
    };
    for (const auto& [id, text] : values)
        EXPECT_EQ(dialog.GetDlgItemText(id), text) << id;
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_DF), 0);

    // FALSE returns the window's own copy of the system menu, with the added entries; TRUE would
    // reset the menu to the standard one.
    HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    const int items = GetMenuItemCount(menu);
    // Positions are counted from the end, so the number of standard entries before them does not
    // matter. With 10 items the separator is at 6 and the About entry at 7.
    ASSERT_GE(items, 4);
    // About, then the graph's and the watch window's entries (GraphWin32Test.cpp, WatchWin32Test.cpp).
    EXPECT_EQ(GetMenuItemID(menu, items - 3), static_cast<UINT>(IDM_ABOUTBOX));
    wchar_t text[64] = {};
    GetMenuStringW(menu, items - 3, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About Nelvar...");
    MENUITEMINFOW separator = {};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    // TRUE makes the second argument a position; a separator is looked up that way because it has
    // no useful command id.
    GetMenuItemInfoW(menu, items - 4, TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);

    // The running appearance: the six inputs locked, the caption "Stop"; and back.
    dialog.SetRunningState(1);
    for (int id : RUN_INPUTS)
        EXPECT_FALSE(IsWindowEnabled(host.Item(id))) << id;
    EXPECT_TRUE(IsWindowEnabled(host.Item(IDC_HOST)));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_PING), u"Stop");
    // The way back matters as much as the lock: an input left disabled here could not be edited
    // for the next run.
    dialog.SetRunningState(0);
    for (int id : RUN_INPUTS)
        EXPECT_TRUE(IsWindowEnabled(host.Item(id))) << id;
}

// What the dialog's thread is asked, while the pointer rests, to find out where it is: the
// hit tests of the pointer tracking and the tool control's own look-ups.
std::atomic<int> pointerLookups{0};

// A WH_CALLWNDPROC hook sees messages that are sent, before the window procedure gets them, and
// not those taken from the queue. The code is tested before lParam is read, and the call is passed
// on whether or not it was counted.
LRESULT CALLBACK CountPointerLookups(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && (sent->message == WM_NCHITTEST || sent->message == TTM_WINDOWFROMPOINT))
        ++pointerLookups;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void MovePointer(POINT to)
{
    // Absolute mouse coordinates run from 0 to 65535 over the primary screen whatever its size.
    // Dividing by the size less one puts the last pixel on the end of the range: on a screen 1024
    // wide, x = 1023 gives 65535.
    INPUT move = {};
    move.type = INPUT_MOUSE;
    move.mi.dx = MulDiv(to.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    move.mi.dy = MulDiv(to.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &move, sizeof move);
}

// A control's tip shows when the pointer rests on it, goes after its time, and comes back at
// the next move; once it went, the resting pointer costs the thread a few look-ups a second
// (a push button's leave tracking), not a hundred (the button's own 1 ms hover tracking, which
// wine serves by looking every 10 ms) nor ten (the tool control's look every 100 ms).
TEST(ToolTipsWin32, ATipShowsGoesAndTheRestingPointerLeavesTheThreadAlone)
{
    CNelvarDlg dialog;
    dialog.Create();
    HWND window = win32::Win32HostOf(dialog).Window();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    HWND tip = nullptr;
    // The tip is a top-level window and not a child of the dialog, so it is looked for among the
    // thread's windows. The callback captures nothing; it hands its result back through the
    // LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM found) -> BOOL {
            if (ClassOf(w) == TOOLTIPS_CLASSW)
                *reinterpret_cast<HWND*>(found) = w;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip, nullptr);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 800);  // the tip's time, shortened for the test

    // Limited to this thread, whose windows are the ones being measured, so the callback can live
    // in this program and no module handle is needed.
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, CountPointerLookups, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    const auto shown = [&] { return IsWindowVisible(tip) != FALSE; };
    struct Case {
        int control;
        const wchar_t* text;
    };
    for (const Case& c : {Case{IDC_PING, L"To start or stop ping"}, Case{IDC_TTL, L"Set the IP Time to Live"}}) {
        HWND control = win32::Win32HostOf(dialog).Item(c.control);
        RECT place;
        GetWindowRect(control, &place);
        POINT centre = {(place.left + place.right) / 2, (place.top + place.bottom) / 2};
        MovePointer(centre);
        Pump(shown);
        ASSERT_TRUE(shown()) << c.control << ": no tip";
        // The caller supplies both the structure size and the text buffer: without lpszText set,
        // the message would have nowhere to put the tip's text.
        TOOLINFOW current = {};
        current.cbSize = sizeof current;
        wchar_t text[80] = {};
        current.lpszText = text;
        ASSERT_TRUE(SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&current)));
        // The tools are expected to be registered with the control's window handle as their id,
        // which shows that the tip belongs to the control under the pointer.
        EXPECT_EQ(current.uId, reinterpret_cast<UINT_PTR>(control)) << c.control;
        EXPECT_STREQ(text, c.text);

        Pump([&] { return !shown(); });
        ASSERT_FALSE(shown()) << c.control << ": the tip stays";
        const DWORD rest = GetTickCount();
        Pump([&] { return GetTickCount() - rest >= 300; });  // the tool control's next look
        // Cleared only after the settling time, so look-ups made while the tip was showing or
        // closing are not counted.
        pointerLookups = 0;
        const DWORD start = GetTickCount();
        Pump([&] { return GetTickCount() - start >= 2000; });
        // Eight in 2 s allows four a second. A look every 100 ms would give about 20 and one every
        // 10 ms about 200, so either kind of polling is told apart clearly.
        EXPECT_LE(pointerLookups.load(), 8) << c.control << ": look-ups in 2 s of a resting pointer";
        EXPECT_FALSE(shown()) << c.control;

        // A small step that stays near the centre of the same control, so the tip has to return
        // without the pointer leaving and entering again.
        MovePointer({centre.x + 2, centre.y + 1});
        Pump(shown);
        EXPECT_TRUE(shown()) << c.control << ": no tip after the next move";
        Pump([&] { return !shown(); });
    }
    UnhookWindowsHookEx(hook);
    // Parks the pointer in the screen's corner, away from the control it was resting on.
    MovePointer({0, 0});
}

// The test prefix has Wine's own Tahoma and Marlett (Debian's fonts-wine), so the dialog
// is laid out with the metrics of a Windows system: every control's text fits its control,
// and no two controls overlap (the group boxes and the logo's frame hold others).
TEST(DialogLayoutWin32, WithTahomaNoTextIsClippedAndNoControlsOverlap)
{
    CNelvarDlg dialog;
    dialog.Create();
    HWND window = win32::Win32HostOf(dialog).Window();
    ASSERT_NE(window, nullptr);
    HDC dc = GetDC(window);
    // The callback runs once for each matching font and returns 0 to stop at the first; with no
    // match it is never called and found stays false. DEFAULT_CHARSET keeps the character set from
    // narrowing the search.
    const auto hasFamily = [dc](const wchar_t* name) {
        LOGFONTW wanted = {};
        wanted.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(wanted.lfFaceName, name, LF_FACESIZE);
        bool found = false;
        EnumFontFamiliesExW(
            dc, &wanted,
            [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM flag) -> int {
                *reinterpret_cast<bool*>(flag) = true;
                return 0;
            },
            reinterpret_cast<LPARAM>(&found), 0);
        return found;
    };
    ASSERT_TRUE(hasFamily(L"Tahoma")) << "the prefix has no Tahoma (Debian's fonts-wine)";
    EXPECT_TRUE(hasFamily(L"Marlett")) << "the prefix has no Marlett (Debian's fonts-wine)";
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
    // The first call, with no buffer, returns the number of bytes needed. It is 0 for a font
    // without outlines, such as a bitmap font, which the ASSERT catches.
    std::vector<uint8_t> metrics(GetOutlineTextMetricsW(dc, 0, nullptr));
    ASSERT_FALSE(metrics.empty());
    auto* outline = reinterpret_cast<OUTLINETEXTMETRICW*>(metrics.data());
    GetOutlineTextMetricsW(dc, static_cast<UINT>(metrics.size()), outline);
    // otmpFamilyName is typed as a pointer but holds an offset from the start of the structure,
    // hence the addition. The name is that of the font really selected, so a substitute shows up
    // here.
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(metrics.data() +
                                                  reinterpret_cast<uintptr_t>(outline->otmpFamilyName)),
                 L"Tahoma")
        << "the dialog font";

    struct Placed {
        HWND control;
        int id;
        std::wstring cls, text;
        RECT rect;  // in the dialog's client coordinates
        LONG style;
    };
    std::vector<Placed> placed;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Placed p{child, GetDlgCtrlID(child), ClassOf(child), {}, {}, GetWindowLongW(child, GWL_STYLE)};
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        p.text = text;
        GetWindowRect(child, &p.rect);
        // A RECT has the layout of two POINTs, so both corners are converted in one call; the null
        // window means screen coordinates.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&p.rect), 2);
        placed.push_back(p);
    }
    for (const Placed& p : placed) {
        // The button type is a number in the low bits and not a set of flags, so it is masked and
        // compared whole. BS_GROUPBOX is 7 and BS_AUTOCHECKBOX 3: a plain bit test would take a
        // group box for a check box.
        const bool groupBox = _wcsicmp(p.cls.c_str(), L"Button") == 0 && (p.style & BS_TYPEMASK) == BS_GROUPBOX;
        const bool frame = _wcsicmp(p.cls.c_str(), L"Static") == 0 && (p.style & SS_TYPEMASK) == SS_BLACKFRAME;
        const bool editable = _wcsicmp(p.cls.c_str(), L"Edit") == 0 && !(p.style & ES_READONLY);
        // An editable box scrolls its text; the report box wraps none and scrolls.
        if (p.text.empty() || (p.style & ES_MULTILINE) || frame || editable)
            continue;
        // Measured with each control's own font, which need not be the dialog's.
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(p.control, WM_GETFONT, 0, 0)));
        SIZE extent = {};
        GetTextExtentPoint32W(dc, p.text.c_str(), static_cast<int>(p.text.size()), &extent);
        TEXTMETRICW shown = {};
        GetTextMetricsW(dc, &shown);
        // The height without internal leading is the font's size in pixels, turned into points
        // here: at 96 dpi, 11 pixels give 11 * 72 / 96, rounded to 8.
        EXPECT_GE(MulDiv(shown.tmHeight - shown.tmInternalLeading, 72, GetDeviceCaps(dc, LOGPIXELSY)), 5)
            << "a fitted font stays readable";
        RECT client;
        GetClientRect(p.control, &client);
        // A client rectangle starts at 0, so right is its width. That is the room for a static
        // text; the branches below take off what other kinds draw beside theirs.
        int room = client.right;
        if (_wcsicmp(p.cls.c_str(), L"Edit") == 0) {
            RECT format = {};
            // The formatting rectangle is the area the edit box really draws text in, without its
            // margins.
            SendMessageW(p.control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
            room = format.right - format.left;
        } else if (groupBox) {
            room = client.right - 2 * GetSystemMetrics(SM_CXEDGE) - 8;
        } else if (_wcsicmp(p.cls.c_str(), L"Button") == 0 && (p.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
            // Takes off the width of the check mark and a gap of 4 pixels: with a 13-pixel mark, a
            // control 100 wide leaves 83 for its caption.
            room = client.right - GetSystemMetrics(SM_CXMENUCHECK) - 4;
        } else if (_wcsicmp(p.cls.c_str(), L"Button") == 0) {
            room = client.right - 2 * GetSystemMetrics(SM_CXEDGE) - 2;
        }
        EXPECT_LE(extent.cx, room) << "\"" << std::string(p.text.begin(), p.text.end()) << "\" (id " << p.id
                                   << ") is cut";
        // A group box is as tall as everything it frames, so its height says nothing about its
        // caption.
        if (!groupBox) {
            EXPECT_LE(extent.cy, client.bottom) << std::string(p.text.begin(), p.text.end());
        }
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        // Starting at i + 1 compares each pair once and no control with itself.
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const auto holder = [](const Placed& p) {
                return (_wcsicmp(p.cls.c_str(), L"Button") == 0 && (p.style & BS_TYPEMASK) == BS_GROUPBOX);
            };
            if (holder(placed[i]) || holder(placed[j]))
                continue;
            RECT both;
            // Right and bottom edges lie outside a rectangle, so neighbours that only touch, one
            // ending at 50 and the next starting there, do not count as overlapping.
            EXPECT_FALSE(IntersectRect(&both, &placed[i].rect, &placed[j].rect))
                << "\"" << std::string(placed[i].text.begin(), placed[i].text.end()) << "\" (id " << placed[i].id
                << ") overlaps \"" << std::string(placed[j].text.begin(), placed[j].text.end()) << "\" (id "
                << placed[j].id << ")";
        }
    }
    // The font that was in the DC at first goes back before the DC is released.
    SelectObject(dc, old);
    ReleaseDC(window, dc);
}

}  // namespace

namespace {

// The resources, linked into this program from the same object as into Nelvar.exe.
TEST(ResourcesWin32, StringsIconLogoVersionAndManifest)
{
    HMODULE self = GetModuleHandleW(nullptr);
    wchar_t text[128] = {};
    ASSERT_GT(LoadStringW(self, IDS_ABOUTBOX, text, 128), 0);
    EXPECT_STREQ(text, L"&About Nelvar...");
    ASSERT_GT(LoadStringW(self, IDS_SOCKETS_INIT_FAILED, text, 128), 0);
    EXPECT_STREQ(text, L"Windows sockets initialization failed.");

    // Four images in the icon group: 16 and 32 pixels, 16 and 256 colours.
    HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(IDR_MAINFRAME), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const uint8_t*>(LockResource(LoadResource(self, group)));
    ASSERT_NE(dir, nullptr);
    // The group starts with a 6-byte header of three words; the third, at offset 4, is the number
    // of images. The loops below rely on it being 4.
    ASSERT_EQ(dir[4], 4);
    std::vector<std::pair<int, int>> images;  // size, bit count
    for (int i = 0; i < 4; ++i) {
        // Entries follow the header at 14 bytes each, so the third begins at 6 + 28 = 34. Byte 0
        // is the width, bytes 6 and 7 the bit count, low byte first.
        const uint8_t* entry = dir + 6 + 14 * i;
        images.push_back({entry[0], entry[6] | entry[7] << 8});
    }
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{{16, 4}, {32, 4}, {16, 8}, {32, 8}}));
    // Every image has its mask: the corners of the round picture are transparent (AND bit
    // set), its middle is not.
    for (int i = 0; i < 4; ++i) {
        const uint8_t* entry = dir + 6 + 14 * i;
        // The entry's last word is the id of the RT_ICON resource that holds the picture itself.
        const int iconId = entry[12] | entry[13] << 8;
        HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(iconId), MAKEINTRESOURCEW(3) /* RT_ICON */);
        ASSERT_NE(image, nullptr);
        const auto* dib = static_cast<const uint8_t*>(LockResource(LoadResource(self, image)));
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
        // An icon's header gives the height of picture and mask together, so a 16-pixel image says
        // 32 and is halved.
        const int width = header->biWidth, height = header->biHeight / 2, bits = header->biBitCount;
        const int colours = bits <= 8 ? (header->biClrUsed ? static_cast<int>(header->biClrUsed) : 1 << bits) : 0;
        // The mask follows header, palette and picture, whose rows are padded to 4 bytes. For 16
        // pixels at 4 bits that is 40 + 4 * 16 + 8 * 16 = 232.
        const uint8_t* andMask = dib + header->biSize + 4 * colours + ((width * bits + 31) / 32) * 4 * height;
        const int andStride = ((width + 31) / 32) * 4;
        // Rows are stored bottom up.
        const auto transparent = [&](int x, int y) {
            // The leftmost pixel is the highest bit of its byte. In a 16-pixel image with 4-byte
            // mask rows, x = 10, y = 0 is byte 15 * 4 + 1 = 61, bit 5.
            return (andMask[(height - 1 - y) * andStride + x / 8] >> (7 - x % 8)) & 1;
        };
        const std::string which = std::to_string(width) + " px, " + std::to_string(bits) + " bits";
        for (const auto& [x, y] : {std::pair<int, int>{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
            EXPECT_TRUE(transparent(x, y)) << which << ", corner " << x << "," << y;
        EXPECT_FALSE(transparent(width / 2, height / 2)) << which;
    }

    HBITMAP logo = static_cast<HBITMAP>(LoadImageW(self, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(logo, nullptr);
    DeleteObject(logo);

    // Version record 2.0.0.1.
    HRSRC version = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
    ASSERT_NE(version, nullptr);
    const auto* block = static_cast<const uint8_t*>(LockResource(LoadResource(self, version)));
    const size_t size = SizeofResource(self, version);
    const std::u16string key = u"VS_VERSION_INFO";
    // The fixed part follows three words and the zero-terminated key, rounded up to 4 bytes: 6 +
    // 16 * 2 = 38, so it starts at 40. The signature check below confirms the place before other
    // fields are read.
    const auto* fixed =
        reinterpret_cast<const VS_FIXEDFILEINFO*>(block + ((6 + (key.size() + 1) * 2 + 3) & ~size_t(3)));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
    // Each half packs two numbers of 16 bits: 0x00020000 is 2.0 and 0x00000001 is 0.1, together
    // 2.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    // Version strings are stored as UTF-16, so the whole block is searched as one text instead of
    // walking its nested tables.
    const std::u16string all(reinterpret_cast<const char16_t*>(block), size / 2);
    for (const char16_t* s : {u"ProductName", u"Nelvar.exe", u"2.0.0.1", u"040904B0"})
        EXPECT_NE(all.find(s), std::u16string::npos);

    // The manifest asks for administrator rights, common controls 6 and DPI awareness.
    HRSRC manifest = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
    ASSERT_NE(manifest, nullptr);
    // A resource has no terminating zero, so the string is built with the resource's size.
    const std::string xml(static_cast<const char*>(LockResource(LoadResource(self, manifest))),
                          SizeofResource(self, manifest));
    for (const char* s : {"level=\"requireAdministrator\"", "uiAccess=\"false\"", "Microsoft.Windows.Common-Controls",
                          "version=\"6.0.0.0\"", "PerMonitorV2"})
        EXPECT_NE(xml.find(s), std::string::npos) << s;
}

}  // namespace
