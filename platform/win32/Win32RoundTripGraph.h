// The live round-trip graph window of the Windows edition: a top-level window of its own
// class, owned by the main dialog, drawn with GDI over a RoundTripModel (graph/). It takes
// what is new in the run's RunSamples on the interface thread, at most FRAME_MS apart and
// only while samples come (an idle graph has no timer), and draws the legend, one line per
// address, the timeout and error marks and the figures table into a memory bitmap, which a
// paint then copies. Save as PNG (GDI+) or the samples as CSV, both through the file
// replacement: a failed write keeps the old file. Include this before <windows.h>.
#pragma once
#include "graph/RoundTripModel.h"
#include "platform/win32/Win32Desktop.h"
#include "run/RunSamples.h"

#include <string>
#include <vector>

struct HWND__;
struct HDC__;
struct HBITMAP__;
struct HFONT__;

namespace win32 {

class Win32RoundTripGraph {
public:
    static constexpr unsigned FRAME_MS = 33;  // at most about 30 frames a second
    static constexpr int SAVE_PNG_ID = 101;   // the buttons' and the context menu's commands
    static constexpr int SAVE_CSV_ID = 102;

    // Makes the window, hidden, owned by `owner` (it goes when the owner does). The graph
    // takes the record's new-samples notice for itself.
    Win32RoundTripGraph(RunSamples& record, HWND__* owner);
    ~Win32RoundTripGraph();
    Win32RoundTripGraph(const Win32RoundTripGraph&) = delete;
    Win32RoundTripGraph& operator=(const Win32RoundTripGraph&) = delete;

    // Shows it (beside its owner the first time) and brings it to the front.
    void Open();
    // Takes what is new now instead of at the next frame; true when something came.
    bool Refresh();

    // Null once the owner took the window with it.
    HWND__* Window() const { return window; }
    const RoundTripModel& Model() const { return model; }
    // A frame is waiting on the timer (false while nothing new came).
    bool FramePending() const { return timerRunning; }
    int FramesDrawn() const { return frames; }

    // The picture the window shows above its buttons, `width` by `height` pixels, into `dc`:
    // the legend, the plot and the figures table.
    void Draw(HDC__* dc, int width, int height);
    // Where the plot lies in such a picture (the model's layout is relative to its corner).
    struct PlotPlace {
        int top = 0, height = 0;
    };
    PlotPlace PlotIn(int width, int height) const;
    // The size of the picture in the window now.
    void PictureSize(int& width, int& height) const;

    // The picture as PNG bytes, or the samples as CSV, into `path` (UTF-8); on failure
    // false with the text to show.
    bool SavePng(const std::string& path, std::string& message);
    bool SaveCsv(const std::string& path, std::string& message);
    // Asks for a file name and saves; a failure is shown in a stop box with its reason.
    void AskAndSavePng();
    void AskAndSaveCsv();
    // Replaces the save-file dialog and the message box (tests record them).
    void UseDesktopCalls(const DesktopCalls& calls);

    // The window procedure's handler.
    intptr_t OnMessage(HWND__* w, unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    // The picture's rows: the legend, the plot, the table with how many addresses it shows
    // (a last row counts those left out).
    struct Metrics {
        int legend = 0, row = 0, table = 0;
        size_t rows = 0;
        bool cut = false;
    };
    Metrics MetricsFor(int height) const;
    void DrawLegend(HDC__* dc, int width, const Metrics& m);
    void DrawPlot(HDC__* dc, int width, int height);
    void DrawTable(HDC__* dc, int width, int top, const Metrics& m);
    void Paint();
    void PlaceButtons();
    void ScheduleFrame();
    void AskAndSave(bool png);

    RunSamples& store;
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    RoundTripModel model;
    HWND__* owner;
    HWND__* window = nullptr;
    HWND__* savePngButton = nullptr;
    HWND__* saveCsvButton = nullptr;
    HFONT__* font = nullptr;
    int textHeight = 16;  // a line of text in `font`
    // The back buffer, kept while the window keeps its size.
    HDC__* buffer = nullptr;
    HBITMAP__* bufferBitmap = nullptr;
    HBITMAP__* bufferOld = nullptr;
    int bufferWidth = 0, bufferHeight = 0;
    // Kept between frames so that a frame allocates little.
    GraphSeriesShape shape;
    std::vector<GraphMarkLine> marks;
    std::vector<GraphTick> times, numbers;
    Win32SaveDialogs saveDialogs;
    bool timerRunning = false;
    bool placed = false;
    int frames = 0;
};

}  // namespace win32
