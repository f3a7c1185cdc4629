// The round-trip graph's model without a window: buckets, scales and ticks, the shapes and
// marks to draw, the figures as text and the CSV file's bytes.
#include "graph/GraphCsv.h"
#include "graph/RoundTripModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Samples are numbered from 1, and the time follows from the number: request 3 is at 3000 us. A
// sample without an answer keeps the default sender, TTL and round-trip time, even if the caller
// passes a time.
RoundTripSample Sample(int32_t address, int32_t number, RequestOutcome outcome, int64_t rttUs = 0)
{
    RoundTripSample s;
    s.addressIndex = address;
    s.number = number;
    s.outcome = outcome;
    s.timeUs = int64_t(number) * 1000;
    if (IsAnswer(outcome)) {
        s.rttUs = rttUs;
        s.ttl = 64;
        s.from = "198.18.0." + std::to_string(address + 1);
    }
    return s;
}

RoundTripSample Reply(int32_t address, int32_t number, int64_t rttUs)
{
    return Sample(address, number, OUTCOME_REPLY, rttUs);
}

// A model fed one update of a new run over `addresses`, for a picture `width` wide.
RoundTripModel Fed(int width, const std::vector<RoundTripSample>& samples,
                   std::vector<std::string> addresses = {"198.18.0.1"})
{
    RoundTripModel model;
    // Set before the update, so the buckets are built for this width from the start and not merged
    // into it afterwards.
    model.SetPictureWidth(width);
    SamplesUpdate update;
    update.restarted = true;
    update.addresses = std::move(addresses);
    update.samples = samples;
    // The first update brings a new address list, which Apply reports by returning true.
    EXPECT_TRUE(model.Apply(update));
    return model;
}

// A time of -1 in both fields means that no reply fell into the bucket, so 0 remains a valid time.
// Marks are independent of the times and can stand in a bucket without any.
GraphBucket Bucket(int64_t minUs, int64_t maxUs, uint8_t marks = 0)
{
    GraphBucket b;
    b.minUs = minUs;
    b.maxUs = maxUs;
    b.marks = marks;
    return b;
}
const GraphBucket EMPTY = Bucket(-1, -1);

// The picture's width for `columns` plot columns.
int WidthFor(int columns)
{
    // Adds the margins, so that the tests can speak in plot columns, the quantity the bucket size
    // depends on.
    return columns + PLOT_LEFT + PLOT_RIGHT;
}

TEST(RoundTripBuckets, TableOfCases)
{
    // The merging case step by step: five requests don't fit two columns at one a bucket, nor at
    // two, which needs three buckets, so the step becomes four. Requests 1 to 4 merge into 1000 to
    // 9000 us with the timeout mark, and request 5 is alone in the second bucket with 500. An
    // unreachable answer gives a failure mark, and its 700 us is left out of the times.
    const struct {
        const char* name;
        int columns;
        std::vector<RoundTripSample> samples;
        int32_t perBucket;
        std::vector<GraphBucket> buckets;
    } cases[] = {
        {"one request a column",
         10,
         {Reply(0, 1, 1000), Reply(0, 2, 3000)},
         1,
         {Bucket(1000, 1000), Bucket(3000, 3000)}},
        {"a gap stays an empty bucket",
         10,
         {Reply(0, 1, 1000), Reply(0, 3, 2000)},
         1,
         {Bucket(1000, 1000), EMPTY, Bucket(2000, 2000)}},
        {"timeouts and failures are marks, not times",
         10,
         {Sample(0, 1, OUTCOME_TIMEOUT), Sample(0, 2, OUTCOME_ERROR), Sample(0, 3, OUTCOME_UNREACHABLE, 700),
          Sample(0, 4, OUTCOME_NEEDS_FRAGMENT)},
         1,
         {Bucket(-1, -1, MARK_TIMEOUT), Bucket(-1, -1, MARK_FAILURE), Bucket(-1, -1, MARK_FAILURE),
          Bucket(-1, -1, MARK_FAILURE)}},
        {"five requests in two columns: four a bucket, min and max and marks merged",
         2,
         {Reply(0, 1, 4000), Reply(0, 2, 1000), Sample(0, 3, OUTCOME_TIMEOUT), Reply(0, 4, 9000), Reply(0, 5, 500)},
         4,
         {Bucket(1000, 9000, MARK_TIMEOUT), Bucket(500, 500)}},
        {"a timeout and an error in one bucket keep both marks",
         1,
         {Sample(0, 1, OUTCOME_TIMEOUT), Sample(0, 2, OUTCOME_ERROR)},
         2,
         {Bucket(-1, -1, MARK_TIMEOUT | MARK_FAILURE)}},
        {"ignored: stopped, numbered 0, no address; a negative time counts as 0",
         10,
         {Sample(0, 1, OUTCOME_CANCELLED), Reply(0, 0, 100), Reply(-1, 1, 100), Reply(0, 2, -5)},
         1,
         {EMPTY, Bucket(0, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundTripModel model = Fed(WidthFor(c.columns), c.samples);
        const RoundTripBuckets& b = model.Buckets();
        EXPECT_EQ(b.RequestsPerBucket(), c.perBucket);
        ASSERT_EQ(b.AddressCount(), 1u);
        // Compares times and marks of every bucket, and the number of buckets too, so an extra
        // empty one at the end would fail.
        EXPECT_EQ(b.Buckets(0), c.buckets);
        EXPECT_LE(int(b.Buckets(0).size()), c.columns);
    }
}

// Narrower merges what is there; wider again builds from every sample at the finer step,
// as if the samples had come at that width.
TEST(RoundTripBuckets, ResizingMergesAndRefinesExactly)
{
    // Odd numbers go to address 1 and even ones to address 0, so each series has gaps. Every 97th
    // request times out, ten in all, and the replies spread from 100 to 999 us, which gives merged
    // buckets differing minima and maxima.
    std::vector<RoundTripSample> samples;
    for (int32_t n = 1; n <= 1000; ++n)
        samples.push_back(n % 97 == 0 ? Sample(n % 2, n, OUTCOME_TIMEOUT) : Reply(n % 2, n, 100 + (n * 37) % 900));
    const std::vector<std::string> two{"198.18.0.1", "198.18.0.2"};
    RoundTripModel model = Fed(WidthFor(1200), samples, two);
    EXPECT_EQ(model.Buckets().RequestsPerBucket(), 1);
    // The widths first shrink to a single column and then grow. Shrinking can work from the
    // buckets already there, but growing can't: a merged bucket no longer knows which request had
    // which time, so the kept samples are needed.
    for (int columns : {300, 37, 1, 500, 1200}) {
        SCOPED_TRACE(columns);
        model.SetPictureWidth(WidthFor(columns));
        // The reference is a model that had this width from the beginning. Any trace of the
        // earlier widths would show as a difference.
        const RoundTripModel fresh = Fed(WidthFor(columns), samples, two);
        EXPECT_EQ(model.Buckets().RequestsPerBucket(), fresh.Buckets().RequestsPerBucket());
        for (size_t a = 0; a < 2; ++a) {
            EXPECT_EQ(model.Buckets().Buckets(a), fresh.Buckets().Buckets(a));
            EXPECT_LE(int(model.Buckets().Buckets(a).size()), columns);
        }
    }
}

TEST(RoundTripModel, ScalesAndTicks)
{
    // The step and top are in ms though the samples are in us. A highest time of 43210 us is 43.21
    // ms, which with steps of 10 gives a top of 50; 1234 requests with steps of 200 give 1400.
    // With no samples the axes still get a range, 0.001 ms and 10 requests, and the slow
    // unreachable answer in the last case leaves the top at 1.0.
    const struct {
        const char* name;
        std::vector<RoundTripSample> samples;
        double yStep, yTop;
        int32_t xLast;
        std::vector<std::string> times, numbers;
    } cases[] = {
        {"nothing yet",
         {},
         0.0002,
         0.001,
         10,
         {"0.0000 ms", "0.0002 ms", "0.0004 ms", "0.0006 ms", "0.0008 ms", "0.0010 ms"},
         {"2", "4", "6", "8", "10"}},
        {"4 ms at most",
         {Reply(0, 1, 1000), Reply(0, 5, 4000)},
         1,
         4,
         10,
         {"0 ms", "1 ms", "2 ms", "3 ms", "4 ms"},
         {"2", "4", "6", "8", "10"}},
        {"2.5 ms",
         {Reply(0, 1, 2500)},
         0.5,
         2.5,
         10,
         {"0.0 ms", "0.5 ms", "1.0 ms", "1.5 ms", "2.0 ms", "2.5 ms"},
         {"2", "4", "6", "8", "10"}},
        {"a round top above the highest, 1234 requests",
         {Reply(0, 1234, 43210)},
         10,
         50,
         1400,
         {"0 ms", "10 ms", "20 ms", "30 ms", "40 ms", "50 ms"},
         {"200", "400", "600", "800", "1000", "1200", "1400"}},
        {"timeouts do not raise the scale",
         {Reply(0, 1, 900), Sample(0, 2, OUTCOME_TIMEOUT), Sample(0, 3, OUTCOME_UNREACHABLE, 90000)},
         0.2,
         1.0,
         10,
         {"0.0 ms", "0.2 ms", "0.4 ms", "0.6 ms", "0.8 ms", "1.0 ms"},
         {"2", "4", "6", "8", "10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoundTripModel model = Fed(2000, c.samples);
        const GraphLayout layout = model.Layout(600, 300);
        EXPECT_DOUBLE_EQ(layout.yStep, c.yStep);
        EXPECT_DOUBLE_EQ(layout.yTop, c.yTop);
        EXPECT_EQ(layout.xLast, c.xLast);
        std::vector<GraphTick> times, numbers;
        // The labels show as many decimals as the step needs: a step of 0.5 gives "1.0 ms", a step
        // of 1 gives "1 ms".
        RoundTripModel::Ticks(layout, times, numbers);
        std::vector<std::string> timeLabels, numberLabels;
        for (const GraphTick& t : times)
            timeLabels.push_back(t.label);
        for (const GraphTick& t : numbers)
            numberLabels.push_back(t.label);
        EXPECT_EQ(timeLabels, c.times);
        EXPECT_EQ(numberLabels, c.numbers);
        // 0 ms on the plot's bottom line, the top time just above its first row; the last
        // request number on its right edge.
        EXPECT_EQ(times.front().position, layout.area.Bottom());
        EXPECT_EQ(times.back().position, layout.area.top - 1);
        EXPECT_EQ(numbers.back().position, layout.area.left + layout.area.width);
        // Number labels are centred on their line, but the last one is kept inside the picture.
        EXPECT_TRUE(numbers.front().centred);
        EXPECT_EQ(numbers.front().labelLeft, numbers.front().position - NUMBER_LABEL_WIDTH / 2);
        EXPECT_FALSE(numbers.back().centred);
        // The last label ends two pixels before the picture's right edge. Centred on its line, it
        // would be placed by the line's position, without regard to that edge.
        EXPECT_EQ(numbers.back().labelLeft + NUMBER_LABEL_WIDTH, layout.width - 2);
    }
}

TEST(RoundTripModel, LayoutLeavesARowOfMarksPerAddressUpToEight)
{
    for (const size_t addresses : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(12)}) {
        SCOPED_TRACE(addresses);
        const RoundTripModel model = Fed(700, {}, std::vector<std::string>(addresses, "198.18.0.1"));
        const GraphLayout layout = model.Layout(700, 400);
        // The rows of marks take their height from the plot, so they stop growing at
        // MAX_MARK_ROWS; otherwise a long address list would leave no room for the lines.
        const int rows = int(std::min<size_t>(addresses, MAX_MARK_ROWS));
        EXPECT_EQ(layout.area, (GraphRect{PLOT_LEFT, PLOT_TOP + rows * MARK_ROW, 700 - PLOT_LEFT - PLOT_RIGHT,
                                          400 - PLOT_TOP - rows * MARK_ROW - PLOT_BOTTOM}));
        // Without addresses the index below would wrap round, as size_t has no -1. For a list
        // longer than the limit, the last address is expected in the last row, not below it.
        if (addresses > 0) {
            EXPECT_EQ(RoundTripModel::MarkRowTop(addresses - 1), PLOT_TOP + (rows - 1) * MARK_ROW);
        }
    }
    // Too small a picture still has a plot of one pixel.
    const GraphLayout tiny = Fed(10, {}).Layout(10, 10);
    // The size is held at 1 where the margins would leave nothing or less.
    EXPECT_EQ(tiny.area.width, 1);
    EXPECT_EQ(tiny.area.height, 1);
}

TEST(RoundTripModel, FewRequestsAreALineBrokenWhereNoReplyCame)
{
    // Request 3 has no reply, so it adds no point but breaks the line. The five points are
    // requests 1, 2, 4, 5 and 6.
    const RoundTripModel model = Fed(600, {Reply(0, 1, 1000), Reply(0, 2, 2000), Sample(0, 3, OUTCOME_TIMEOUT),
                                           Reply(0, 4, 3000), Reply(0, 5, 4000), Reply(0, 6, 1000)});
    const GraphLayout layout = model.Layout(600, 300);
    GraphSeriesShape shape;
    model.SeriesShape(0, layout, shape);
    ASSERT_TRUE(shape.sparse);
    ASSERT_EQ(shape.points.size(), 5u);
    // Indexes into points, not request numbers: the first stretch is points 0 and 1, the second
    // starts at point 2, which is request 4.
    EXPECT_EQ(shape.segmentStarts, (std::vector<size_t>{0, 2}));
    EXPECT_DOUBLE_EQ(shape.points[0].x, layout.area.left);
    EXPECT_DOUBLE_EQ(shape.points[0].y, layout.YOf(1000));
    // Point 3 is request 5, since the timeout has no point of its own.
    EXPECT_DOUBLE_EQ(shape.points[3].x, layout.XOf(5));
    EXPECT_DOUBLE_EQ(shape.points[3].y, layout.YOf(4000));
    EXPECT_TRUE(shape.columns.empty());

    std::vector<GraphMarkLine> marks;
    model.MarkLines(0, layout, marks);
    ASSERT_EQ(marks.size(), 1u);
    // The timeout is placed by its request number on the same x scale as the line, so its mark
    // stands over the gap.
    EXPECT_EQ(marks[0].x, int(std::lround(layout.XOf(3))));
    EXPECT_EQ(marks[0].marks, MARK_TIMEOUT);
}

TEST(RoundTripModel, DenseRequestsAreColumnsThatMeetTheirNeighbours)
{
    // Ten columns, forty requests: four a bucket. The second bucket sits far above the
    // first; the fourth has no reply.
    std::vector<RoundTripSample> samples;
    // Bucket 0 holds requests 1 to 4, bucket 1 requests 5 to 8, and so on. Adding n to the time
    // makes each reply distinct, so the checks below can name the exact request an edge comes
    // from. Bucket 3, requests 13 to 16, has one error and three timeouts.
    for (int32_t n = 1; n <= 40; ++n) {
        const int32_t bucket = (n - 1) / 4;
        if (bucket == 3)
            samples.push_back(Sample(0, n, n == 14 ? OUTCOME_ERROR : OUTCOME_TIMEOUT));
        else
            samples.push_back(Reply(0, n, bucket == 1 ? 8000 + n : 1000 + n));
    }
    const RoundTripModel model = Fed(WidthFor(10), samples);
    ASSERT_EQ(model.Buckets().RequestsPerBucket(), 4);
    const GraphLayout layout = model.Layout(WidthFor(10), 200);
    GraphSeriesShape shape;
    model.SeriesShape(0, layout, shape);
    ASSERT_FALSE(shape.sparse);
    // Ten buckets but nine columns, as the one without replies gets none. From there on column
    // indexes are one behind bucket indexes.
    ASSERT_EQ(shape.columns.size(), 9u);
    const GraphRect& first = shape.columns[0];
    const GraphRect& second = shape.columns[1];
    const GraphRect& third = shape.columns[2];
    // y grows downwards, so the slowest reply is the top edge: requests 1 to 4 took 1001 to 1004
    // us, and 1004 is the top.
    EXPECT_EQ(first.top, int(std::lround(layout.YOf(1004))));
    EXPECT_EQ(first.Bottom(), int(std::lround(layout.YOf(1001))));
    // The high bucket reaches down to the first one's top, the next reaches up to its bottom.
    EXPECT_EQ(second.top, int(std::lround(layout.YOf(8008))));
    // On its own the bucket would end at 8005 us. It is stretched down to the first column's top,
    // so the curve has no hole between them.
    EXPECT_EQ(second.Bottom(), first.top);
    // Reaches up to the second bucket's own lowest time, 8005 us, and not to the bottom that was
    // stretched for the first column.
    EXPECT_EQ(third.top, int(std::lround(layout.YOf(8005))));
    // After the bucket without a reply nothing reaches back.
    const GraphRect& fifth = shape.columns[3];
    EXPECT_EQ(fifth.top, int(std::lround(layout.YOf(1020))));
    EXPECT_EQ(fifth.Bottom(), int(std::lround(layout.YOf(1017))));
    // Neighbours may share one pixel from rounding, but no more.
    for (size_t i = 1; i < shape.columns.size(); ++i)
        EXPECT_LE(shape.columns[i - 1].left + shape.columns[i - 1].width, shape.columns[i].left + 1);

    std::vector<GraphMarkLine> marks;
    model.MarkLines(0, layout, marks);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].marks, MARK_TIMEOUT | MARK_FAILURE);
    // The mark stands in the middle of its bucket: bucket 3 begins at request 3 * 4 + 1 = 13, and
    // half the way to request 16 is 1.5 more, so 14.5.
    EXPECT_EQ(marks[0].x, int(std::lround(layout.XOf(3 * 4 + 1 + 1.5))));
}

TEST(RoundTripModel, FiguresAsText)
{
    // The figures are filled in by hand, so this test covers the formatting alone and not how they
    // are computed.
    AddressFigures some;
    some.sent = 5;
    some.received = 4;
    some.lost = 1;
    some.lossPercent = 20;
    some.minUs = 1000;
    some.maxUs = 4000;
    some.averageUs = 2500;
    some.mdevUs = 1118.034;
    some.p95Us = 4000;
    // Three requests sent and none received: the loss can be stated as 100.0, but there are no
    // times, so those columns are dashes and not zeros.
    AddressFigures lost;
    lost.sent = 3;
    lost.lost = 3;
    lost.lossPercent = 100;
    AddressFigures fine;
    fine.sent = 3;
    fine.received = 3;
    // The two ends of the format: 1 us is the smallest time that three decimals of a ms can show,
    // and a time of over two minutes is still written in ms, without separators.
    fine.minUs = 1;
    fine.maxUs = 123456789;
    fine.averageUs = 41152.2965;
    fine.mdevUs = 0;
    fine.p95Us = 123456789;
    const struct {
        const char* name;
        AddressFigures figures;
        std::vector<std::string> row;
    } cases[] = {
        {"none yet", AddressFigures(), {"a", "0", "0", "-", "-", "-", "-", "-", "-"}},
        {"some", some, {"a", "5", "4", "20.0", "1.000", "2.500", "4.000", "1.118", "4.000"}},
        {"all lost", lost, {"a", "3", "0", "100.0", "-", "-", "-", "-", "-"}},
        {"microseconds", fine, {"a", "3", "3", "0.0", "0.001", "41.152", "123456.789", "0.000", "123456.789"}},
    };
    // Every number is rounded to its column's decimals: an average of 41152.2965 us becomes
    // 41.152, a deviation of 1118.034 us becomes 1.118. A deviation of 0 is a real value and shows
    // as 0.000, not as a dash.
    for (const auto& c : cases)
        EXPECT_EQ(FigureTexts("a", c.figures), c.row) << c.name;
    EXPECT_EQ(std::string(FIGURE_HEADERS[COL_JITTER]), "Jitter ms");

    // A row for an address the figures have not reached yet.
    RoundTripModel model = Fed(600, {}, {"198.18.0.1"});
    // The update had an address but no figures. The row must still have all nine cells, the same
    // as for an address with nothing sent.
    EXPECT_EQ(model.FigureRow(0), (std::vector<std::string>{"198.18.0.1", "0", "0", "-", "-", "-", "-", "-", "-"}));
}

TEST(RoundTripModel, UpdatesAddAndANewRunStartsAfresh)
{
    RoundTripModel model;
    model.SetPictureWidth(600);
    SamplesUpdate update;
    update.restarted = true;
    update.addresses = {"198.18.0.1"};
    update.samples = {Reply(0, 1, 1000)};
    EXPECT_TRUE(model.Apply(update));
    // The same update object is used again with its address list unchanged, so just the samples
    // differ. Apply returns whether the addresses changed, which tells the caller if the legend
    // must be rebuilt.
    update.restarted = false;
    update.samples = {Reply(0, 2, 2000)};
    EXPECT_FALSE(model.Apply(update)) << "the same addresses: the legend stays";
    // An address added without restarted belongs to the same run, so the two earlier samples stay
    // and the count below is three.
    update.addresses = {"198.18.0.1", "198.18.0.2"};
    update.samples = {Reply(1, 1, 3000)};
    EXPECT_TRUE(model.Apply(update)) << "a new address";
    EXPECT_EQ(model.Samples().size(), 3u);
    EXPECT_EQ(model.Buckets().HighestUs(), 3000);
    EXPECT_FALSE(model.Empty());

    // With restarted set, the samples, the last request number and the highest time must all go. A
    // highest time left at 3000 would keep the old run's scale.
    update.restarted = true;
    update.addresses = {"198.18.0.7"};
    update.samples.clear();
    EXPECT_TRUE(model.Apply(update));
    EXPECT_TRUE(model.Samples().empty());
    EXPECT_EQ(model.Buckets().AddressCount(), 1u);
    EXPECT_EQ(model.Buckets().LastNumber(), 0);
    EXPECT_EQ(model.Buckets().HighestUs(), 0);
    // True although the run has an address: it depends on samples.
    EXPECT_TRUE(model.Empty());
}

TEST(RoundTripModel, ColoursApartFromTheMarksAndEachOther)
{
    EXPECT_EQ(GraphColourOf(0), (GraphColour{31, 119, 180}));
    EXPECT_EQ(GraphColourOf(7), (GraphColour{127, 127, 127}));
    // Goes well past the first eight colours. An address is compared with the one before it, not
    // with all the others, so the test doesn't promise that far apart addresses differ.
    for (size_t a = 0; a < 64; ++a) {
        EXPECT_NE(GraphColourOf(a), TIMEOUT_COLOUR);
        EXPECT_NE(GraphColourOf(a), FAILURE_COLOUR);
        // Index 0 has no predecessor, and a - 1 would wrap round.
        if (a > 0) {
            EXPECT_NE(GraphColourOf(a), GraphColourOf(a - 1)) << a;
        }
    }
}

TEST(GraphCsv, ExactBytesWithQuoting)
{
    const std::vector<std::string> addresses{"198.18.0.1", "odd,\"name\"\r\nline"};
    // Sender, TTL and time are then set by hand: the sender has quotes in it, so quoting is tested
    // in that column as well as in the address.
    RoundTripSample expired = Sample(1, 1, OUTCOME_TTL_EXPIRED, 870);
    expired.from = "router \"1\"";
    expired.ttl = 254;
    expired.timeUs = 2500123;
    RoundTripSample failed = Sample(1, 2, OUTCOME_ERROR);
    failed.timeUs = 2600000;
    RoundTripSample reply = Reply(0, 1, 1234);
    reply.timeUs = 0;
    // Index 5 in a table of two. The row is still written, with an empty address and the sender
    // that Sample derived, 198.18.0.6.
    RoundTripSample unknown = Reply(5, 3, 1);  // an address the table does not hold
    // The rows are expected in this order, which is not sorted by address or by time.
    const std::vector<RoundTripSample> samples{reply, Sample(0, 2, OUTCOME_TIMEOUT), expired, failed, unknown};
    // A quoted field doubles its quotes and keeps its line break as it is, so one record can span
    // two lines of text. Rows end in CR LF, the last one too.
    const std::string want = "time_us,address,request,outcome,from,ttl,rtt_us\r\n"
                             "0,198.18.0.1,1,reply,198.18.0.1,64,1234\r\n"
                             "2000,198.18.0.1,2,timeout,,,\r\n"
                             "2500123,\"odd,\"\"name\"\"\r\nline\",1,ttl_expired,\"router \"\"1\"\"\",254,870\r\n"
                             "2600000,\"odd,\"\"name\"\"\r\nline\",2,error,,,\r\n"
                             "3000,,3,reply,198.18.0.6,64,1\r\n";
    EXPECT_EQ(GraphCsv(addresses, samples), want);
    // The model must give the same bytes, so it has to keep the sample with the unknown address
    // even though there is no series to draw it in.
    EXPECT_EQ(Fed(600, samples, addresses).Csv(), want);
    // With no samples the header line is still written, so the file names its columns.
    EXPECT_EQ(GraphCsv({}, {}), "time_us,address,request,outcome,from,ttl,rtt_us\r\n");
}

TEST(GraphCsv, FieldQuoting)
{
    // A comma, a quote, a CR or an LF makes a field quoted, each on its own; the colons of an IPv6
    // address don't. A single quote character becomes four: two for the doubled quote and two
    // around it.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"198.18.0.1", "198.18.0.1"},
        {"2001:db8::1", "2001:db8::1"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"cr\r", "\"cr\r\""},
        {"lf\n", "\"lf\n\""},
        {"\"", "\"\"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GraphCsvField(c.first), c.second) << c.first;
}

}  // namespace
