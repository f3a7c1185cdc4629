/*
 * Turns a run's round-trip samples into what a graph shows: scales, ticks, lines or columns,
 * failure marks, a table of figures and CSV text. Apply takes each update, feeds the buckets and
 * extends a counted range of the sample log. A bucket keeps only the lowest and highest reply time
 * and the marks of its requests, and buckets merge as the run outgrows the picture; finer ones can
 * only be had by reading the log again. Drawing starts with Layout, whose scales the tick, series
 * and mark methods share, so a layout goes stale once Apply or SetPictureWidth changes the
 * buckets.
 */
#include "graph/RoundTripModel.h"

#include "graph/GraphCsv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

const GraphColour TIMEOUT_COLOUR{220, 0, 0};
const GraphColour FAILURE_COLOUR{255, 140, 0};
// The order must match the texts that FigureTexts returns.
const char* const FIGURE_HEADERS[FIGURE_COLUMNS] = {"Address", "Sent",   "Received",  "Loss %", "Min ms",
                                                    "Avg ms",  "Max ms", "Jitter ms", "p95 ms"};
const char* const MARKS_KEY_TEXT = "marks: red = timeout, orange = error";
const char* const NO_REQUESTS_TEXT = "No requests yet";

namespace {

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into about `parts`.
double NiceStep(double span, int parts)
{
    if (span <= 0)
        return 1;
    // For a span of 42 in 5 parts, raw is 8.4 and power 1; 1, 2 and 5 are too small, so the step
    // is 10.
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

// Decimals needed to show a step exactly: 0.5 needs 1 and 0.02 needs 2. The 1e-9 keeps rounding
// noise in the logarithm from adding a digit, as when 0.01 comes out slightly above 2.
int DecimalsFor(double step)
{
    return step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
}

std::string FixedText(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// 16-bit channels to 8 bits, rounded as 0xffff maps to 0xff.
int Div257(int x)
{
    // Divides by 257 with rounding and no division: 0xffff gives (65535 - 255 + 128) >> 8 = 255.
    return (x - (x >> 8) + 0x80) >> 8;
}

// A colour from hue (degrees), saturation and value (0-255), converted the way the Qt
// window's colours were: the same pixels on every platform.
GraphColour FromHsv(int hue, int saturation, int value)
{
    // Hundredths of a degree; divided by 6000 they give the sixth of the colour circle in the
    // whole part and the place within it in the fraction.
    const int h16 = (hue % 360) * 100;
    const float h = h16 == 36000 ? 0 : float(h16) / 6000.f;
    const float s = float(saturation * 0x101) / float(0xffff);
    const float v = float(value * 0x101) / float(0xffff);
    const int i = int(h);
    const float f = h - float(i);
    // p is the lowest channel, q falls and t rises across the sixth. The starting values below
    // serve sixth 0, and the switch handles the others.
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - (s * f));
    const float t = v * (1.0f - (s * (1.0f - f)));
    float r = v, g = t, b = p;
    switch (i) {
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    case 5:
        r = v, g = p, b = q;
        break;
    default:
        break;
    }
    auto channel = [](float c) { return Div257(int(std::lround(c * 0xffff))); };
    return {channel(r), channel(g), channel(b)};
}

}  // namespace

GraphColour GraphColourOf(size_t address)
{
    static const GraphColour FIRST[] = {{31, 119, 180}, {44, 160, 44},   {148, 103, 189}, {23, 190, 207},
                                        {140, 86, 75},  {227, 119, 194}, {188, 189, 34},  {127, 127, 127}};
    constexpr size_t COUNT = sizeof FIRST / sizeof FIRST[0];
    if (address < COUNT)
        return FIRST[address];
    // Address 8 gets hue 1096 % 360 = 16 and address 9 gets 153, so neighbours in the list are far
    // apart in colour.
    return FromHsv(int((address * 137) % 360), 200, 190);  // golden-angle steps
}

// ---- buckets

void RoundTripBuckets::Reset(size_t addresses)
{
    series.assign(addresses, {});
    perBucket = 1;
    lastNumber = 0;
    highestUs = 0;
}

// Only grows, so the buckets of known addresses are never dropped here.
void RoundTripBuckets::SetAddressCount(size_t addresses)
{
    if (addresses > series.size())
        series.resize(addresses);
}

// Doubles the requests per bucket and merges pairs in every series, since all share one perBucket.
// Five buckets become three, the last one carried over alone. Merging in place works because
// bucket i is written only after 2i and 2i + 1 have been read.
void RoundTripBuckets::Coarsen()
{
    perBucket *= 2;
    for (std::vector<GraphBucket>& b : series) {
        const size_t merged = (b.size() + 1) / 2;
        for (size_t i = 0; i < merged; ++i) {
            GraphBucket m = b[2 * i];
            if (2 * i + 1 < b.size()) {
                const GraphBucket& n = b[2 * i + 1];
                // An empty partner has minUs -1, which must not win as the lowest time; its marks
                // still count.
                if (n.minUs >= 0) {
                    m.minUs = m.minUs < 0 ? n.minUs : std::min(m.minUs, n.minUs);
                    m.maxUs = std::max(m.maxUs, n.maxUs);
                }
                m.marks |= n.marks;
            }
            b[i] = m;
        }
        b.resize(merged);
    }
}

// Request numbers start at 1. With a limit of 100 columns, request 250 makes perBucket go from 1
// to 4, as 249 / 2 = 124 is still too many, and it lands in bucket 62, which covers requests 249
// to 252. Cancelled requests leave no trace in the buckets.
void RoundTripBuckets::Add(const RoundTripSample& sample)
{
    if (sample.addressIndex < 0 || sample.number < 1 || sample.outcome == OUTCOME_CANCELLED)
        return;
    SetAddressCount(size_t(sample.addressIndex) + 1);
    while ((sample.number - 1) / perBucket >= columnLimit)
        Coarsen();
    std::vector<GraphBucket>& buckets = series[size_t(sample.addressIndex)];
    const size_t at = size_t((sample.number - 1) / perBucket);
    if (at >= buckets.size())
        buckets.resize(at + 1);
    GraphBucket& b = buckets[at];
    if (sample.outcome == OUTCOME_REPLY) {
        const int64_t rtt = std::max<int64_t>(0, sample.rttUs);  // -1 marks an empty bucket
        b.minUs = b.minUs < 0 ? rtt : std::min(b.minUs, rtt);
        b.maxUs = std::max(b.maxUs, rtt);
        highestUs = std::max(highestUs, rtt);
    } else if (sample.outcome == OUTCOME_TIMEOUT) {
        b.marks |= MARK_TIMEOUT;
    } else {
        b.marks |= MARK_FAILURE;  // an error, or an answer that is not an echo reply
    }
    lastNumber = std::max(lastNumber, sample.number);
}

// Returns true when buckets half as wide would also fit, which tells the caller to call Rebuild.
// With 250 requests at 4 per bucket and a new limit of 200, 249 / 2 = 124 fits, so the answer is
// true.
bool RoundTripBuckets::SetColumnLimit(int columns)
{
    columnLimit = std::max(1, columns);
    // Narrower: merge. Much wider: the buckets are better built again at the finer step.
    while (lastNumber > 0 && (lastNumber - 1) / perBucket >= columnLimit)
        Coarsen();
    return perBucket > 1 && (lastNumber - 1) / (perBucket / 2) < columnLimit;
}

// Starts again at one request per bucket and lets Add coarsen only as far as the present limit
// demands.
void RoundTripBuckets::Rebuild(const SampleRange& samples)
{
    Reset(series.size());
    samples.ForEachPiece([this](const std::vector<RoundTripSample>& piece) {
        for (const RoundTripSample& s : piece)
            Add(s);
    });
}

// Never reads at or past `count`, whatever else the log may hold. The same vector is refilled for
// each piece, so a visitor must copy what it wants to keep.
void SampleRange::ForEachPiece(const std::function<void(const std::vector<RoundTripSample>&)>& visit) const
{
    if (!log)
        return;
    std::vector<RoundTripSample> piece;
    for (size_t begin = 0; begin < count; begin += SamplesUpdate::MAX_SAMPLES) {
        log->Read(begin, std::min(count, begin + SamplesUpdate::MAX_SAMPLES), piece);
        if (piece.empty())
            return;
        visit(piece);
    }
}

// ---- figures

std::string MillisecondsText(double microseconds)
{
    return FixedText(microseconds / 1000.0, 3);
}

// A dash stands for a figure with nothing behind it: loss before anything was sent, times before
// anything was received.
std::vector<std::string> FigureTexts(const std::string& address, const AddressFigures& f)
{
    const bool any = f.received > 0;
    const std::string none = "-";
    return {address,
            std::to_string(f.sent),
            std::to_string(f.received),
            f.sent > 0 ? FixedText(f.lossPercent, 1) : none,
            any ? MillisecondsText(double(f.minUs)) : none,
            any ? MillisecondsText(f.averageUs) : none,
            any ? MillisecondsText(double(f.maxUs)) : none,
            any ? MillisecondsText(f.mdevUs) : none,
            any ? MillisecondsText(double(f.p95Us)) : none};
}

// ---- the model

bool RoundTripModel::Apply(SamplesUpdate& taken)
{
    // Compared before `addresses` is replaced below. The result is true when the run restarted or
    // the number of addresses changed, not when only their texts did.
    const bool newAddresses = taken.restarted || taken.addresses.size() != addresses.size();
    if (taken.restarted) {
        // The last run's log goes here unless its record still holds it.
        samples = SampleRange();
        ownLog.reset();
        buckets.Reset(taken.addresses.size());
    }
    addresses = taken.addresses;
    buckets.SetAddressCount(addresses.size());
    for (const RoundTripSample& s : taken.samples)
        buckets.Add(s);
    if (taken.log) {
        samples.log = taken.log;  // already holds these samples: shared, not copied
    } else {
        if (!ownLog)
            ownLog = std::make_shared<SampleLog>();
        for (const RoundTripSample& s : taken.samples)
            ownLog->Append(s);
        samples.log = ownLog;
    }
    // Grows by this update alone, so the range matches what the buckets have been given.
    samples.count += taken.samples.size();
    taken.log.reset();  // the update is kept between takes: only the model holds the log
    figures = taken.figures;
    return newAddresses;
}

// The columns are the pixels between the plot's margins, so a bucket never needs less than one of
// them.
void RoundTripModel::SetPictureWidth(int pictureWidth)
{
    if (buckets.SetColumnLimit(pictureWidth - PLOT_LEFT - PLOT_RIGHT))
        buckets.Rebuild(samples);
}

std::vector<std::string> RoundTripModel::FigureRow(size_t address) const
{
    // An address past either list gives an empty name or default figures instead of reading
    // outside the vector.
    const std::string name = address < addresses.size() ? addresses[address] : std::string();
    return FigureTexts(name, address < figures.size() ? figures[address] : AddressFigures());
}

// Worked example: a highest reply of 42 ms gives yStep 10 and yTop 50; 130 requests give xStep 20
// and xLast 140. Each row of marks moves the plot area down and takes its height from it.
GraphLayout RoundTripModel::Layout(int width, int height) const
{
    GraphLayout l;
    l.width = width;
    l.height = height;
    l.markRows = std::min(int(buckets.AddressCount()), MAX_MARK_ROWS);
    l.area = {PLOT_LEFT, PLOT_TOP + l.markRows * MARK_ROW, std::max(1, width - PLOT_LEFT - PLOT_RIGHT),
              std::max(1, height - PLOT_TOP - l.markRows * MARK_ROW - PLOT_BOTTOM)};
    // The floor keeps the scale above zero when no reply has come yet.
    const double highestMs = std::max(0.001, double(buckets.HighestUs()) / 1000.0);
    l.yStep = NiceStep(highestMs, 5);
    l.yTop = std::ceil(highestMs / l.yStep - 1e-9) * l.yStep;
    const int32_t last = buckets.LastNumber();
    // Requests are whole numbers, so steps below 1 are ruled out, and the axis spans at least 10
    // requests even in an empty run.
    l.xStep = std::max(1.0, NiceStep(double(std::max<int32_t>(last, 10)), 8));
    l.xLast = std::max<int32_t>(10, int32_t(std::ceil(double(last) / l.xStep) * l.xStep));
    return l;
}

void RoundTripModel::Ticks(const GraphLayout& layout, std::vector<GraphTick>& times, std::vector<GraphTick>& numbers)
{
    times.clear();
    numbers.clear();
    const int decimals = DecimalsFor(layout.yStep);
    // Half a step of slack lets the top tick appear although adding v up repeatedly gathers
    // rounding error.
    for (double v = 0; v <= layout.yTop + layout.yStep / 2; v += layout.yStep)
        times.push_back({int(std::lround(layout.YOf(int64_t(v * 1000.0)))), FixedText(v, decimals) + " ms", 0, false});
    for (double n = layout.xStep; n <= layout.xLast + layout.xStep / 2; n += layout.xStep) {
        const int x = int(std::lround(layout.XOf(n)));
        // The last number stays whole inside the picture.
        const int centredLeft = x - NUMBER_LABEL_WIDTH / 2;
        const int labelLeft = std::min(centredLeft, layout.width - NUMBER_LABEL_WIDTH - 2);
        // The last value tells whether the label kept its centred place or was pushed left by the
        // picture's edge.
        numbers.push_back({x, std::to_string(int64_t(n)), labelLeft, labelLeft == centredLeft});
    }
}

void RoundTripModel::SeriesShape(size_t address, const GraphLayout& layout, GraphSeriesShape& shape) const
{
    shape.points.clear();
    shape.segmentStarts.clear();
    shape.columns.clear();
    const std::vector<GraphBucket>& b = buckets.Buckets(address);
    const int32_t per = buckets.RequestsPerBucket();
    // Few points: a line through them. Dense: each bucket's span of replies as a solid
    // column, stretched to meet its neighbour's, which fills far fewer pixels one by one
    // than strokes would. A bucket with no reply breaks the line.
    shape.sparse = per == 1 && b.size() * 3 < size_t(layout.area.width);
    if (shape.sparse) {
        bool broken = true;
        for (size_t i = 0; i < b.size(); ++i) {
            if (b[i].minUs < 0) {
                broken = true;
                continue;
            }
            if (broken)
                shape.segmentStarts.push_back(shape.points.size());
            broken = false;
            // Bucket 0 holds request 1, hence i + 1.
            shape.points.push_back({layout.XOf(double(i) + 1), layout.YOf(b[i].minUs)});
        }
        return;
    }
    int previousTop = 0, previousBottom = -1;  // bottom < top: no neighbour to meet
    for (size_t i = 0; i < b.size(); ++i) {
        if (b[i].minUs < 0) {
            // Makes bottom less than top again, so the next column does not stretch across the
            // gap.
            previousBottom = previousTop - 1;
            continue;
        }
        const int left = int(layout.XOf(double(i) * per + 1));
        // Ends where the next bucket begins, but is at least one pixel wide so that no column
        // vanishes.
        const int right = std::max(left + 1, int(layout.XOf(double(i + 1) * per + 1)));
        const int ownTop = int(std::lround(layout.YOf(b[i].maxUs)));
        const int ownBottom = int(std::lround(layout.YOf(b[i].minUs)));
        int top = ownTop, bottom = ownBottom;
        if (previousBottom >= previousTop) {
            // Smaller y is higher up. If this span is rows 50 to 60 and the neighbour's 20 to 30,
            // the column becomes 30 to 60 and the two touch.
            top = std::min(top, previousBottom);
            bottom = std::max(bottom, previousTop);
        }
        shape.columns.push_back({left, top, right - left, bottom - top + 1});
        // The unstretched span is kept, or one column's stretch would carry on into the next.
        previousTop = ownTop;
        previousBottom = ownBottom;
    }
}

void RoundTripModel::MarkLines(size_t address, const GraphLayout& layout, std::vector<GraphMarkLine>& marks) const
{
    marks.clear();
    const std::vector<GraphBucket>& b = buckets.Buckets(address);
    const int32_t per = buckets.RequestsPerBucket();
    for (size_t i = 0; i < b.size(); ++i)
        if (b[i].marks != 0)
            marks.push_back({int(std::lround(layout.XOf(double(i) * per + 1 + (per - 1) / 2.0))), b[i].marks});
}

int RoundTripModel::MarkRowTop(size_t address)
{
    // Addresses beyond MAX_MARK_ROWS share the last row, matching the number of rows that Layout
    // makes room for.
    return PLOT_TOP + int(std::min<size_t>(address, MAX_MARK_ROWS - 1)) * MARK_ROW;
}

std::string RoundTripModel::Csv() const
{
    // An empty sample list yields just the header; the lines follow piece by piece, so the samples
    // are never all copied out of the log at once.
    std::string csv = GraphCsv(addresses, {});
    csv.reserve(csv.size() + samples.size() * 48);
    samples.ForEachPiece(
        [&](const std::vector<RoundTripSample>& piece) { AppendGraphCsvLines(csv, addresses, piece); });
    return csv;
}
