/*
 * Shows a run's samples as a live graph in a window of its own and saves them as PNG or CSV. A
 * notice from the run's thread posts NEW_SAMPLES; ScheduleFrame then starts a timer, and when it
 * runs out Refresh takes the new samples from the record into the model and invalidates the
 * window. Paint and SavePng share Draw, so the saved picture is laid out like the one on the
 * screen. Apart from the notice, the work is done on the window's thread. The window can be
 * destroyed before the object, so the methods that need it check the handle first.
 */
#include "platform/win32/Win32RoundTripGraph.h"

#include "platform/FileReplace.h"
#include "res/Resource.h"

#include <windows.h>
#include <windowsx.h>
#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Last: it includes windows.h, which must come after our own headers.
#include "platform/win32/Win32WindowClass.h"

namespace win32 {

namespace {

constexpr wchar_t CLASS_NAME[] = L"NelvarRoundTripGraph";
constexpr wchar_t TITLE[] = L"Nelvar round-trip graph";
constexpr UINT NEW_SAMPLES = WM_APP + 1;
constexpr UINT_PTR FRAME_TIMER = 1;
constexpr int MARGIN = 8;
constexpr int BUTTON_WIDTH = 110;
constexpr int BUTTON_HEIGHT = 25;
// 25 + 2 * 8 = 41 pixels at the bottom of the client area, which PictureSize leaves out of the
// picture.
constexpr int BUTTON_ROW = BUTTON_HEIGHT + 2 * MARGIN;
constexpr int SWATCH = 14;
constexpr int MIN_PLOT = 80;

COLORREF Ref(const GraphColour& c)
{
    return RGB(c.red, c.green, c.blue);
}

// `over` laid on `base` with `alpha` of 255: the grid's faint lines without alpha in GDI.
COLORREF Blend(COLORREF base, COLORREF over, int alpha)
{
    // Adding 127 before the division rounds to the nearest value. With a white base (255), black
    // on top (0) and alpha 40, each channel is (255 * 215 + 0 + 127) / 255 = 215.
    auto mix = [alpha](int b, int o) { return (b * (255 - alpha) + o * alpha + 127) / 255; };
    return RGB(mix(GetRValue(base), GetRValue(over)), mix(GetGValue(base), GetGValue(over)),
               mix(GetBValue(base), GetBValue(over)));
}

// One rectangle in one colour, with the DC's own brush: nothing made or freed a fill.
void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour)
{
    // FillRect leaves out the right and bottom edges, so a fill from x to x + 1 is a line one
    // pixel wide.
    const RECT r{left, top, right, bottom};
    SetDCBrushColor(dc, colour);
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void Text(HDC dc, const std::string& text, RECT r, UINT format)
{
    // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand in the
    // text from turning into an underline.
    const std::wstring wide = WideFromUtf8(text);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX);
}

// Measures with the font that is selected into the DC at the time, so it gives the right width
// only after Draw has selected the graph's font.
int TextWidth(HDC dc, const std::string& text)
{
    const std::wstring wide = WideFromUtf8(text);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    return size.cx;
}

std::string ProposedName(const char* suffix)
{
    const LocalTime t = SystemFileSystem().LocalTimeNow();
    // The time is written with hyphens because a Windows file name can't hold a colon: 9:07:02
    // becomes 09-07-02.
    char name[96];
    std::snprintf(name, sizeof name, "Nelvar round-trip graph %04d-%02d-%02d (%02d-%02d-%02d).%s", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, suffix);
    return name;
}

bool PngEncoder(CLSID& encoder)
{
    UINT count = 0, bytes = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0)
        return false;
    // GDI+ wants one block of the size it reported, which is more than count entries: the strings
    // that the entries point to, such as MimeType, lie in the same block. The encoder's id is
    // therefore copied out before the block goes.
    std::vector<unsigned char> space(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(space.data());
    if (Gdiplus::GetImageEncoders(count, bytes, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType && lstrcmpiW(codecs[i].MimeType, L"image/png") == 0) {
            encoder = codecs[i].Clsid;
            return true;
        }
    return false;
}

// 32-bit pixels (top row first, no alpha) as a PNG file's bytes, by GDI+ into memory.
bool EncodePng(void* pixels, int width, int height, std::string& png)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return false;
    // The inner block makes the bitmap's destructor run before GdiplusShutdown, after which no
    // GDI+ object may be used or destroyed. The bitmap works on the caller's pixels without
    // copying them, so they must stay valid until this function returns.
    bool done = false;
    {
        Gdiplus::Bitmap bitmap(width, height, width * 4, PixelFormat32bppRGB, static_cast<BYTE*>(pixels));
        CLSID encoder;
        IStream* stream = nullptr;
        if (bitmap.GetLastStatus() == Gdiplus::Ok && PngEncoder(encoder) &&
            SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
            HGLOBAL memory = nullptr;
            STATSTG stat = {};
            if (bitmap.Save(stream, &encoder, nullptr) == Gdiplus::Ok &&
                SUCCEEDED(GetHGlobalFromStream(stream, &memory)) && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
                if (const void* data = GlobalLock(memory)) {
                    // The length comes from the stream's Stat, as the memory block behind it may
                    // be larger than what was written. The bytes are copied before Release, which
                    // frees the block because the stream was created as its owner.
                    png.assign(static_cast<const char*>(data), static_cast<size_t>(stat.cbSize.QuadPart));
                    GlobalUnlock(memory);
                    done = !png.empty();
                }
            }
            stream->Release();
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return done;
}

// True when the file is in place, with message left as it was; otherwise false, with message
// holding the text for the user.
bool Written(const std::string& path, const std::string& bytes, std::string& message)
{
    const ReplaceOutcome outcome = ReplaceFileContents(path, bytes);
    if (outcome.status == REPLACE_OK)
        return true;
    message = SaveFailureMessage(outcome, path);
    return false;
}

}  // namespace

// Builds the window hidden; Open shows it. The save dialogs get a function instead of a handle,
// because window is still null when they are constructed and becomes null again when the owner
// destroys it. The font is made first, since textHeight, measured with it, sets the height of the
// legend and the table rows.
Win32RoundTripGraph::Win32RoundTripGraph(RunSamples& record, HWND owner_)
    : store(record), owner(owner_), saveDialogs([this] { return window; })
{
    RegisterObjectWindowClass<Win32RoundTripGraph>(CLASS_NAME, nullptr);
    NONCLIENTMETRICSW system = {};
    system.cbSize = sizeof system;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0))
        font = CreateFontIndirectW(&system.lfMessageFont);
    if (!font)
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    if (HDC screen = GetDC(nullptr)) {
        const HGDIOBJ old = SelectObject(screen, font);
        TEXTMETRICW metrics;
        if (GetTextMetricsW(screen, &metrics))
            textHeight = metrics.tmHeight;
        SelectObject(screen, old);
        ReleaseDC(nullptr, screen);
    }

    // An owned top-level window: above its owner, hidden with it, destroyed with it.
    CreateWindowExW(0, CLASS_NAME, TITLE, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 760, 520,
                    owner, nullptr, GetModuleHandleW(nullptr), this);
    // OnMessage sets this member during WM_NCCREATE, so the result of CreateWindowExW isn't
    // needed. If creation failed, the object lives on without buttons or notice, and Open does
    // nothing.
    if (!window)
        return;
    const struct {
        const wchar_t* text;
        int id;
        HWND* button;
    } buttons[] = {{L"Save &PNG...", SAVE_PNG_ID, &savePngButton}, {L"Save &CSV...", SAVE_CSV_ID, &saveCsvButton}};
    for (const auto& b : buttons) {
        *b.button = CreateWindowExW(0, L"BUTTON", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                                    BUTTON_WIDTH, BUTTON_HEIGHT, window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), GetModuleHandleW(nullptr),
                                    nullptr);
        SendMessageW(*b.button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // The buttons did not exist yet while the window was being created, so no earlier WM_SIZE can
    // have placed them.
    PlaceButtons();
    // The notice comes on the run's thread under the record's lock: it only posts.
    HWND target = window;
    // The handle is captured by value, so the run's thread doesn't read this object's window
    // member, which the window's thread may clear.
    store.SetNewSamplesNotice([target] { PostMessageW(target, NEW_SAMPLES, 0, 0); });
    Refresh();
}

Win32RoundTripGraph::~Win32RoundTripGraph()
{
    // After this no notice posts to the window any more.
    store.SetNewSamplesNotice(nullptr);
    // DestroyWindow sends WM_NCDESTROY to OnMessage while the members still exist. If the owner's
    // end has already taken the window, the member is null and this is skipped.
    if (window)
        DestroyWindow(window);
    if (buffer) {
        // GDI does not delete a bitmap that is still selected into a DC, so the original one goes
        // back first. The stock font below isn't ours to delete.
        SelectObject(buffer, bufferOld);
        DeleteDC(buffer);
    }
    if (bufferBitmap)
        DeleteObject(bufferBitmap);
    if (font && font != GetStockObject(DEFAULT_GUI_FONT))
        DeleteObject(font);
}

void Win32RoundTripGraph::Open()
{
    if (!window)
        return;
    // Only the first opening chooses a place; later ones leave the window where the user put it.
    if (!placed) {
        placed = true;
        PlaceBesideOwner(window, owner);
    }
    Refresh();
    ShowInFront(window);
}

void Win32RoundTripGraph::ScheduleFrame()
{
    // One frame at most FRAME_MS after the first new sample; the timer goes with the frame.
    if (timerRunning || !window)
        return;
    // The timer is not set again while it runs: SetTimer with the same id would restart the wait,
    // and a steady flow of samples could put the frame off without end. If no timer can be had,
    // the samples are shown at once.
    timerRunning = SetTimer(window, FRAME_TIMER, FRAME_MS, nullptr) != 0;
    if (!timerRunning)
        Refresh();
}

// Brings the model up to date with the record and asks for one repaint after the last piece, not
// one for each. Returns false, leaving model and window alone, when nothing new has come.
bool Win32RoundTripGraph::Refresh()
{
    if (!store.TakeNew(cursor, update))
        return false;
    int width = 0, height = 0;
    PictureSize(width, height);
    model.SetPictureWidth(width);
    model.Apply(update);
    // A take brings a bounded piece: a long run opened late comes in several.
    while (update.more && store.TakeNew(cursor, update))
        model.Apply(update);
    if (window)
        InvalidateRect(window, nullptr, FALSE);
    return true;
}

// The client area without the button row; without a window, the size that the constructor asks
// for, giving 760 by 479. Both sides are at least 1, as a minimized window has an empty client
// area and a bitmap needs a real size.
void Win32RoundTripGraph::PictureSize(int& width, int& height) const
{
    RECT client{0, 0, 760, 520};
    if (window)
        GetClientRect(window, &client);
    width = std::max<int>(1, client.right);
    height = std::max<int>(1, client.bottom - BUTTON_ROW);
}

Win32RoundTripGraph::Metrics Win32RoundTripGraph::MetricsFor(int height) const
{
    Metrics m;
    m.legend = std::max(SWATCH, textHeight) + 8;
    m.row = textHeight + 4;
    // The table takes what it needs, up to 40 % of the picture; the plot the rest.
    const size_t addresses = model.Addresses().size();
    // One row is taken off for the headers, and the minimum of two rows leaves space for at least
    // one address. With textHeight 15, a row is 19 pixels; at height 479, max(191, 38) / 19 - 1 =
    // 9 rows fit. Twelve addresses are then cut to 9 rows, and the table takes 19 * 10 + 4 = 194
    // pixels.
    const int room = std::max(height * 2 / 5, 2 * m.row) / m.row - 1;
    const size_t fit = size_t(std::max(1, room));
    m.cut = addresses > fit;
    m.rows = m.cut ? fit : addresses;
    m.table = m.row * int(1 + m.rows) + 4;
    return m;
}

Win32RoundTripGraph::PlotPlace Win32RoundTripGraph::PlotIn(int width, int height) const
{
    (void)width;
    const Metrics m = MetricsFor(height);
    // With a height of 479, a legend of 23 and a table of 194, the plot gets 262 pixels from y =
    // 23. It does not shrink below MIN_PLOT, even if the table then reaches past the bottom edge.
    return {m.legend, std::max(MIN_PLOT, height - m.legend - m.table)};
}

// Draws the whole picture into the DC it is given, the back buffer or the bitmap of SavePng. The
// legend comes from the top, the table from below the plot, and both use the picture's
// coordinates, so the origin moved for the plot is put back in between. The old font is selected
// again at the end because a font in use by a DC can't be deleted.
void Win32RoundTripGraph::Draw(HDC dc, int width, int height)
{
    const Metrics m = MetricsFor(height);
    const PlotPlace plot = PlotIn(width, height);
    const HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    Fill(dc, 0, 0, width, height, GetSysColor(COLOR_WINDOW));
    DrawLegend(dc, width, m);
    // The model lays the plot out from its own corner.
    POINT origin;
    SetViewportOrgEx(dc, 0, plot.top, &origin);
    DrawPlot(dc, width, plot.height);
    SetViewportOrgEx(dc, origin.x, origin.y, nullptr);
    DrawTable(dc, width, plot.top + plot.height, m);
    SelectObject(dc, oldFont);
}

void Win32RoundTripGraph::DrawLegend(HDC dc, int width, const Metrics& m)
{
    const int keyWidth = TextWidth(dc, MARKS_KEY_TEXT);
    // The key to the marks is placed first, at the right, and limits the addresses. In a width of
    // 760 with a key of 200, it starts at 552: no new swatch begins unless it ends before that,
    // and a long address is cut with an ellipsis at 544. Addresses that no longer fit are left out
    // here.
    const int keyLeft = std::max(MARGIN, width - MARGIN - keyWidth);
    Text(dc, MARKS_KEY_TEXT, {keyLeft, 0, width - MARGIN, m.legend}, DT_RIGHT | DT_VCENTER);
    int x = MARGIN;
    const std::vector<std::string>& addresses = model.Addresses();
    for (size_t a = 0; a < addresses.size() && x + SWATCH < keyLeft; ++a) {
        const int top = (m.legend - SWATCH) / 2;
        Fill(dc, x, top, x + SWATCH, top + SWATCH, Ref(GraphColourOf(a)));
        x += SWATCH + 4;
        const int textWidth = TextWidth(dc, addresses[a]);
        Text(dc, addresses[a], {x, 0, std::min(x + textWidth, keyLeft - MARGIN), m.legend},
             DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
        x += textWidth + 12;
    }
}

// Works in the plot's own coordinates, with one layout for ticks, series and marks so that they
// line up. The grid goes first and the series over it; an address keeps the colour that its index
// gives it in the legend and the table.
void Win32RoundTripGraph::DrawPlot(HDC dc, int width, int height)
{
    const GraphLayout layout = model.Layout(width, height);
    const GraphRect& area = layout.area;
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF grid = Blend(GetSysColor(COLOR_WINDOW), text, 40);

    RoundTripModel::Ticks(layout, times, numbers);
    // Time runs upwards, so these ticks are horizontal lines with labels at the left. The label's
    // box is centred on the line: at position 100 with textHeight 15, it goes from 93 to 108.
    for (const GraphTick& t : times) {
        Fill(dc, area.left, t.position, area.left + area.width, t.position + 1, grid);
        Text(dc, t.label,
             {0, t.position - textHeight / 2, PLOT_LEFT - TIME_LABEL_GAP, t.position - textHeight / 2 + textHeight},
             DT_RIGHT | DT_VCENTER | DT_NOCLIP);
    }
    for (const GraphTick& t : numbers) {
        Fill(dc, t.position, area.top, t.position + 1, area.top + area.height, grid);
        Text(dc, t.label,
             {t.labelLeft, area.Bottom() + 4, t.labelLeft + NUMBER_LABEL_WIDTH, area.Bottom() + 4 + textHeight},
             (t.centred ? DT_CENTER : DT_RIGHT) | DT_TOP | DT_NOCLIP);
    }
    const RECT frame{area.left, area.top, area.left + area.width, area.top + area.height};
    SetDCBrushColor(dc, text);
    FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));

    // With the DC's own pen and brush selected, a series only has to change their colours, and no
    // GDI object is created or freed for each one.
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(DC_PEN));
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    std::vector<POINT> line;
    const size_t addresses = model.Buckets().AddressCount();
    for (size_t a = 0; a < addresses; ++a) {
        const COLORREF colour = Ref(GraphColourOf(a));
        model.SeriesShape(a, layout, shape);
        if (!shape.sparse) {
            // Dense: each bucket's span of replies as a solid column.
            for (const GraphRect& r : shape.columns)
                Fill(dc, r.left, r.top, r.left + r.width, r.top + r.height, colour);
            continue;
        }
        // Few points: a line through each unbroken stretch, and a dot on every point.
        SetDCPenColor(dc, colour);
        SetDCBrushColor(dc, colour);
        for (size_t s = 0; s < shape.segmentStarts.size(); ++s) {
            const size_t begin = shape.segmentStarts[s];
            // A stretch ends where the next begins, the last one at the end of the points. With
            // starts 0 and 3 and five points, the lines join points 0 to 2 and 3 to 4, leaving the
            // gap between 2 and 3 open. A stretch of one point gets only its dot.
            const size_t end = s + 1 < shape.segmentStarts.size() ? shape.segmentStarts[s + 1] : shape.points.size();
            line.clear();
            for (size_t i = begin; i < end; ++i)
                line.push_back({static_cast<LONG>(std::lround(shape.points[i].x)),
                                static_cast<LONG>(std::lround(shape.points[i].y))});
            if (line.size() > 1)
                Polyline(dc, line.data(), static_cast<int>(line.size()));
            // Ellipse leaves out the right and bottom edges, so -2 and +3 give a dot five pixels
            // wide with the point in its middle.
            for (const POINT& p : line)
                Ellipse(dc, p.x - 2, p.y - 2, p.x + 3, p.y + 3);
        }
    }
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);

    // Marks: a row for each address above the plot, red for a timeout, orange for an error.
    for (size_t a = 0; a < addresses; ++a) {
        const int top = RoundTripModel::MarkRowTop(a);
        // A small bar in the address's colour, left of the plot, tells whose row it is. Ending at
        // MARK_ROW - 1 leaves a pixel free between rows.
        Fill(dc, PLOT_LEFT - 6, top + 1, PLOT_LEFT - 2, top + MARK_ROW - 1, Ref(GraphColourOf(a)));
        model.MarkLines(a, layout, marks);
        // A line with the timeout bit is drawn in the timeout colour, whatever other bits it has.
        for (const GraphMarkLine& mark : marks)
            Fill(dc, mark.x, top, mark.x + 1, top + MARK_ROW - 1,
                 Ref(mark.marks & MARK_TIMEOUT ? TIMEOUT_COLOUR : FAILURE_COLOUR));
    }
    if (model.Empty())
        Text(dc, NO_REQUESTS_TEXT, frame, DT_CENTER | DT_VCENTER);
}

void Win32RoundTripGraph::DrawTable(HDC dc, int width, int top, const Metrics& m)
{
    // Each figure's column as wide as its widest text; the address takes the rest.
    std::vector<std::vector<std::string>> rows;
    for (size_t a = 0; a < m.rows; ++a)
        rows.push_back(model.FigureRow(a));
    if (m.cut) {
        // The last row gives way to the count of addresses not shown. With 12 addresses and 9
        // rows, 8 are listed and the last row reads "and 4 more". A cut table has at least one
        // row, so back() is valid.
        const size_t shown = m.rows - 1;
        rows.back() = std::vector<std::string>(FIGURE_COLUMNS);
        rows.back()[COL_ADDRESS] = "and " + std::to_string(model.Addresses().size() - shown) + " more";
    }
    int widths[FIGURE_COLUMNS];
    int figures = 0;
    for (int c = COL_SENT; c < FIGURE_COLUMNS; ++c) {
        widths[c] = TextWidth(dc, FIGURE_HEADERS[c]);
        for (const std::vector<std::string>& row : rows)
            widths[c] = std::max(widths[c], TextWidth(dc, row[size_t(c)]));
        widths[c] += 12;
        figures += widths[c];
    }
    // The address column keeps at least 80 pixels; in a narrow picture, the figures then run past
    // the right edge.
    widths[COL_ADDRESS] = std::max(80, width - 2 * MARGIN - figures);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    // The swatch is left out for the headers and for the "and ... more" row, which stand for no
    // single address.
    auto drawRow = [&](int y, const std::vector<std::string>& texts, bool swatch, size_t address) {
        int x = MARGIN;
        for (int c = 0; c < FIGURE_COLUMNS; ++c) {
            int left = x;
            if (c == COL_ADDRESS && swatch) {
                const int s = 10;
                Fill(dc, x, y + (m.row - s) / 2, x + s, y + (m.row - s) / 2 + s, Ref(GraphColourOf(address)));
                left += s + 4;
            }
            Text(dc, texts[size_t(c)], {left, y, x + widths[c] - (c == COL_ADDRESS ? 6 : 0), y + m.row},
                 (c == COL_ADDRESS ? DT_LEFT | DT_END_ELLIPSIS : DT_RIGHT) | DT_VCENTER);
            x += widths[c];
        }
    };
    const std::vector<std::string> headers(FIGURE_HEADERS, FIGURE_HEADERS + FIGURE_COLUMNS);
    drawRow(top, headers, false, 0);
    Fill(dc, MARGIN, top + m.row, width - MARGIN, top + m.row + 1, Blend(GetSysColor(COLOR_WINDOW), text, 96));
    // The extra 2 pixels keep the first row clear of the line under the headers; the 4 that
    // MetricsFor adds to the table's height make up for them.
    for (size_t a = 0; a < rows.size(); ++a)
        drawRow(top + m.row * int(a + 1) + 2, rows[a], !(m.cut && a + 1 == rows.size()), a);
}

// Draws everything into a back buffer and copies it to the window in one go, so that no half-drawn
// frame shows. The buffer is kept between paints and made anew only when the client size changes.
void Win32RoundTripGraph::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    const int width = std::max<int>(1, client.right), height = std::max<int>(1, client.bottom);
    if (!buffer || width != bufferWidth || height != bufferHeight) {
        // The back buffer follows the window's size.
        if (buffer) {
            SelectObject(buffer, bufferOld);
            DeleteDC(buffer);
            DeleteObject(bufferBitmap);
        }
        buffer = CreateCompatibleDC(dc);
        // Made to match the window's DC, not the new memory DC, which starts out with a monochrome
        // bitmap and would give another of that kind.
        bufferBitmap = CreateCompatibleBitmap(dc, width, height);
        bufferOld = static_cast<HBITMAP>(SelectObject(buffer, bufferBitmap));
        bufferWidth = width;
        bufferHeight = height;
    }
    int pictureWidth = 0, pictureHeight = 0;
    PictureSize(pictureWidth, pictureHeight);
    Draw(buffer, pictureWidth, pictureHeight);
    // The button row isn't part of the picture but must be filled too, as WM_ERASEBKGND erases
    // nothing. WS_CLIPCHILDREN keeps the copy below from painting over the buttons.
    Fill(buffer, 0, pictureHeight, width, height, GetSysColor(COLOR_WINDOW));
    BitBlt(dc, 0, 0, width, height, buffer, 0, 0, SRCCOPY);
    EndPaint(window, &paint);
    ++frames;
}

void Win32RoundTripGraph::PlaceButtons()
{
    RECT client;
    if (!window || !GetClientRect(window, &client))
        return;
    // Both are placed from the bottom right corner. In a client area of 760 by 520, y is 487, the
    // CSV button starts at 642 and the PNG button at 524, ending 8 pixels before it.
    const int y = client.bottom - MARGIN - BUTTON_HEIGHT;
    const int right = client.right - MARGIN;
    MoveWindow(saveCsvButton, right - BUTTON_WIDTH, y, BUTTON_WIDTH, BUTTON_HEIGHT, TRUE);
    MoveWindow(savePngButton, right - 2 * BUTTON_WIDTH - MARGIN, y, BUTTON_WIDTH, BUTTON_HEIGHT, TRUE);
}

// Draws the model again into a bitmap of its own, so windows lying over the graph don't show in
// the file. The PNG is complete in memory before the path is touched, and a failure to encode
// leaves an existing file alone.
bool Win32RoundTripGraph::SavePng(const std::string& path, std::string& message)
{
    int width = 0, height = 0;
    PictureSize(width, height);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first, as GDI+ takes the pixels
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP picture = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    std::string png;
    bool encoded = false;
    if (picture && dc) {
        const HGDIOBJ old = SelectObject(dc, picture);
        Draw(dc, width, height);
        // GDI may hold drawing calls back in a batch; they must be carried out before EncodePng
        // reads the pixels directly. The pixels belong to the bitmap, which is therefore deleted
        // only afterwards.
        GdiFlush();
        encoded = EncodePng(pixels, width, height, png);
        SelectObject(dc, old);
    }
    if (dc)
        DeleteDC(dc);
    if (picture)
        DeleteObject(picture);
    if (!encoded) {
        ReplaceOutcome failed;
        failed.status = REPLACE_WRITE_FAILED;
        failed.reason = "The picture could not be made into PNG";
        message = SaveFailureMessage(failed, path);
        return false;
    }
    return Written(path, png, message);
}

bool Win32RoundTripGraph::SaveCsv(const std::string& path, std::string& message)
{
    Refresh();  // what came since the last frame belongs in the file too
    return Written(path, model.Csv(), message);
}

void Win32RoundTripGraph::AskAndSave(bool png)
{
    SaveFileSettings settings;
    settings.proposedName = ProposedName(png ? "png" : "csv");
    settings.initialFolder = SystemFileSystem().CurrentDirectory();
    settings.filterText = png ? "PNG Images (*.png)" : "CSV Files (*.csv)";
    settings.filterPattern = png ? "*.png" : "*.csv";
    settings.defaultExtension = png ? "png" : "csv";
    // A modal dialog runs its own message loop, so samples can go on arriving while the user
    // chooses; the file gets what the model holds after the choice. An empty path ends the matter
    // without a message.
    const std::string path = saveDialogs.ChooseSaveFile(settings);
    if (path.empty())
        return;
    std::string message;
    if (!(png ? SavePng(path, message) : SaveCsv(path, message))) {
        const std::wstring wide = WideFromUtf8(message);
        saveDialogs.StopBox(std::u16string(wide.begin(), wide.end()));
    }
}

void Win32RoundTripGraph::AskAndSavePng()
{
    AskAndSave(true);
}

void Win32RoundTripGraph::AskAndSaveCsv()
{
    AskAndSave(false);
}

void Win32RoundTripGraph::UseDesktopCalls(const DesktopCalls& calls)
{
    saveDialogs = Win32SaveDialogs([this] { return window; }, calls.getSaveFileName, calls.messageBox);
}

// A case that returns has dealt with the message; one that breaks passes it on to DefWindowProcW.
intptr_t Win32RoundTripGraph::OnMessage(HWND w, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_NCCREATE:
        // Set at this early message so that those that follow during CreateWindowExW already find
        // the handle.
        window = w;
        break;
    case NEW_SAMPLES:
        ScheduleFrame();
        return 0;
    case WM_TIMER:
        if (wParam != FRAME_TIMER)
            break;
        // The timer would otherwise repeat. With it gone and the flag cleared, the next
        // NEW_SAMPLES can start another, and an idle graph costs nothing.
        KillTimer(w, FRAME_TIMER);
        timerRunning = false;
        Refresh();
        return 0;
    case WM_SIZE: {
        PlaceButtons();
        int width = 0, height = 0;
        PictureSize(width, height);
        model.SetPictureWidth(width);
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    }
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {420, 320};
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the paint covers everything
    case WM_PAINT:
        Paint();
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == SAVE_PNG_ID || LOWORD(wParam) == SAVE_CSV_ID)) {
            AskAndSave(LOWORD(wParam) == SAVE_PNG_ID);
            return 0;
        }
        break;
    case WM_CONTEXTMENU: {
        // The macros keep the sign: a screen left of the primary one has negative coordinates, and
        // LOWORD would turn -10 into 65526.
        POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (lParam == -1) {  // from the keyboard: at the window's corner
            at = {MARGIN, MARGIN};
            ClientToScreen(w, &at);
        }
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, SAVE_PNG_ID, L"Save as &PNG...");
        AppendMenuW(menu, MF_STRING, SAVE_CSV_ID, L"Save samples as &CSV...");
        // TPM_RETURNCMD hands back the chosen id instead of sending WM_COMMAND, so the choice is
        // acted on once, below; it is 0 when the menu is dismissed.
        const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, w, nullptr);
        DestroyMenu(menu);
        if (chosen == SAVE_PNG_ID || chosen == SAVE_CSV_ID)
            AskAndSave(chosen == SAVE_PNG_ID);
        return 0;
    }
    // The system uses the low four bits of wParam itself, so they are masked off before the
    // comparison. Other keys and commands go to DefWindowProcW.
    case WM_SYSCOMMAND:
        // Alt and a button's letter: with no menu bar, the system hands the key over here
        // (the main dialog's loop does not serve this window's buttons).
        if ((wParam & 0xFFF0) == SC_KEYMENU && (lParam == 'p' || lParam == 'P' || lParam == 'c' || lParam == 'C')) {
            AskAndSave(lParam == 'p' || lParam == 'P');
            return 0;
        }
        break;
    case WM_CLOSE:
        ShowWindow(w, SW_HIDE);  // closing hides it; it stays for the next run
        return 0;
    case WM_NCDESTROY:
        // The owner took the window with it: no more notices, timers or paints.
        store.SetNewSamplesNotice(nullptr);
        SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        // From here on, Open, ScheduleFrame and PlaceButtons find no window and return, and the
        // destructor doesn't destroy it a second time. The buttons were its children and are gone
        // as well.
        window = nullptr;
        savePngButton = saveCsvButton = nullptr;
        timerRunning = false;
        break;
    default:
        break;
    }
    return DefWindowProcW(w, message, wParam, lParam);
}

}  // namespace win32
