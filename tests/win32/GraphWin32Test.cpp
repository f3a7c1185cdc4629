// The Win32 round-trip graph: what it draws for a scripted run (read back from an
// off-screen bitmap), its window-menu entry and its life beside the main dialog, the PNG
// and CSV saves, and a full disk. Needs a display (under-xvfb.sh); the full-disk case also
// small-disk.sh.
#include "dialog/CNelvarDlg.h"
#include "engine/EchoProbe.h"
#include "graph/GraphCsv.h"
#include "platform/win32/Win32DialogHost.h"
#include "platform/win32/Win32RoundTripGraph.h"
#include "res/Resource.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/win32/MessagePump.h"

#include "run/RequestOutcome.h"
#include "tests/support/RunEventMaker.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commdlg.h>
#include <objidl.h>
#include <gdiplus.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds one finished request as the engine would report it. `number` counts from 0, while the
// graph and the CSV count from 1. Without a reply, the sender, ttl and times keep their defaults.
RequestEvent Request(int32_t index, const std::string& address, int32_t number, int32_t result, int64_t rttUs = 0)
{
    RequestEvent e;
    e.addressIndex = index;
    e.address = address;
    e.number = number;
    e.bytes = 32;
    e.outcome = OutcomeOf(result, FAMILY_IPV4, 0, 0);  // an echo reply when answered
    if (result == RESULT_REPLY) {
        e.from = address;
        e.ttl = 64;
        e.rttUs = rttUs;
        // Whole milliseconds, cut rather than rounded: 500 us gives 0, 2006 us gives 2.
        e.rttMs = int32_t(rttUs / 1000);
    }
    // Spaces requests 0.5 s apart and addresses 10 s apart, so send times rise within an address:
    // index 1, number 2 gives 10000000 + 1000000 = 11000000 us.
    e.sentUs = int64_t(index) * 10000000 + int64_t(number) * 500000;
    return e;
}

const std::string A = "198.18.0.1";
const std::string B = "198.18.0.2";

// A: replies of 1, 2, 4 and 5 ms around a timeout (request 3); B: a reply, then a send error.
void FeedTwoAddresses(RunSamples& store)
{
    // The address list goes in first, because the requests name their address by its index in it:
    // A is 0 and B is 1.
    store.Resolved(ResolvedOf({A, B}));
    store.RequestDone(Request(0, A, 0, RESULT_REPLY, 1000));
    store.RequestDone(Request(0, A, 1, RESULT_REPLY, 2000));
    store.RequestDone(Request(0, A, 2, RESULT_TIMED_OUT));
    store.RequestDone(Request(0, A, 3, RESULT_REPLY, 4000));
    store.RequestDone(Request(0, A, 4, RESULT_REPLY, 5000));
    store.RequestDone(Request(1, B, 0, RESULT_REPLY, 500));
    store.RequestDone(Request(1, B, 1, RESULT_ERROR));
}

// A 32-bit top-down bitmap to draw into, read back pixel by pixel.
class Picture {
public:
    Picture(int width_, int height_) : width(width_), height(height_)
    {
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        // A negative height makes row 0 the top one, so At can index by y * width + x. At 32 bits
        // a pixel the rows need no padding either.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        // The call also sets `bits` to the pixel memory, which belongs to the bitmap and is gone
        // once the bitmap is deleted.
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Picture()
    {
        // A bitmap still selected into a device context cannot be deleted, so the old one goes
        // back first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    GraphColour At(int x, int y) const
    {
        // GDI may hold drawing calls back in a batch; without the flush the memory could be read
        // before they reach it. The position must lie inside the picture, as it is not checked.
        GdiFlush();
        const uint32_t p = bits[size_t(y) * size_t(width) + size_t(x)];
        // Red is the third byte from the bottom and blue the lowest: 0x00C81E0A gives 200, 30, 10.
        return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
    }
    // Whether a pixel of rows [top, bottom) in column x has `colour`.
    bool ColumnHas(int x, int top, int bottom, const GraphColour& colour) const
    {
        // Rows outside the picture are cut off here, so callers may pass a band around a point
        // near the edge; the column is not clamped.
        for (int y = std::max(0, top); y < std::min(bottom, height); ++y)
            if (At(x, y) == colour)
                return true;
        return false;
    }
    int Count(const GraphColour& colour, int top, int bottom) const
    {
        int n = 0;
        // Unlike ColumnHas, this clamps nothing: `top` and `bottom` must be rows of the picture.
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width; ++x)
                n += At(x, y) == colour;
        return n;
    }

    const int width, height;
    HDC dc = nullptr;

private:
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
};

// Turns the layout's fractional positions into pixels, halves going away from zero: 12.5 becomes
// 13.
int Round(double v)
{
    return int(std::lround(v));
}

TEST(GraphWin32, DrawsEachAddressInItsColourWithItsMarksAndLegend)
{
    RunSamples store;
    FeedTwoAddresses(store);
    win32::Win32RoundTripGraph graph(store, nullptr);
    // The graph was made after the record was filled, and no Refresh is called: five samples of A
    // and two of B must already be there.
    ASSERT_EQ(graph.Model().Samples().size(), 7u) << "what the record held came at once";

    Picture picture(640, 420);
    graph.Draw(picture.dc, picture.width, picture.height);
    const win32::Win32RoundTripGraph::PlotPlace plot = graph.PlotIn(picture.width, picture.height);
    // The layout is asked for the plot's height, not the picture's, so its rows count from the top
    // of the plot. The `y` helper below adds plot.top to get back to picture rows.
    const GraphLayout layout = graph.Model().Layout(picture.width, plot.height);
    const GraphColour a = GraphColourOf(0), b = GraphColourOf(1);
    ASSERT_NE(a, b);
    auto x = [&](double number) { return Round(layout.XOf(number)); };
    auto y = [&](int64_t us) { return plot.top + Round(layout.YOf(us)); };

    // A's points where the replies are, a line between neighbours, none across the timeout.
    const std::pair<int, int64_t> replies[] = {{1, 1000}, {2, 2000}, {4, 4000}, {5, 5000}};
    for (const auto& [number, us] : replies)
        EXPECT_EQ(picture.At(x(number), y(us)), a) << "request " << number;
    // Halfway between (1, 1 ms) and (2, 2 ms) a straight line passes (1.5, 1.5 ms). Three rows are
    // searched, so a pixel of rounding either way is allowed.
    EXPECT_TRUE(picture.ColumnHas(x(1.5), y(1500) - 1, y(1500) + 2, a)) << "the line from 1 to 2";
    EXPECT_TRUE(picture.ColumnHas(x(4.5), y(4500) - 1, y(4500) + 2, a)) << "the line from 4 to 5";
    const int plotTop = plot.top + layout.area.top, plotBottom = plot.top + layout.area.Bottom();
    // A line drawn straight from request 2 to request 4 would cross this column at 3 ms, so the
    // whole height of the plot area is searched for A's colour.
    EXPECT_FALSE(picture.ColumnHas(x(3), plotTop, plotBottom, a)) << "a timeout breaks the line";
    EXPECT_FALSE(picture.ColumnHas(x(7), plotTop, plotBottom, a)) << "nothing after the last request";
    EXPECT_EQ(picture.At(x(1), y(500)), b) << "B's only reply";

    // The marks' rows above the plot: A's timeout at 3 in red, B's error at 2 in orange.
    const int rowA = plot.top + RoundTripModel::MarkRowTop(0) + 1, rowB = plot.top + RoundTripModel::MarkRowTop(1) + 1;
    // Each address has its own row of marks; the + 1 above moves from the row's top edge into the
    // mark.
    EXPECT_EQ(picture.At(x(3), rowA), TIMEOUT_COLOUR);
    EXPECT_EQ(picture.At(x(2), rowB), FAILURE_COLOUR);
    // The same two columns with the rows swapped: a mark drawn in the other address's row would
    // fail here.
    EXPECT_NE(picture.At(x(2), rowA), TIMEOUT_COLOUR) << "A's request 2 was answered";
    EXPECT_NE(picture.At(x(3), rowB), FAILURE_COLOUR);

    // The legend's swatches, and the table's, in each address's colour.
    EXPECT_GE(picture.Count(a, 0, plot.top), 14 * 14);
    // The legend lies above the plot, and a swatch has at least 14 * 14 = 196 pixels. The count is
    // a minimum because other pixels there may share the colour.
    EXPECT_GE(picture.Count(b, 0, plot.top), 14 * 14);
    EXPECT_GE(picture.Count(a, plot.top + plot.height, picture.height), 10 * 10);
}

TEST(GraphWin32, ManyRequestsDrawSolidColumnsUpToTheLastAndTheEmptyGraphNone)
{
    RunSamples store;
    // This graph is made while the record is empty, so what is stored later reaches the model
    // through Refresh.
    win32::Win32RoundTripGraph graph(store, nullptr);
    Picture picture(600, 400);
    graph.Draw(picture.dc, picture.width, picture.height);
    EXPECT_EQ(picture.Count(GraphColourOf(0), 0, picture.height), 0) << "no address, no colour";

    store.Resolved(ResolvedOf({A}));
    // Times run from 2000 to 2006 us, so 2003 is the middle of the band searched below. The one
    // timeout has n = 1500, which is request 1501.
    for (int32_t n = 0; n < 3000; ++n)
        store.RequestDone(Request(0, A, n, n == 1500 ? RESULT_TIMED_OUT : RESULT_REPLY, 2000 + n % 7));
    ASSERT_TRUE(graph.Refresh());
    graph.Draw(picture.dc, picture.width, picture.height);
    const win32::Win32RoundTripGraph::PlotPlace plot = graph.PlotIn(picture.width, picture.height);
    const GraphLayout layout = graph.Model().Layout(picture.width, plot.height);
    const int y = plot.top + Round(layout.YOf(2003));
    const int lastX = Round(layout.XOf(3000));
    int columns = 0;
    // Tests one column in ten, keeping off both ends of the line. Seven rows around 2003 us are
    // searched in each.
    for (int x = layout.area.left + 1; x < lastX - 1; x += 10)
        columns += picture.ColumnHas(x, y - 3, y + 4, GraphColourOf(0));
    EXPECT_EQ(columns, (lastX - 2 - layout.area.left - 1 + 9) / 10) << "a column at every tenth pixel";
    EXPECT_FALSE(picture.ColumnHas(lastX + 3, plot.top, plot.top + plot.height - 20, GraphColourOf(0)));
    // 3000 requests share fewer than 600 pixels, so half a request is roughly a tenth of a pixel
    // and 1500.5 lands on or right beside the mark of request 1501.
    EXPECT_EQ(picture.At(Round(layout.XOf(1500.5)), plot.top + RoundTripModel::MarkRowTop(0) + 1), TIMEOUT_COLOUR);
}

// --- Saves through the real save dialog's stand-in -----------------------------------

std::wstring saveAnswer;  // the path the "user" picks; empty: Cancel
std::vector<std::wstring> saveFilters, saveProposals;
std::vector<HWND> saveOwners;
std::vector<std::wstring> boxTexts;
std::vector<unsigned> boxTypes;

int __stdcall RecordSave(OPENFILENAMEW* settings)
{
    const wchar_t* f = settings->lpstrFilter;
    size_t n = 0;
    // A filter is a run of null-ended strings closed by an empty one, so a plain string length
    // would stop after the first. The loop stops at the first of two nulls in a row, and n + 2
    // keeps both: the CSV filter has 17 + 1 + 5 = 23 characters before them, 25 in all.
    while (f[n] || f[n + 1])
        ++n;
    saveFilters.emplace_back(f, n + 2);
    // The proposed name and the answer share one buffer, so the proposal is recorded before the
    // answer overwrites it.
    saveProposals.emplace_back(settings->lpstrFile);
    saveOwners.push_back(settings->hwndOwner);
    if (saveAnswer.empty())
        return FALSE;
    saveAnswer.copy(settings->lpstrFile, settings->nMaxFile - 1);
    // wstring::copy writes no terminator, and the longer proposal could still show behind a short
    // answer.
    settings->lpstrFile[saveAnswer.size()] = L'\0';
    return TRUE;
}

// Records the message and answers OK at once, so no real box opens to hold up the test.
int __stdcall RecordBox(HWND, const wchar_t* text, const wchar_t*, unsigned type)
{
    boxTexts.emplace_back(text);
    boxTypes.push_back(type);
    return IDOK;
}

// Binary mode keeps the CSV's \r\n as it is. A file that cannot be opened reads as an empty
// string.
std::string Read(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf8(const std::wstring& text)
{
    return win32::Utf8FromWide(text);
}

class GraphSaveWin32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recordings are globals that outlive a test, so counts such as saveFilters.size()
        // hold only after this clearing.
        saveAnswer.clear();
        saveFilters.clear();
        saveProposals.clear();
        saveOwners.clear();
        boxTexts.clear();
        boxTypes.clear();
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder = std::wstring(temp) + L"nelvar-graph-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    void TearDown() override
    {
        // RemoveDirectoryW takes an empty folder only, so the files go first. A path that was
        // handed out but not written just fails to delete.
        for (const std::wstring& name : made)
            DeleteFileW(name.c_str());
        RemoveDirectoryW(folder.c_str());
    }
    // Names a file in the test's folder and notes it for TearDown; it creates nothing itself.
    std::wstring Path(const wchar_t* name)
    {
        made.push_back(folder + L"\\" + name);
        return made.back();
    }
    // Presses one of the graph's buttons, as a click does.
    static void Press(win32::Win32RoundTripGraph& graph, int id)
    {
        SendMessageW(graph.Window(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(graph.Window(), id)));
    }
    std::wstring folder;
    std::vector<std::wstring> made;
};

TEST_F(GraphSaveWin32, PngAndCsvButtonsWriteThePictureAndTheModelsSamples)
{
    RunSamples store;
    FeedTwoAddresses(store);
    win32::Win32RoundTripGraph graph(store, nullptr);
    // Set before the first press, or the real save dialog would open and wait for a user.
    graph.UseDesktopCalls({nullptr, RecordSave, RecordBox});
    ASSERT_NE(graph.Window(), nullptr);
    ASSERT_NE(GetDlgItem(graph.Window(), win32::Win32RoundTripGraph::SAVE_PNG_ID), nullptr);

    saveAnswer = Path(L"graph.png");
    Press(graph, win32::Win32RoundTripGraph::SAVE_PNG_ID);
    ASSERT_EQ(saveFilters.size(), 1u);
    EXPECT_EQ(saveFilters[0], std::wstring(L"PNG Images (*.png)\0*.png\0\0", 26));
    EXPECT_EQ(saveOwners[0], graph.Window());
    EXPECT_EQ(saveProposals[0].rfind(L"Nelvar round-trip graph ", 0), 0u) << Utf8(saveProposals[0]);
    EXPECT_EQ(saveProposals[0].substr(saveProposals[0].size() - 4), L".png");
    EXPECT_TRUE(boxTexts.empty()) << Utf8(boxTexts.empty() ? L"" : boxTexts[0]);

    const std::string png = Read(saveAnswer);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Decoded again: the window's picture, A's first point in its colour.
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    {
        // The inner block destroys the bitmap before GdiplusShutdown, as GDI+ objects must not
        // outlive it; it also lets go of the file that TearDown deletes.
        Gdiplus::Bitmap decoded(saveAnswer.c_str());
        ASSERT_EQ(decoded.GetLastStatus(), Gdiplus::Ok);
        int width = 0, height = 0;
        graph.PictureSize(width, height);
        ASSERT_EQ(int(decoded.GetWidth()), width);
        ASSERT_EQ(int(decoded.GetHeight()), height);
        const win32::Win32RoundTripGraph::PlotPlace plot = graph.PlotIn(width, height);
        const GraphLayout layout = graph.Model().Layout(width, plot.height);
        Gdiplus::Color pixel;
        // Places are worked out from the same size that the picture was saved at, so request 1 at
        // 1000 us falls on the same pixel as in the window.
        decoded.GetPixel(Round(layout.XOf(1)), plot.top + Round(layout.YOf(1000)), &pixel);
        EXPECT_EQ((GraphColour{pixel.GetR(), pixel.GetG(), pixel.GetB()}), GraphColourOf(0));
    }
    Gdiplus::GdiplusShutdown(token);

    // The CSV file is the model's CSV, which is the record's, byte for byte; samples that came
    // since the last frame are in it.
    store.RequestDone(Request(1, B, 2, RESULT_REPLY, 900));
    saveAnswer = Path(L"samples.csv");
    Press(graph, win32::Win32RoundTripGraph::SAVE_CSV_ID);
    ASSERT_EQ(saveFilters.size(), 2u);
    EXPECT_EQ(saveFilters[1], std::wstring(L"CSV Files (*.csv)\0*.csv\0\0", 25));
    EXPECT_TRUE(boxTexts.empty());
    const std::string csv = Read(saveAnswer);
    EXPECT_EQ(csv, graph.Model().Csv());
    EXPECT_EQ(csv, GraphCsv(store.Addresses(), store.Samples()));
    // The request stored above with number 2 and 900 us is B's third: its row has 3, ttl 64 and
    // 900.
    EXPECT_NE(csv.find("198.18.0.2,3,reply,198.18.0.2,64,900\r\n"), std::string::npos) << csv;

    // Alt+P and Alt+C, the buttons' letters, ask for the same files.
    saveAnswer.clear();
    // Bit 29 of the last argument says that Alt is down. One letter is small and one a capital, so
    // both cases are covered; the empty answer cancels each dialog once it is recorded.
    SendMessageW(graph.Window(), WM_SYSCHAR, 'p', LPARAM(1) << 29);
    SendMessageW(graph.Window(), WM_SYSCHAR, 'C', LPARAM(1) << 29);
    ASSERT_EQ(saveFilters.size(), 4u);
    EXPECT_EQ(saveFilters[2], saveFilters[0]);
    EXPECT_EQ(saveFilters[3], saveFilters[1]);

    // Cancel writes nothing and says nothing; a folder as the target says why.
    saveAnswer.clear();
    Press(graph, win32::Win32RoundTripGraph::SAVE_CSV_ID);
    EXPECT_EQ(saveFilters.size(), 5u);
    saveAnswer = folder;
    Press(graph, win32::Win32RoundTripGraph::SAVE_CSV_ID);
    // One box in the whole test: neither the two saves nor the cancelled dialogs may have shown
    // any.
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_EQ(boxTexts[0], L"Cannot create " + folder + L".\nIt is a folder.");
    EXPECT_EQ(boxTypes[0], unsigned(MB_OK | MB_ICONSTOP));
}

TEST_F(GraphSaveWin32, AFullDiskKeepsTheOldFileAndSaysSo)
{
    const char* disk = std::getenv("NELVAR_SMALL_DISK");
    if (!disk)
        GTEST_SKIP() << "needs small-disk.sh (root, to mount its file system)";
    const std::wstring path = win32::WideFromUtf8(disk) + L"\\graph.csv";
    const std::string old(20000, 'o');
    {
        // The old file is written directly rather than through the graph, and the block closes it
        // so that all its bytes are on the disk before the save.
        std::ofstream out(path.c_str(), std::ios::binary);
        out << old;
    }
    RunSamples store;
    store.Resolved(ResolvedOf({A}));
    for (int32_t n = 0; n < 2000; ++n)  // about 90 KB of CSV: more than the disk holds
        store.RequestDone(Request(0, A, n, RESULT_REPLY, 1000 + n));
    win32::Win32RoundTripGraph graph(store, nullptr);
    graph.UseDesktopCalls({nullptr, RecordSave, RecordBox});
    // Checks the test's own premise: a CSV of 64 KiB or less might fit, and then there would be no
    // failure to see.
    ASSERT_GT(graph.Model().Csv().size(), size_t(64 * 1024));
    saveAnswer = path;
    Press(graph, win32::Win32RoundTripGraph::SAVE_CSV_ID);
    ASSERT_EQ(boxTexts.size(), 1u);
    EXPECT_EQ(boxTexts[0], L"Disk full while accessing " + path + L".");
    EXPECT_EQ(Read(path), old) << "the old file is whole";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((win32::WideFromUtf8(disk) + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    if (search != INVALID_HANDLE_VALUE) {
        do
            if (found.cFileName[0] != L'.')
                names.emplace_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    // With the old file's content already checked, this leaves one more way to fail: a
    // half-written second file on the disk.
    EXPECT_EQ(names, std::vector<std::wstring>{L"graph.csv"}) << "no temporary left behind";
    DeleteFileW(path.c_str());
}

// --- The window menu and the main dialog --------------------------------------------

// Presses OK on every message box of one thread ("Finished!", "Bye!") as it comes; a box
// with the `spare` text only after 5 s.
class BoxCloser {
public:
    // A message box runs its own loop and holds up the thread that opened it, so a second thread
    // has to press its button. The thread starts in the body, once the other members are ready for
    // it.
    explicit BoxCloser(DWORD thread_, std::wstring spare_ = std::wstring()) : thread(thread_), spare(std::move(spare_))
    {
        watcher = std::thread([this] {
            while (!done) {
                EnumThreadWindows(thread, &BoxCloser::Visit, reinterpret_cast<LPARAM>(this));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~BoxCloser()
    {
        // The flag must be set before the join, or the watcher would loop on and the join never
        // return.
        done = true;
        watcher.join();
    }

private:
    // Called on the watcher thread for each top-level window of the watched thread; returning TRUE
    // carries on to the next window.
    static BOOL CALLBACK Visit(HWND w, LPARAM data)
    {
        auto* self = reinterpret_cast<BoxCloser*>(data);
        wchar_t name[16] = {};
        GetClassNameW(w, name, 16);
        // #32770 is the window class of dialogs in general. A control with id 0xFFFF, where a
        // message box keeps its text, tells the boxes apart from other dialogs.
        if (!IsWindowVisible(w) || lstrcmpW(name, L"#32770") != 0 || !GetDlgItem(w, 0xFFFF))
            return TRUE;
        wchar_t text[64] = {};
        GetDlgItemTextW(w, 0xFFFF, text, 64);
        // The first sighting starts the clock, and the box is left alone until 5000 ms have
        // passed. A test can so see whether something else closes it, yet does not hang if nothing
        // does.
        if (!self->spare.empty() && self->spare == text) {
            if (self->spareSeen == 0)
                self->spareSeen = GetTickCount();
            if (GetTickCount() - self->spareSeen < 5000)
                return TRUE;
        }
        // Posted, not sent, so the watcher does not wait for the box's thread to handle it.
        PostMessageW(w, WM_COMMAND, IDOK, 0);
        return TRUE;
    }

    DWORD thread;
    std::wstring spare;
    // 0 means not seen yet. The watcher thread alone uses it, so it needs no lock, unlike `done`,
    // which both threads touch.
    DWORD spareSeen = 0;
    std::atomic<bool> done{false};
    std::thread watcher;
};

std::wstring MenuText(HMENU menu, int position)
{
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 64, MF_BYPOSITION);
    return text;
}

TEST(GraphWin32, OpensFromTheWindowMenuFollowsRunsIdlesAndGoesWithTheDialog)
{
    BoxCloser boxes(GetCurrentThreadId());
    // Declared before the dialog, which holds a pointer to it, so it is destroyed after the
    // dialog.
    FakeEngineIo network;
    network.AddHost("testbed.invalid", {"198.18.0.9"});
    network.AddPeer("198.18.0.9", FakePeer{5});
    CNelvarDlg dialog;
    dialog.threadContext.io = &network;
    dialog.Create();
    win32::Win32DialogHost& host = win32::Win32HostOf(dialog);
    HWND window = host.Window();
    ASSERT_NE(window, nullptr);

    // The entry follows About, with Linux's text and id.
    HMENU menu = GetSystemMenu(window, FALSE);
    const int items = GetMenuItemCount(menu);
    // Entries are counted from the end, as the ones at the start belong to the system: About is
    // third from last and the graph second from last.
    ASSERT_GE(items, 4);
    EXPECT_EQ(GetMenuItemID(menu, items - 3), static_cast<UINT>(IDM_ABOUTBOX));
    EXPECT_EQ(GetMenuItemID(menu, items - 2), static_cast<UINT>(IDM_GRAPH));
    EXPECT_EQ(MenuText(menu, items - 2), L"Round-trip &graph");

    EXPECT_EQ(host.Graph(), nullptr) << "made on first use only";
    SendMessageW(window, WM_SYSCOMMAND, IDM_GRAPH, 0);
    win32::Win32RoundTripGraph* graph = host.Graph();
    ASSERT_NE(graph, nullptr);
    HWND shown = graph->Window();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown));
    // The main window owns the graph, so Windows destroys the graph's window along with it; the
    // end of this test relies on that.
    EXPECT_EQ(GetWindow(shown, GW_OWNER), window);
    wchar_t text[64] = {};
    GetWindowTextW(shown, text, 64);
    EXPECT_STREQ(text, L"Nelvar round-trip graph");
    // Beside the main window, or against the screen's edge where it would pass it.
    RECT own, mine;
    GetWindowRect(window, &own);
    GetWindowRect(shown, &mine);
    MONITORINFO screen = {};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &screen);
    EXPECT_EQ(mine.top, own.top);
    // With the main window ending at 900 and a graph 640 wide, 900 + 8 + 640 = 1548 fits a work
    // area of 1920 and the left edge is 908. In one of 1280 it does not, and the right edge is
    // 1280.
    if (own.right + 8 + (mine.right - mine.left) <= screen.rcWork.right)
        EXPECT_EQ(mine.left, own.right + 8);
    else
        EXPECT_EQ(mine.right, screen.rcWork.right);

    dialog.SetDlgItemText(IDC_COUNT, u"3");
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    // The second run must also end with 3 samples, not 6: a new run replaces the old one's
    // samples.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        dialog.SetDlgItemText(IDC_HOST, u"testbed.invalid");
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_PING, BN_CLICKED), 0);
        // The worker's end comes first; the samples may reach the graph a frame later, so they are
        // waited for separately.
        ASSERT_TRUE(Pump([&] { return !dialog.HasWorker(); }));
        // The frame timer takes the run's samples, then stops: an idle graph has no timer.
        ASSERT_TRUE(Pump([&] { return graph->Model().Samples().size() == 3 && !graph->FramePending(); }))
            << graph->Model().Samples().size();
        EXPECT_EQ(graph->Model().Addresses(), std::vector<std::string>{"198.18.0.9"});
        EXPECT_TRUE(IsWindowVisible(shown)) << "it stays open across runs";
        const int frames = graph->FramesDrawn();
        // A condition that never holds keeps messages flowing until the time limit, which gives a
        // stray timer the chance to draw.
        Pump([] { return false; }, 200);
        EXPECT_FALSE(graph->FramePending());
        EXPECT_EQ(graph->FramesDrawn(), frames) << "nothing new, nothing drawn";
    }

    // Resized, it draws again at the new size.
    const int drawn = graph->FramesDrawn();
    EXPECT_GT(drawn, 0);
    SetWindowPos(shown, nullptr, 0, 0, 520, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(Pump([&] { return graph->FramesDrawn() > drawn; }));
    RECT client;
    GetClientRect(shown, &client);
    int width = 0, height = 0;
    graph->PictureSize(width, height);
    EXPECT_EQ(width, client.right);
    EXPECT_LT(height, client.bottom) << "the buttons' row is below the picture";
    // The 520 asked for is the outer width; the picture fills the client area inside the borders,
    // so it must be narrower.
    EXPECT_LT(width, 520);

    // Its close box hides it; the entry shows the same window again.
    SendMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(shown));
    SendMessageW(window, WM_SYSCOMMAND, IDM_GRAPH, 0);
    // The same pointer shows that the close box hid the window and kept the object, samples
    // included.
    EXPECT_EQ(host.Graph(), graph);
    EXPECT_TRUE(IsWindowVisible(shown));

    // The close request ends the dialog ("Bye!"), and the graph goes with its window.
    PostMessageW(window, WM_CLOSE, 0, 0);
    // The "Bye!" box opens while these messages are pumped, and BoxCloser answers it from its own
    // thread.
    ASSERT_TRUE(Pump([&] { return !IsWindow(window); }));
    EXPECT_FALSE(IsWindow(shown));
    // The graph object is still there after its window has gone, and must have dropped the handle.
    EXPECT_EQ(graph->Window(), nullptr);
}

// The graph's save-file dialog is open when the main window is asked to close: it ends as
// if cancelled, and the dialog with it, as the main window's own save dialog does.
std::atomic<int> chooserAnswer{0};

int __stdcall ChooseWhileClosing(OPENFILENAMEW* settings)
{
    // The graph's owner is the main window. The request is posted, so it waits in the queue until
    // the message box below runs its loop, and arrives while the box is open.
    PostMessageW(GetWindow(settings->hwndOwner, GW_OWNER), WM_CLOSE, 0, 0);
    // Stands in for an open save dialog. The Cancel button matters: ended by the close request it
    // gives IDCANCEL, while BoxCloser's late press gives IDOK, so the two can be told apart.
    chooserAnswer = MessageBoxW(settings->hwndOwner, L"Choosing...", L"Save As", MB_OKCANCEL);
    return FALSE;
}

TEST(GraphWin32, TheCloseRequestEndsTheGraphsSaveDialog)
{
    BoxCloser boxes(GetCurrentThreadId(), L"Choosing...");
    struct Shown : CNelvarDlg {
        // DoModal does not return until the dialog ends, so the graph is opened and its save
        // started from here, before the modal loop begins.
        bool OnInitDialog() override
        {
            const bool focus = CNelvarDlg::OnInitDialog();
            OnSysCommand(IDM_GRAPH, 0);
            win32::Win32RoundTripGraph* graph = win32::Win32HostOf(*this).Graph();
            graph->UseDesktopCalls({nullptr, ChooseWhileClosing, nullptr});
            // Posted so that the save begins once the modal loop runs; sent, it would open the box
            // inside OnInitDialog, before the dialog is up.
            PostMessageW(graph->Window(), WM_COMMAND, MAKEWPARAM(win32::Win32RoundTripGraph::SAVE_CSV_ID, BN_CLICKED),
                         0);
            return focus;
        }
    } modal;
    EXPECT_EQ(modal.DoModal(), IDCANCEL);
    EXPECT_EQ(chooserAnswer.load(), IDCANCEL) << "the save dialog was left open by the close request";
}

}  // namespace
