// What the round-trip graph shows, without a toolkit: per address one min/max bucket per
// pixel column, the scales with their ticks, the timeout and error marks, the legend and
// each address's figures as text. A window (Qt here, GDI on Windows) feeds it what it
// takes from the run's RunSamples and draws the shapes it hands out. A sample costs O(1),
// a frame's shapes O(width), and the shapes go into vectors kept between frames.
// The samples themselves stay in the run's SampleLog, which the model shares with the
// record instead of copying: it reads them back only to rebuild its buckets or to write
// the CSV file.
#pragma once
#include "run/RunSamples.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The plot's margins inside the picture, in pixels.
constexpr int PLOT_LEFT = 64;  // room for the time labels
constexpr int PLOT_RIGHT = 12;
constexpr int PLOT_TOP = 8;
constexpr int PLOT_BOTTOM = 28;  // room for the request numbers
constexpr int MARK_ROW = 6;      // height of an address's row of marks at the top
constexpr int MAX_MARK_ROWS = 8;

enum GraphMark : uint8_t { MARK_TIMEOUT = 1, MARK_FAILURE = 2 };

struct GraphColour {
    int red = 0, green = 0, blue = 0;
    bool operator==(const GraphColour& o) const { return red == o.red && green == o.green && blue == o.blue; }
    bool operator!=(const GraphColour& o) const { return !(*this == o); }
};
// An address's line colour: apart from the marks' red and orange, and from each other.
GraphColour GraphColourOf(size_t address);
extern const GraphColour TIMEOUT_COLOUR;
extern const GraphColour FAILURE_COLOUR;

struct GraphBucket {
    int64_t minUs = -1;  // -1: no echo reply in this bucket
    int64_t maxUs = -1;
    uint8_t marks = 0;  // GraphMark bits
    bool operator==(const GraphBucket& o) const { return minUs == o.minUs && maxUs == o.maxUs && marks == o.marks; }
};

// A rectangle in pixels: left, top, width, height.
struct GraphRect {
    int left = 0, top = 0, width = 0, height = 0;
    int Right() const { return left + width - 1; }
    int Bottom() const { return top + height - 1; }
    bool operator==(const GraphRect& o) const
    {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};

struct GraphPoint {
    double x = 0, y = 0;
};

// A grid line and its label. A time's label is right-aligned in the margin left of the
// plot, ending TIME_LABEL_GAP before it; a request number's sits below the plot in a box
// NUMBER_LABEL_WIDTH wide from `labelLeft`, centred on its line, or right-aligned where the
// picture would cut it.
constexpr int TIME_LABEL_GAP = 6;
constexpr int NUMBER_LABEL_WIDTH = 80;
struct GraphTick {
    int position = 0;   // y of a time, x of a request number, in pixels
    std::string label;  // "2.5 ms", "200"
    int labelLeft = 0;
    bool centred = false;
};

// Where things go in a picture of a given size, and the scales: times from 0 to a round
// time above the highest reply, request numbers from 1 to a round number at or above the
// highest, so that the scales change only now and then.
struct GraphLayout {
    int width = 0, height = 0;
    int markRows = 0;
    GraphRect area;              // the plot inside the margins and the rows of marks
    double yStep = 1, yTop = 1;  // milliseconds
    double xStep = 1;
    int32_t xLast = 10;

    double YOf(int64_t us) const { return area.Bottom() - (double(us) / 1000.0) / yTop * area.height; }
    double XOf(double number) const { return area.left + (number - 1.0) / double(xLast - 1) * area.width; }
    // The picture of the axes stays valid while these are the same.
    bool SameAxes(const GraphLayout& o) const
    {
        return width == o.width && height == o.height && markRows == o.markRows && yTop == o.yTop && xLast == o.xLast;
    }
};

// One address's line: either points joined where no bucket without a reply comes between
// them (few requests), or one column per bucket (dense).
struct GraphSeriesShape {
    bool sparse = false;
    std::vector<GraphPoint> points;     // sparse: every point, in order
    std::vector<size_t> segmentStarts;  // sparse: where each unbroken run of points begins
    std::vector<GraphRect> columns;     // dense
};

// A mark at the top: a short vertical line at `x` in its address's row.
struct GraphMarkLine {
    int x = 0;
    uint8_t marks = 0;
};

// The samples a graph holds: the first `count` of a run's log.
struct SampleRange {
    std::shared_ptr<const SampleLog> log;
    size_t count = 0;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    // Hands them to `visit` in order, as vectors of at most SamplesUpdate::MAX_SAMPLES, so
    // that they are never unpacked all at once nor the log's lock held long.
    void ForEachPiece(const std::function<void(const std::vector<RoundTripSample>&)>& visit) const;
};

// The per-pixel-column buckets of every address.
class RoundTripBuckets {
public:
    // Forgets the lines; `addresses` lines follow.
    void Reset(size_t addresses);
    void SetAddressCount(size_t addresses);
    void Add(const RoundTripSample& sample);
    // The columns the buckets may take (the plot's width): narrower merges neighbours;
    // true when the buckets should be built again from every sample at a finer step.
    bool SetColumnLimit(int columns);
    void Rebuild(const SampleRange& samples);

    size_t AddressCount() const { return series.size(); }
    const std::vector<GraphBucket>& Buckets(size_t address) const { return series[address]; }
    int32_t RequestsPerBucket() const { return perBucket; }
    int32_t LastNumber() const { return lastNumber; }
    int64_t HighestUs() const { return highestUs; }
    int ColumnLimit() const { return columnLimit; }

private:
    // Twice the requests per bucket: neighbouring buckets merge, exactly.
    void Coarsen();

    std::vector<std::vector<GraphBucket>> series;
    int columnLimit = 1;
    int32_t perBucket = 1;
    int32_t lastNumber = 0;
    int64_t highestUs = 0;
};

// The figures table: its headers and an address's row as text.
enum FigureColumn {
    COL_ADDRESS,
    COL_SENT,
    COL_RECEIVED,
    COL_LOSS,
    COL_MIN,
    COL_AVG,
    COL_MAX,
    COL_JITTER,
    COL_P95,
    FIGURE_COLUMNS
};
extern const char* const FIGURE_HEADERS[FIGURE_COLUMNS];
// "12.345" for 12345 µs: milliseconds with microsecond precision.
std::string MillisecondsText(double microseconds);
// Sent, received, loss %, min, avg, max, jitter, p95; "-" where nothing can be said yet.
std::vector<std::string> FigureTexts(const std::string& address, const AddressFigures& figures);

// The legend's key to the marks.
extern const char* const MARKS_KEY_TEXT;
extern const char* const NO_REQUESTS_TEXT;

// The whole graph: the run's addresses, samples and figures as taken, and their buckets.
class RoundTripModel {
public:
    // Takes what a reader took from the record; true when the addresses changed (the
    // legend and the table's rows are to be built again).
    bool Apply(SamplesUpdate& taken);
    // The width of the picture the plot is drawn into, before the first Apply and at
    // every resize: the buckets never take more columns than the plot has pixels.
    void SetPictureWidth(int pictureWidth);

    const std::vector<std::string>& Addresses() const { return addresses; }
    const SampleRange& Samples() const { return samples; }
    const std::vector<AddressFigures>& Figures() const { return figures; }
    const RoundTripBuckets& Buckets() const { return buckets; }
    // An address's row of the table (zero figures for an address with none yet).
    std::vector<std::string> FigureRow(size_t address) const;

    GraphLayout Layout(int width, int height) const;
    // The grid's ticks with their labels: times on the left, request numbers below.
    static void Ticks(const GraphLayout& layout, std::vector<GraphTick>& times, std::vector<GraphTick>& numbers);
    void SeriesShape(size_t address, const GraphLayout& layout, GraphSeriesShape& shape) const;
    void MarkLines(size_t address, const GraphLayout& layout, std::vector<GraphMarkLine>& marks) const;
    // The top of an address's row of marks; rows beyond the last share it.
    static int MarkRowTop(size_t address);
    bool Empty() const { return buckets.AddressCount() == 0 || buckets.LastNumber() == 0; }

    // The samples as the CSV file holds them.
    std::string Csv() const;

private:
    std::vector<std::string> addresses;
    SampleRange samples;                // the record's log, or `ownLog`
    std::shared_ptr<SampleLog> ownLog;  // for updates made by hand, which bring no log
    std::vector<AddressFigures> figures;
    RoundTripBuckets buckets;
};
