// The Win32 dialog's desktop and run control, in-process under wine: the clipboard read
// back, the save-file dialog's settings and the shell's arguments recorded through the
// call pointers (nothing is shown, no browser starts), the range checks' message boxes,
// and Ping/Stop/close on a scripted network. Needs a display (under-xvfb.sh).
#include "dialog/CNelvarDlg.h"
#include "dialog/WebLaunchers.h"
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32Desktop.h"
#include "res/Resource.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/win32/MessagePump.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the text one UTF-16 unit at a time. On Windows wchar_t is 16 bits wide too, so surrogate
// pairs come through unchanged.
std::wstring Wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Sends the notification a control would send its parent: the id in the low word, the code in the
// high word. The window belongs to the calling thread in these tests, so SendMessageW runs the
// handler before it returns and the result can be checked on the next line.
void Click(HWND dialog, int id, int notification = BN_CLICKED)
{
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, notification), 0);
}

// --- The shell and the save-file dialog, recorded ---------------------------------------

struct ShellCall {
    // Strings are copied, because the pointers handed to the shell call need not outlive it. For
    // parameters and directory it is enough to know whether a pointer was given at all; a null
    // verb or file is stored as empty text.
    HWND owner;
    std::wstring verb, file;
    bool parameters, directory;
    int show;
};
// The recorders are plain functions behind call pointers and have no object to write to, so the
// records are globals. DesktopWin32Test::SetUp empties them, or one test would count the calls of
// another.
std::vector<ShellCall> shellCalls;

HINSTANCE __stdcall RecordShell(HWND owner, const wchar_t* verb, const wchar_t* file, const wchar_t* parameters,
                                const wchar_t* directory, int show)
{
    shellCalls.push_back(
        {owner, verb ? verb : L"", file ? file : L"", parameters != nullptr, directory != nullptr, show});
    // ShellExecute reports success with a value above 32, so 42 tells the dialog that the address
    // was opened.
    return reinterpret_cast<HINSTANCE>(42);
}

// A copy of the settings taken during the call. The file buffer is the caller's, and RecordSave
// may overwrite it with the answer, so the proposed name has to be saved first.
struct SaveCall {
    HWND owner;
    std::wstring filter, proposed, folder, extension;
    DWORD flags;
};
std::vector<SaveCall> saveCalls;
std::wstring saveAnswer;  // the path the "user" picks; empty: Cancel

// Stands in for the save-file dialog: records what was asked, then answers as a user would, with
// Cancel or with the path in saveAnswer. The call is recorded in both cases, so a cancelled save
// can be checked too.
int __stdcall RecordSave(OPENFILENAMEW* settings)
{
    SaveCall call;
    call.owner = settings->hwndOwner;
    const wchar_t* f = settings->lpstrFilter;
    size_t n = 0;
    // The filter is a list of strings, each ended by a NUL, with one more NUL after the last. The
    // scan stops at the first of two NULs in a row, and n + 2 keeps both. For the log filter that
    // is 24 characters, a NUL, 5 characters and two NULs: n stops at 30 and 32 characters are
    // kept.
    while (f[n] || f[n + 1])
        ++n;
    call.filter.assign(f, n + 2);
    call.proposed = settings->lpstrFile;
    call.folder = settings->lpstrInitialDir ? settings->lpstrInitialDir : L"";
    call.extension = settings->lpstrDefExt ? settings->lpstrDefExt : L"";
    call.flags = settings->Flags;
    saveCalls.push_back(call);
    if (saveAnswer.empty())
        return FALSE;
    saveAnswer.copy(settings->lpstrFile, settings->nMaxFile - 1);
    // wstring::copy writes no terminator, so the path needs its own; otherwise the tail of the
    // proposed name would still follow a shorter answer.
    settings->lpstrFile[saveAnswer.size()] = L'\0';
    return TRUE;
}

struct BoxCall {
    HWND owner;
    std::wstring text, caption;
    unsigned type;
};
std::vector<BoxCall> boxCalls;

// Returns at once as if OK had been pressed, so the handler that showed the box carries on. Boxes
// that do not go through the call pointers, such as the range checks and "Finished!", are real
// windows and need a BoxAnswerer.
int __stdcall RecordBox(HWND owner, const wchar_t* text, const wchar_t* caption, unsigned type)
{
    boxCalls.push_back({owner, text, caption, type});
    return IDOK;
}

// The initialisers are positional: shell, save dialog, message box.
const win32::DesktopCalls RECORDED = {RecordShell, RecordSave, RecordBox};

// --- Real message boxes of the dialog's thread, answered from another thread ------------

// Watches for message boxes of one thread, notes their texts and presses OK on each after
// `holdMs` (or when released).
class BoxAnswerer {
public:
    // The watcher starts in the body, when all members are initialised, since Watch reads them
    // from its first step. A separate thread is needed because a message box keeps the dialog's
    // thread inside its own loop until someone answers.
    explicit BoxAnswerer(DWORD thread_, int holdMs_ = 0) : thread(thread_), holdMs(holdMs_)
    {
        watcher = std::thread([this] { Watch(); });
    }
    // Every wait in Watch also tests done, so the join ends soon even while a box is being held
    // open.
    ~BoxAnswerer()
    {
        done = true;
        watcher.join();
    }
    // Returns a copy made under the lock, because the watcher may add a text at any moment. The
    // list grows over the object's whole life; a test that wants the texts of one step compares
    // sizes before and after.
    std::vector<std::wstring> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // True from the moment a box's text has been noted until just before OK is posted to it. A
    // test that still reads true therefore knows that the box has not been answered yet.
    bool Open() const { return open.load(); }
    void Release() { holdMs = 0; }

private:
    // Message boxes share the window class #32770 with ordinary dialogs, so the class alone would
    // match the dialog under test as well. The control 0xFFFF, which holds a message box's text,
    // tells them apart. A dialog of this thread with a control of that id would be taken for a
    // message box and answered.
    static HWND FindBox(DWORD thread)
    {
        struct Find {
            HWND box = nullptr;
        } find;
        EnumThreadWindows(
            thread,
            [](HWND window, LPARAM data) -> BOOL {
                wchar_t name[16] = {};
                GetClassNameW(window, name, 16);
                if (IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0 && GetDlgItem(window, 0xFFFF)) {
                    reinterpret_cast<Find*>(data)->box = window;
                    // FALSE ends the enumeration at the first match; the result travels through
                    // the LPARAM because a callback without captures cannot reach find.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&find));
        return find.box;
    }
    // Handles one box at a time: find it, note its text, hold it, press OK, then wait until it is
    // gone before looking for the next.
    void Watch()
    {
        while (!done) {
            HWND box = FindBox(thread);
            if (!box) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            wchar_t text[256] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 256);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The text is stored before open becomes true, so whoever sees Open() return true
                // also finds the text in Texts().
                texts.push_back(text);
            }
            open = true;
            const auto start = std::chrono::steady_clock::now();
            // holdMs is read again on each 5 ms pass, so setting it to 0 from another thread ends
            // a hold that is already running.
            while (!done && holdMs > 0 &&
                   std::chrono::steady_clock::now() - start < std::chrono::milliseconds(holdMs.load()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Cleared before OK is posted. In the other order a test could read Open() as true for
            // a box that has already closed.
            open = false;
            // Posted rather than sent, so the watcher does not wait for the dialog's thread to
            // deal with the button.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            // Without this wait the next pass could find the same box still closing and list its
            // text twice.
            while (!done && IsWindow(box))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    DWORD thread;
    // Atomic because the watcher reads it while the test's threads may change it.
    std::atomic<int> holdMs;
    std::atomic<bool> done{false}, open{false};
    std::mutex mutex;
    std::vector<std::wstring> texts;
    // Declared last, so the members the thread works on are built before it.
    std::thread watcher;
};

// A modeless dialog on the test's own thread with its shell, save dialog and desktop message box
// replaced by the recorders. Clicks run straight through to the handler, so no message loop is
// needed here.
class DesktopWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        shellCalls.clear();
        saveCalls.clear();
        boxCalls.clear();
        saveAnswer.clear();
        dialog.Create();
        // The recorders go in before any test clicks a button, so no click can reach the real
        // shell or save dialog.
        win32::Win32HostOf(dialog).UseDesktopCalls(RECORDED);
        window = win32::Win32HostOf(dialog).Window();
        // A fatal failure in SetUp keeps the test body from running with a null window.
        ASSERT_NE(window, nullptr);
    }
    CNelvarDlg dialog;
    HWND window = nullptr;
};

std::wstring ClipboardUnicode()
{
    std::wstring text = L"<none>";
    if (!OpenClipboard(nullptr))
        return L"<busy>";
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const auto* p = static_cast<const wchar_t*>(GlobalLock(data));
        // GlobalSize may be larger than the text, and the search for the NUL is bounded by it, so
        // a block without a terminator is not read past its end. The handle stays the clipboard's:
        // it is unlocked but not freed.
        text = std::wstring(p, wcsnlen(p, GlobalSize(data) / sizeof(wchar_t)));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// As ClipboardUnicode, for CF_TEXT. blockSize is written when the format is present and otherwise
// keeps the caller's value, which is why the test starts it at 0.
std::string ClipboardAnsi(size_t* blockSize = nullptr)
{
    std::string text = "<none>";
    if (!OpenClipboard(nullptr))
        return "<busy>";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        const auto* p = static_cast<const char*>(GlobalLock(data));
        text = std::string(p, strnlen(p, GlobalSize(data)));
        if (blockSize)
            *blockSize = GlobalSize(data);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

TEST_F(DesktopWin32Test, CopyPutsTheExactTextOnTheClipboardAsUnicodeAndAnsi)
{
    struct Case {
        int box, button;
        std::u16string text;
        std::string ansi;  // in the ANSI code page (wine's default: 1252)
    };
    const Case cases[] = {
        {IDC_OUTPUT, IDC_COPY, u"The IP is: 198.18.0.9\r\n\r\nPinging [198.18.0.9] with 32 bytes of data\r\n",
         "The IP is: 198.18.0.9\r\n\r\nPinging [198.18.0.9] with 32 bytes of data\r\n"},
        {IDC_OUTPUT, IDC_COPY, u"", ""},
        {IDC_FAST_IP, IDC_COPY_IP, u"caf\u00e9 \u4e2d", "caf\xe9 ?"},
        {IDC_FAST_IP, IDC_COPY_IP, u"", ""},
    };
    // Both formats are checked after each click. The third case shows the difference: Unicode
    // keeps all six characters, while code page 1252 has é as E9 but no 中, which becomes a
    // question mark. Its block must then hold at least 6 + 1 bytes. The empty cases must replace
    // what the case before left on the clipboard.
    for (const Case& c : cases) {
        dialog.SetDlgItemText(c.box, c.text);
        Click(window, c.button);
        EXPECT_EQ(ClipboardUnicode(), Wide(c.text)) << c.button;
        size_t block = 0;
        EXPECT_EQ(ClipboardAnsi(&block), c.ansi) << c.button;
        EXPECT_GE(block, c.ansi.size() + 1) << "one terminating NUL";
    }
}

TEST_F(DesktopWin32Test, PastedTextKeepsOnlyItsFirstLineInTheHostBox)
{
    // A line break pasted into the host box would put a forged line into the report.
    dialog.SetDlgItemText(IDC_OUTPUT, u"198.18.0.9\r\nReply from 198.18.0.9: bytes=32 time<1ms TTL=64");
    Click(window, IDC_COPY);
    HWND host = win32::Win32HostOf(dialog).Item(IDC_HOST);
    // The paste takes what the Copy click has just put on the clipboard, line break included. It
    // is sent, so the box has its final text when the next line reads it.
    SendMessageW(host, WM_PASTE, 0, 0);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_HOST), u"198.18.0.9");
}

TEST_F(DesktopWin32Test, WebButtonsHandTheShellOneAddressToOpen)
{
    // Quick launch takes its address from this box, so it has to be filled before the clicks.
    dialog.SetDlgItemText(IDC_FAST_IP, u"198.18.0.9");
    const std::pair<int, std::wstring> cases[] = {
        {IDC_ONLINE_HELP, L"http://nelvar.example/help.php?prod=nelvar&ver=2.0"},
        {IDC_CHECK_UPDATE, L"http://nelvar.example/update.php?prod=nelvar&ver=2.0"},
        {IDC_GO, L"http://www.partner.example"},
        {IDC_QUICK_LAUNCH, L"http://198.18.0.9"},
    };
    for (const auto& [id, address] : cases)
        Click(window, id);
    // The logo is a static control, not a button, so its click is sent apart from the loop. It
    // makes the fifth recorded call, checked at index 4 below.
    Click(window, IDC_LOGO, STN_CLICKED);
    ASSERT_EQ(shellCalls.size(), 5u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(shellCalls[i].file, cases[i].second);
    EXPECT_EQ(shellCalls[4].file, L"http://nelvar.example");
    for (const ShellCall& call : shellCalls) {
        EXPECT_EQ(call.verb, L"open");
        // The shell call is given no owner window, unlike the save dialog, which is owned by the
        // dialog.
        EXPECT_EQ(call.owner, nullptr);
        EXPECT_FALSE(call.parameters);
        EXPECT_FALSE(call.directory);
        EXPECT_EQ(call.show, SW_SHOWNORMAL);
    }
}

// The shell gets what the Linux window's opener gets: "http://" + the text, encoded where
// a URL cannot hold it, as one item; with nothing to open the dialog says so instead.
TEST_F(DesktopWin32Test, HostileQuickLaunchTextArrivesAsOneItemAndNothingElse)
{
    // What the cases pin down: a quote becomes %22, a space %20, a percent sign %25, while & and ;
    // stay as they are. Text that already starts with the scheme gets no second one. An IPv6
    // address is put in brackets and the % before its zone becomes %25. The ü is encoded as its
    // two UTF-8 bytes, C3 BC.
    const std::pair<std::u16string, std::wstring> texts[] = {
        {u"1.2.3.4\" & calc.exe & \"", L"http://1.2.3.4%22%20&%20calc.exe%20&%20%22"},
        {u"x --new-window file:///c:/windows/win.ini", L"http://x%20--new-window%20file:///c:/windows/win.ini"},
        {u"a b;c|d>e %PATH% ^& `id`", L"http://a%20b;c%7Cd%3Ee%20%25PATH%25%20%5E&%20%60id%60"},
        {u" 198.18.2.2 ", L"http://%20198.18.2.2%20"},
        {u"http://198.18.2.2", L"http://198.18.2.2"},
        {u"fe80::1%eth0", L"http://[fe80::1%25eth0]"},
        {u"b\u00fccher.example", L"http://b%C3%BCcher.example"},
    };
    for (const auto& [text, item] : texts) {
        // Emptied on each round, so a size of 1 means this click made exactly one call.
        shellCalls.clear();
        dialog.SetDlgItemText(IDC_FAST_IP, text);
        Click(window, IDC_QUICK_LAUNCH);
        ASSERT_EQ(shellCalls.size(), 1u);
        EXPECT_EQ(shellCalls[0].file, item);
        EXPECT_FALSE(shellCalls[0].parameters) << "nothing of the text becomes a parameter";
        EXPECT_EQ(shellCalls[0].verb, L"open");
    }
    // With nothing to open the click shows a real message box and does not return until OK is
    // pressed, so the answerer must be running before the clicks. Text of a single space counts as
    // nothing, although spaces around an address are kept and encoded above.
    BoxAnswerer answer(GetCurrentThreadId());
    for (const std::u16string text : {u"", u" "}) {
        shellCalls.clear();
        dialog.SetDlgItemText(IDC_FAST_IP, text);
        Click(window, IDC_QUICK_LAUNCH);
        EXPECT_TRUE(shellCalls.empty());
    }
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>(2, Wide(NOTHING_TO_OPEN_TEXT)));
}

std::wstring CurrentFolder()
{
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    return folder;
}

// Returns at most 65536 bytes, and "<missing>" when the file cannot be opened for any reason.
// Sharing is for reading, so a log that the dialog still held open for writing would also come
// back as "<missing>".
std::string ReadFileBytes(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

TEST_F(DesktopWin32Test, SaveAsksWithTheLogSettingsAndWritesTheBoxExactly)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // The temp folder comes with its trailing backslash, so the name is appended directly. The
    // process id keeps test programs running side by side off each other's file.
    const std::wstring path =
        std::wstring(folder) + L"nelvar-save-test-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    const std::u16string report = u"The IP is: 198.18.0.9\r\n\r\nPing statistics for [198.18.0.9]:\r\n";
    dialog.SetDlgItemText(IDC_OUTPUT, report);

    // Cancel: nothing written.
    Click(window, IDC_SAVE);
    // SetUp left saveAnswer empty, which RecordSave answers as Cancel. The dialog must have asked
    // once and written nothing.
    ASSERT_EQ(saveCalls.size(), 1u);
    EXPECT_EQ(ReadFileBytes(path), "<missing>");

    // A reference into saveCalls. The next save click appends to that vector and may move its
    // elements, so the settings are all checked before it.
    const SaveCall& asked = saveCalls[0];
    EXPECT_EQ(asked.owner, window);
    // The length is given because the text holds NULs; without it the string would end after the
    // first 24 characters.
    EXPECT_EQ(asked.filter, std::wstring(L"Nelvar Log Files (*.log)\0*.log\0\0", 32));
    EXPECT_EQ(asked.extension, L"txt");
    EXPECT_EQ(asked.folder, CurrentFolder());
    EXPECT_EQ(asked.flags & OFN_OVERWRITEPROMPT, 0u) << "an existing file is replaced without a question";
    EXPECT_EQ(asked.flags & ~DWORD(OFN_EXPLORER), 0u);
    // The proposed name carries date and time with hyphens in both, since a Windows file name
    // cannot contain a colon.
    EXPECT_TRUE(std::regex_match(std::string(asked.proposed.begin(), asked.proposed.end()),
                                 std::regex(R"(Nelvar \d{4}-\d\d-\d\d \(\d\d-\d\d-\d\d\)\.log)")));

    // OK twice on the same file: replaced each time, byte for byte, CR LF kept.
    saveAnswer = path;
    Click(window, IDC_SAVE);
    EXPECT_EQ(ReadFileBytes(path), "The IP is: 198.18.0.9\r\n\r\nPing statistics for [198.18.0.9]:\r\n");
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
    // Saving an empty box over the previous log must leave an empty file, which shows that the old
    // content is cut off and not just overwritten from the start.
    Click(window, IDC_SAVE);
    EXPECT_EQ(ReadFileBytes(path), "");

    // One byte a character in the ANSI code page, as Windows programs write text: the
    // test prefix's is 1252, which has é and € but no 中.
    ASSERT_EQ(GetACP(), 1252u);
    dialog.SetDlgItemText(IDC_OUTPUT, u"The IP is: caf\u00e9.test \u20ac \u4e2d\r\n");
    Click(window, IDC_SAVE);
    EXPECT_EQ(ReadFileBytes(path), "The IP is: caf\xe9.test \x80 ?\r\n");
    EXPECT_TRUE(boxCalls.empty());
    DeleteFileW(path.c_str());

    // A folder cannot be a log: the stop box says so, owned by the dialog.
    saveAnswer = folder;
    Click(window, IDC_SAVE);
    ASSERT_EQ(boxCalls.size(), 1u);
    EXPECT_EQ(boxCalls[0].owner, window);
    EXPECT_EQ(boxCalls[0].type, unsigned(MB_OK | MB_ICONSTOP));
    // rfind with position 0 tests for a prefix; the rest of the message is left open and is
    // printed when the test fails.
    EXPECT_EQ(boxCalls[0].text.rfind(L"Cannot create ", 0), 0u)
        << std::string(boxCalls[0].text.begin(), boxCalls[0].text.end());
    EXPECT_EQ(boxCalls[0].caption, win32::Win32Dialog::ApplicationName());
}

// Save onto a link (made on the Unix side by linked-log.sh, which checks afterwards that it
// is still the link): the file behind it gets the log, and nothing is deleted.
TEST_F(DesktopWin32Test, SaveOntoALinkWritesTheFileBehindIt)
{
    const char* linked = std::getenv("NELVAR_LINKED_LOG");
    if (!linked)
        GTEST_SKIP() << "needs linked-log.sh, which makes the link";
    const std::string folderText(linked);
    const std::wstring folder(folderText.begin(), folderText.end());  // the scratch folder's path is ASCII
    const std::wstring link = folder + L"\\Nelvar.log";
    const std::wstring file = folder + L"\\data\\real.log";
    // The script must have put this content behind the link. Checking it first shows that the path
    // leads to the intended file before anything is written.
    ASSERT_EQ(ReadFileBytes(file), "old log\r\n");

    saveAnswer = link;
    // The second report is far shorter than the first, just three bytes, so anything left over
    // from the first would show.
    const std::u16string reports[] = {u"The IP is: 198.18.0.9\r\n\r\nPing statistics for [198.18.0.9]:\r\n", u"x\r\n"};
    for (const std::u16string& report : reports) {
        dialog.SetDlgItemText(IDC_OUTPUT, report);
        Click(window, IDC_SAVE);
        const std::string bytes(report.begin(), report.end());
        EXPECT_EQ(ReadFileBytes(file), bytes) << "the file behind the link gets the log";
        // Reading through the link must give the same bytes as reading the file directly. If the
        // save had replaced the link with a new file, the two would differ.
        EXPECT_EQ(ReadFileBytes(link), bytes);
    }
    EXPECT_TRUE(boxCalls.empty());
}

TEST_F(DesktopWin32Test, RangeChecksShowTheirMessageThenReplaceTheValue)
{
    // The range boxes are real and hold up the SetDlgItemText that triggers them, so the answerer
    // has to be running before the first case.
    BoxAnswerer answer(GetCurrentThreadId());
    struct Case {
        int box;
        const char16_t* typed;
        const wchar_t* message;  // null: accepted
        const char16_t* after;
    };
    // For example, 256 in the TTL box is one above the limit: the box is shown, and after OK the
    // value is 128. For the byte count, 65501 becomes 0. Text that is not a number, such as "abc",
    // is accepted without a message and stays.
    const Case cases[] = {
        {IDC_TTL, u"255", nullptr, u"255"},
        {IDC_TTL, u"256", L"Valid range is from 0 to 255!", u"128"},
        {IDC_BYTES, u"65501", L"Valid range is from 0 to 65500!", u"0"},
        {IDC_TIMEOUT, u"-1", L"Valid range is from 0 to 65500!", u"5"},
        {IDC_INTERVAL, u"10001", L"Valid range is from 0 to 10000!", u"500"},
        {IDC_INTERVAL, u"abc", nullptr, u"abc"},
    };
    for (const Case& c : cases) {
        // The answerer's list grows from case to case, so each case compares with the size before
        // it. One more text also means that the replacement value did not set off a second
        // message.
        const size_t before = answer.Texts().size();
        dialog.SetDlgItemText(c.box, c.typed);
        EXPECT_EQ(dialog.GetDlgItemText(c.box), c.after) << c.box;
        const std::vector<std::wstring> texts = answer.Texts();
        if (c.message) {
            ASSERT_EQ(texts.size(), before + 1) << c.box;
            EXPECT_EQ(texts.back(), c.message);
        } else {
            EXPECT_EQ(texts.size(), before) << c.box;
        }
    }
}

// --- The run control in the Win32 dialog ---------------------------------------------------

constexpr const char16_t* HOST = u"testbed.invalid";

// The dialog here runs its engine on FakeEngineIo, so a ping gets scripted replies and touches no
// real network. The window is made by Create() in the test, or by the test's own modal dialog,
// which has to be given the same network.
class RunWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        network.pace = 1.0;
        network.AddHost("testbed.invalid", {"198.18.0.9"});
        network.AddPeer("198.18.0.9", FakePeer{5});
        // Set before the window exists, so that a run started later already uses the scripted
        // network.
        dialog->threadContext.io = &network;
    }
    HWND Item(int id) { return win32::Win32HostOf(*dialog).Item(id); }
    HWND Create()
    {
        dialog->Create();
        win32::Win32HostOf(*dialog).UseDesktopCalls(RECORDED);
        return win32::Win32HostOf(*dialog).Window();
    }
    std::u16string Output() { return dialog->GetDlgItemText(IDC_OUTPUT); }
    // The search moves on by one character after each hit, so overlapping matches count
    // separately.
    static size_t Count(const std::u16string& haystack, const std::u16string& needle)
    {
        size_t n = 0;
        for (size_t at = haystack.find(needle); at != std::u16string::npos; at = haystack.find(needle, at + 1))
            ++n;
        return n;
    }
    // Checks both signs of the state together: all run inputs are locked exactly while a run is
    // on, and the one button reads "Stop" or "Ping" to match.
    void ExpectRunningLook(bool running)
    {
        for (int id : RUN_INPUTS)
            EXPECT_EQ(IsWindowEnabled(Item(id)) == FALSE, running) << id;
        EXPECT_EQ(dialog->GetDlgItemText(IDC_PING), running ? u"Stop" : u"Ping");
    }

    // Declared before the dialog and therefore destroyed after it, since the dialog keeps a
    // pointer to it.
    FakeEngineIo network;
    std::unique_ptr<CNelvarDlg> dialog = std::make_unique<CNelvarDlg>();
};

TEST_F(RunWin32Test, PingStopAndAPendingStartKeepOneWorkerAtATime)
{
    HWND window = Create();
    ASSERT_NE(window, nullptr);
    dialog->SetDlgItemText(IDC_HOST, HOST);
    dialog->SetDlgItemText(IDC_INTERVAL, u"200");
    Click(window, IDC_PING);
    EXPECT_TRUE(dialog->HasWorker());
    ExpectRunningLook(true);
    // The dialog lives on the test's thread, so the worker's output reaches the box while Pump
    // handles messages. Waiting for the first reply makes sure the stop below hits a run that is
    // under way.
    ASSERT_TRUE(Pump([&] { return Output().find(u"Reply from 198.18.0.9") != std::u16string::npos; }));

    // Stop, then Ping at once: idle for an instant, then the new run waits for the old worker.
    Click(window, IDC_PING);
    ExpectRunningLook(false);
    Click(window, IDC_PING);
    ExpectRunningLook(true);
    // Checked before messages are pumped again: the dialog already looks busy, but the second
    // report has not begun.
    EXPECT_EQ(Count(Output(), u"The IP is:"), 1u) << "the new run waits for the old worker";
    ASSERT_TRUE(Pump([&] { return Count(Output(), u"The IP is:") == 2; }));
    EXPECT_EQ(dialog->running.load(), 1);
    const std::u16string log = Output();
    const size_t canceled = log.find(u"\r\nUser canceled\r\n");
    ASSERT_NE(canceled, std::u16string::npos);
    // The first cancel line must come before the last report heading. If both workers had written
    // at the same time, that order could not be relied on.
    EXPECT_LT(canceled, log.rfind(u"The IP is:")) << "the old run ended before the new one began";

    // A stop during the new run, and its end returns the dialog to idle.
    Click(window, IDC_PING);
    // The look is checked once the worker is gone, and the second "User canceled" belongs to the
    // second run.
    ASSERT_TRUE(Pump([&] { return !dialog->HasWorker(); }));
    ExpectRunningLook(false);
    EXPECT_EQ(Count(Output(), u"User canceled"), 2u);
}

TEST_F(RunWin32Test, AFinishedRunSaysFinishedAndReturnsToIdle)
{
    // "Finished!" opens inside the message handling of Pump. Without the answerer the box would
    // stay open and Pump could not get back to its condition.
    BoxAnswerer answer(GetCurrentThreadId());
    HWND window = Create();
    dialog->SetDlgItemText(IDC_HOST, HOST);
    dialog->SetDlgItemText(IDC_COUNT, u"2");
    dialog->SetDlgItemText(IDC_INTERVAL, u"0");
    Click(window, IDC_PING);
    ASSERT_TRUE(Pump([&] { return !dialog->HasWorker(); }));
    ExpectRunningLook(false);
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>{L"Finished!"});
    EXPECT_EQ(Count(Output(), u"Reply from 198.18.0.9: bytes=32"), 2u);
    EXPECT_EQ(dialog->GetDlgItemText(IDC_FAST_IP), u"198.18.0.9");
}

TEST_F(RunWin32Test, TheWindowStaysWhileByeIsOpenThoughTheWorkerEnds)
{
    // "Bye!" is held open for 1.5 s; the worker sees the stop and ends meanwhile.
    BoxAnswerer answer(GetCurrentThreadId(), 1500);
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> visibleWhileBye{false}, workerEndedWhileBye{false};
    // Plays the user from a second thread, because DoModal keeps the test's thread until the
    // dialog ends. It starts by waiting for the window handle that OnInitDialog publishes.
    std::thread user([&] {
        while (!window.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HWND w = window.load();
        SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_PING, BN_CLICKED), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Posted, not sent: the close handler opens "Bye!", and a sent message would hold this
        // thread until that box was answered.
        PostMessageW(w, WM_CLOSE, 0, 0);
        while (!answer.Open())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The box is held for 1500 ms, so after 1000 ms there is still about half a second to look
        // at the window behind it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // The worker has written its last line; the window is still there behind "Bye!".
        wchar_t text[4096] = {};
        // Reading another thread's control sends it a message, so this needs the dialog's thread
        // to be handling messages. The loop of the open box does that.
        GetWindowTextW(GetDlgItem(w, IDC_OUTPUT), text, 4096);
        workerEndedWhileBye = std::wstring(text).find(L"User canceled") != std::wstring::npos;
        visibleWhileBye = IsWindow(w) && IsWindowVisible(w) && answer.Open();
    });
    struct Starter : CNelvarDlg {
        std::atomic<HWND>* shown = nullptr;
        // The host is filled in before the handle is published, so the user thread cannot press
        // Ping on an empty host box.
        bool OnInitDialog() override
        {
            CNelvarDlg::OnInitDialog();
            SetDlgItemText(IDC_HOST, HOST);
            *shown = win32::Win32HostOf(*this).Window();
            return true;
        }
    };
    Starter modal;
    modal.threadContext.io = &network;
    modal.shown = &window;
    const auto start = std::chrono::steady_clock::now();
    const intptr_t result = modal.DoModal();
    const auto took = std::chrono::steady_clock::now() - start;
    // The user thread writes to locals of this test, so it must have ended before they are checked
    // or go out of scope.
    user.join();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(workerEndedWhileBye);
    EXPECT_TRUE(visibleWhileBye) << "the window went while \"Bye!\" was still open";
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>{L"Bye!"});
    // The close request comes 300 ms after the start and the box is held for 1500 ms, 1800 ms in
    // all; the limit leaves 100 ms of slack.
    EXPECT_GE(took, std::chrono::milliseconds(1700)) << "the dialog ended before \"Bye!\" was dismissed";
    EXPECT_FALSE(IsWindow(window.load()));
}

TEST_F(RunWin32Test, CtrlBreakDuringARunIsTheCloseRequest)
{
    // The dialog manager turns Ctrl+Break (VK_CANCEL) into IDCANCEL; the dialog must not
    // end on it at once but stop the run, wait and say "Bye!".
    BoxAnswerer answer(GetCurrentThreadId(), 1000);
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> stoppedBeforeBye{false};
    std::thread user([&] {
        while (!window.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HWND w = window.load();
        SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDC_PING, BN_CLICKED), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Posted to the host box so that the dialog's loop picks the keys up and can translate
        // them. Sent directly, they would go past the loop to the edit control.
        PostMessageW(GetDlgItem(w, IDC_HOST), WM_KEYDOWN, VK_CANCEL, 0x00460001);
        PostMessageW(GetDlgItem(w, IDC_HOST), WM_KEYUP, VK_CANCEL, 0xC0460001);
        // Also ends when the window is gone. If the dialog closed without "Bye!", the test would
        // then fail on its checks and not hang here.
        while (!answer.Open() && IsWindow(w))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Still inside the 1000 ms for which "Bye!" is held, so the window and its output can be
        // read.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        wchar_t text[4096] = {};
        GetWindowTextW(GetDlgItem(w, IDC_OUTPUT), text, 4096);
        stoppedBeforeBye = IsWindow(w) && std::wstring(text).find(L"User canceled") != std::wstring::npos;
    });
    struct Starter : CNelvarDlg {
        std::atomic<HWND>* shown = nullptr;
        bool OnInitDialog() override
        {
            CNelvarDlg::OnInitDialog();
            SetDlgItemText(IDC_HOST, HOST);
            *shown = win32::Win32HostOf(*this).Window();
            return true;
        }
    };
    Starter modal;
    modal.threadContext.io = &network;
    modal.shown = &window;
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    user.join();
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>{L"Bye!"});
    EXPECT_TRUE(stoppedBeforeBye) << "the window went before the run was stopped";
}

// The focus as the dialog's thread has it.
HWND FocusOf(DWORD thread)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Keys and clicks posted to the modal dialog's loop, one at a time, as a user gives them.
void Key(HWND to, WPARAM key)
{
    PostMessageW(to, WM_KEYDOWN, key, 0x00000001);
    PostMessageW(to, WM_KEYUP, key, 0xC0000001);
}
// Gives a button or edit box the focus as a real click does. Both messages are queued, so the
// caller has to wait for the effect.
void MouseClick(HWND to)
{
    PostMessageW(to, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageW(to, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

TEST_F(RunWin32Test, EnterPressesTheFocusedButtonAndTheFocusSurvivesARun)
{
    BoxAnswerer answer(GetCurrentThreadId(), 300);
    const DWORD ui = GetCurrentThreadId();
    std::atomic<HWND> window{nullptr};
    // Filled in by the user thread and read after the join, so plain members are enough. The
    // fields start at the failing values, and a step that was not reached shows up as a failure.
    struct Seen {
        bool clearKeptIdle = false, clearedAgain = false, focusOnStop = false, stopped = false;
        bool finished = false, hostNotSelected = false;
        LRESULT selection = -1;
        int focusId = 0;
    } seen;
    // Polls up to 1000 times at 10 ms, about ten seconds, then returns the condition's last value,
    // so a step that fails ends the wait and not the whole test run.
    auto waitFor = [](const auto& done) {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    auto text = [](HWND item) {
        wchar_t buffer[8192] = {};
        GetWindowTextW(item, buffer, 8192);
        return std::wstring(buffer);
    };
    std::thread user([&] {
        waitFor([&] { return window.load() != nullptr; });
        HWND w = window.load();
        HWND output = GetDlgItem(w, IDC_OUTPUT), ping = GetDlgItem(w, IDC_PING);
        // The box gets some text first, because clearing an empty box could not be observed.
        SendMessageW(GetDlgItem(w, IDC_OUTPUT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"old report"));
        // Clear with the mouse, then Enter: Clear again, no run.
        MouseClick(GetDlgItem(w, IDC_CLEAR));
        waitFor([&] { return text(output).empty(); });
        SendMessageW(output, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"second"));
        Key(FocusOf(ui), VK_RETURN);
        seen.clearedAgain = waitFor([&] { return text(output).empty(); });
        // Gives a run that Enter started by mistake time to write its heading or change the button
        // before both are checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seen.clearKeptIdle = text(output).find(L"The IP is") == std::wstring::npos && text(ping) == L"Ping";

        // Enter in the count box starts the run and locks the box: the focus moves to Stop,
        // and a second Enter stops the run.
        MouseClick(GetDlgItem(w, IDC_COUNT));
        // The click is only queued. Enter must wait until the count box has the focus, or it would
        // still go to Clear.
        waitFor([&] { return FocusOf(ui) == GetDlgItem(w, IDC_COUNT); });
        Key(FocusOf(ui), VK_RETURN);
        waitFor([&] { return text(output).find(L"Reply from") != std::wstring::npos; });
        seen.focusOnStop = FocusOf(ui) == ping;
        // If no window has the focus, the key goes to the dialog instead; a message posted to a
        // null handle would land in this thread's own queue.
        Key(FocusOf(ui) ? FocusOf(ui) : w, VK_RETURN);
        seen.stopped = waitFor([&] { return text(output).find(L"User canceled") != std::wstring::npos; });
        waitFor([&] { return text(ping) == L"Ping"; });

        // A short run from the count box again: after "Finished!" the focus is back on
        // Ping, not in the host box with its text selected for the next key to replace.
        SendMessageW(GetDlgItem(w, IDC_COUNT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"1"));
        MouseClick(GetDlgItem(w, IDC_COUNT));
        waitFor([&] { return FocusOf(ui) == GetDlgItem(w, IDC_COUNT); });
        Key(FocusOf(ui), VK_RETURN);
        // One text in all: the stopped run above showed no box, so the first is "Finished!".
        seen.finished = waitFor([&] { return answer.Texts().size() == 1; });
        waitFor([&] { return !answer.Open() && text(ping) == L"Ping"; });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        DWORD start = 0, end = 0;
        SendMessageW(GetDlgItem(w, IDC_HOST), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        // Start in the low word and end in the high word, kept for the failure message below.
        seen.selection = MAKELONG(start, end);
        seen.focusId = GetDlgCtrlID(FocusOf(ui));
        // The next key goes where the focus is, and the host box keeps its text.
        PostMessageW(FocusOf(ui) ? FocusOf(ui) : w, WM_CHAR, 'x', 0x00000001);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen.hostNotSelected = FocusOf(ui) == ping && text(GetDlgItem(w, IDC_HOST)) == L"testbed.invalid";
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    struct Starter : CNelvarDlg {
        std::atomic<HWND>* shown = nullptr;
        bool OnInitDialog() override
        {
            CNelvarDlg::OnInitDialog();
            SetDlgItemText(IDC_HOST, HOST);
            // A count of 100 keeps the first run going until the second Enter stops it.
            SetDlgItemText(IDC_COUNT, u"100");
            SetDlgItemText(IDC_INTERVAL, u"100");
            *shown = win32::Win32HostOf(*this).Window();
            return true;
        }
    };
    Starter modal;
    modal.threadContext.io = &network;
    modal.shown = &window;
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    user.join();
    EXPECT_TRUE(seen.clearedAgain) << "Enter on the clicked Clear did not clear";
    EXPECT_TRUE(seen.clearKeptIdle) << "Enter on the clicked Clear pressed Ping";
    EXPECT_TRUE(seen.focusOnStop) << "the focus was lost with the locked box";
    EXPECT_TRUE(seen.stopped) << "the second Enter did not stop the run";
    EXPECT_TRUE(seen.finished);
    EXPECT_TRUE(seen.hostNotSelected) << "host selection " << LOWORD(seen.selection) << "-" << HIWORD(seen.selection)
                                      << ", focus on " << seen.focusId;
    const std::vector<std::wstring> boxes = answer.Texts();
    // The order matters as well: the finished run's box, then the one for closing. The cancelled
    // run adds none.
    EXPECT_EQ(boxes, (std::vector<std::wstring>{L"Finished!", L"Bye!"}));
}

// No run is started here, so the dialog is not given a scripted network.
TEST(ModalWin32Test, EscapeIsSwallowedAndTheCloseRequestEndsWithBye)
{
    BoxAnswerer answer(GetCurrentThreadId());
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> aliveAfterEscape{false}, hostKeptText{false};
    struct Shown : CNelvarDlg {
        std::atomic<HWND>* shown = nullptr;
        bool OnInitDialog() override
        {
            const bool focus = CNelvarDlg::OnInitDialog();
            SetDlgItemText(IDC_HOST, u"kept");
            *shown = win32::Win32HostOf(*this).Window();
            return focus;
        }
    } modal;
    modal.shown = &window;
    std::thread user([&] {
        while (!window.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HWND w = window.load();
        // Escape, with the focus in the host box and on the output box: the dialog's loop
        // sees it first and nothing happens.
        for (int id : {IDC_HOST, IDC_OUTPUT}) {
            PostMessageW(GetDlgItem(w, id), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
            PostMessageW(GetDlgItem(w, id), WM_KEYUP, VK_ESCAPE, 0xC0010001);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        aliveAfterEscape = IsWindow(w) && IsWindowVisible(w);
        wchar_t text[16] = {};
        GetWindowTextW(GetDlgItem(w, IDC_HOST), text, 16);
        hostKeptText = std::wstring(text) == L"kept";
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    user.join();
    EXPECT_TRUE(aliveAfterEscape);
    EXPECT_TRUE(hostKeptText);
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>{L"Bye!"});
}

// Recognised by its caption, since the class name would match other dialogs of the thread as well.
// A window that is not visible yet does not count, so the caller polls.
HWND FindAbout(DWORD thread)
{
    struct Find {
        HWND about = nullptr;
    } find;
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            wchar_t caption[32] = {};
            GetWindowTextW(window, caption, 32);
            if (IsWindowVisible(window) && std::wstring(caption) == L"About Nelvar") {
                reinterpret_cast<Find*>(data)->about = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.about;
}

// Tries the two ends of the range, 16 and 31, and checks for each that the About box opens, is
// owned by the main window, locks it and frees it again. The final comparison with a single "Bye!"
// also needs the About box not to look like a message box to BoxAnswerer.
TEST(ModalWin32Test, SystemCommandsSixteenToThirtyOneOpenTheAboutBoxOwnedByTheDialog)
{
    BoxAnswerer answer(GetCurrentThreadId());
    const DWORD ui = GetCurrentThreadId();
    std::atomic<HWND> window{nullptr};
    // One entry per command, written by the user thread and compared after the join. A missing
    // entry fails the comparison with yes just as a false one does.
    std::vector<bool> opened, owned, mainDisabled, mainEnabledAfter;
    struct Shown : CNelvarDlg {
        std::atomic<HWND>* shown = nullptr;
        bool OnInitDialog() override
        {
            const bool focus = CNelvarDlg::OnInitDialog();
            *shown = win32::Win32HostOf(*this).Window();
            return focus;
        }
    } modal;
    modal.shown = &window;
    std::thread user([&] {
        while (!window.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HWND w = window.load();
        for (WPARAM command : {WPARAM(16), WPARAM(31)}) {
            // Posted because the handler stays inside the About box until it is dismissed; a sent
            // message would block the thread that has to dismiss it.
            PostMessageW(w, WM_SYSCOMMAND, command, 0);
            HWND about = nullptr;
            // Up to 400 polls of 10 ms, about four seconds, for the box to open. A box that does
            // not open is recorded as false and the test goes on.
            for (int i = 0; i < 400 && !about; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                about = FindAbout(ui);
            }
            opened.push_back(about != nullptr);
            owned.push_back(about && GetWindow(about, GW_OWNER) == w);
            mainDisabled.push_back(!IsWindowEnabled(w));
            if (about)
                PostMessageW(about, WM_COMMAND, IDOK, 0);
            // The main window's state is read after the About window is gone, when it must accept
            // input again. The next command also needs this, or FindAbout could return the old
            // box.
            for (int i = 0; i < 400 && about && IsWindow(about); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            mainEnabledAfter.push_back(IsWindowEnabled(w) != FALSE);
        }
        PostMessageW(w, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    user.join();
    const std::vector<bool> yes{true, true};
    EXPECT_EQ(opened, yes);
    EXPECT_EQ(owned, yes);
    EXPECT_EQ(mainDisabled, yes) << "the main dialog takes no input while the About box is open";
    EXPECT_EQ(mainEnabledAfter, yes);
    EXPECT_EQ(answer.Texts(), std::vector<std::wstring>{L"Bye!"});
}

}  // namespace
