// The round-trip graph window, headless: what it shows for two addresses, its saves, a new
// run and a long one.
#include "engine/EchoProbe.h"
#include "graph/GraphCsv.h"
#include "platform/qt/RoundTripGraph.h"
#include "tests/support/RunEventMaker.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Runs the event loop in slices of at most 10 ms until the condition holds or the time is up.
// Without this, timers and queued notices of the window would not be served, as the test itself
// occupies the GUI thread.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more, so a condition that became true in the last slice still counts as success.
    return done();
}

RequestEvent Request(int32_t index, const std::string& address, int32_t number, RequestOutcome outcome,
                     int64_t rttUs = 0)
{
    // Event numbers start at 0 while the samples made from them start at 1: number 2 here is
    // request 3 in the CSV file.
    RequestEvent e;
    e.addressIndex = index;
    e.address = address;
    e.number = number;
    e.bytes = 32;
    e.outcome = outcome;
    // A timeout or a send error keeps the default sender, TTL and time. The CSV test relies on
    // this for its empty fields.
    if (IsAnswer(outcome)) {
        e.from = address;
        e.ttl = 64;
        e.rttUs = rttUs;
        e.rttMs = int32_t(rttUs / 1000);
    }
    // Gives every request of these tests a predictable time: address 1, number 2 is sent at
    // 10000000 + 1000000 = 11000000 us, the value looked for in the saved CSV.
    e.sentUs = int64_t(index) * 10000000 + int64_t(number) * 500000;
    return e;
}

const std::string A = "198.18.0.1";
const std::string B = "198.18.0.2";

// Address A: four replies and a timeout; B: a reply, a send error and an unreachable answer.
void FeedTwoAddresses(RunSamples& store)
{
    // The addresses must come before the requests, since this call begins the run that the
    // requests' indexes refer to.
    store.Resolved(ResolvedOf({A, B}));
    store.RequestDone(Request(0, A, 0, OUTCOME_REPLY, 1000));
    store.RequestDone(Request(0, A, 1, OUTCOME_REPLY, 2000));
    store.RequestDone(Request(0, A, 2, OUTCOME_TIMEOUT));
    store.RequestDone(Request(0, A, 3, OUTCOME_REPLY, 3000));
    store.RequestDone(Request(0, A, 4, OUTCOME_REPLY, 4000));
    store.RequestDone(Request(1, B, 0, OUTCOME_REPLY, 500));
    store.RequestDone(Request(1, B, 1, OUTCOME_ERROR));
    store.RequestDone(Request(1, B, 2, OUTCOME_UNREACHABLE, 700));
}

QStringList Row(QTableWidget* table, int row)
{
    QStringList texts;
    // A cell without an item reads as "(none)", so it can't be mistaken for a cell holding empty
    // text.
    for (int c = 0; c < table->columnCount(); ++c)
        texts << (table->item(row, c) ? table->item(row, c)->text() : QStringLiteral("(none)"));
    return texts;
}

// Pixels of rows [top, bottom) that are close to `colour`.
int PixelsNear(const QImage& image, const QColor& colour, int top, int bottom)
{
    // A pixel counts when its red, green and blue are each less than 30 away from the wanted
    // colour, which leaves room for edges blended with the background. The row limit is cut to the
    // image height, so callers may pass a larger one.
    int count = 0;
    for (int y = top; y < std::min(bottom, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 30 && std::abs(c.green() - colour.green()) < 30 &&
                std::abs(c.blue() - colour.blue()) < 30)
                ++count;
        }
    return count;
}

TEST(RoundTripGraphWindow, LegendFiguresAndMarksForTwoAddresses)
{
    // The store is declared before the window that is built on it, so it is destroyed after it.
    RunSamples store;
    RoundTripGraph graph(store);
    EXPECT_EQ(graph.windowTitle(), "Nelvar round-trip graph");
    graph.show();
    FeedTwoAddresses(store);
    // The notice and the frame timer bring the samples without being asked.
    ASSERT_TRUE(WaitUntil([&] { return graph.SampleCount() == 8; }));

    EXPECT_EQ(graph.LegendTexts(), (QStringList{"198.18.0.1", "198.18.0.2"}));
    EXPECT_EQ(graph.LegendColour(0), RoundTripPlot::ColourOf(0));
    EXPECT_EQ(graph.LegendColour(1), RoundTripPlot::ColourOf(1));
    EXPECT_NE(RoundTripPlot::ColourOf(0), RoundTripPlot::ColourOf(1));

    QTableWidget* table = graph.FiguresTable();
    // A sent 5 and got 4, so 1 of 5 is lost, 20.0 %. The average of 1, 2, 3 and 4 ms is 2.5, and
    // the jitter is their standard deviation, the root of 1.25, or 1.118.
    ASSERT_EQ(table->rowCount(), 2);
    // Address, sent, received, loss %, min, avg, max, jitter, p95 (ms).
    EXPECT_EQ(Row(table, 0),
              (QStringList{"198.18.0.1", "5", "4", "20.0", "1.000", "2.500", "4.000", "1.118", "4.000"}));
    // B made three requests but shows 2 sent, because the send error doesn't count as sent. The
    // unreachable answer counts as received and its 0.7 ms enters the times: the average of 0.5
    // and 0.7 is 0.6, the deviation 0.1.
    EXPECT_EQ(Row(table, 1), (QStringList{"198.18.0.2", "2", "2", "0.0", "0.500", "0.600", "0.700", "0.100", "0.700"}));

    // A's timeout is a red mark, B's error and unreachable answer orange ones; the lines are drawn.
    QImage frame(600, 300, QImage::Format_RGB32);
    // Drawn into an image of a fixed size, so the result doesn't depend on the window's layout.
    // Marks are looked for in the top 24 rows and lines below them, which keeps the two from being
    // counted for each other.
    graph.Plot()->Draw(frame);
    EXPECT_GT(PixelsNear(frame, QColor(220, 0, 0), 0, 24), 0) << "timeout mark";
    EXPECT_GT(PixelsNear(frame, QColor(255, 140, 0), 0, 24), 0) << "failure mark";
    EXPECT_GT(PixelsNear(frame, RoundTripPlot::ColourOf(0), 24, frame.height()), 60) << "A's line";
    EXPECT_GT(PixelsNear(frame, RoundTripPlot::ColourOf(1), 24, frame.height()), 10) << "B's reply";

    // More requests while it is open come in the next frame, painted.
    const int paintedBefore = graph.Plot()->FramesPainted();
    // The event is recorded on another thread, as in a real run, and the join makes sure it is in
    // the store before the wait starts. The window still has to learn of it through its own event
    // loop.
    std::thread worker([&store] { store.RequestDone(Request(1, B, 3, OUTCOME_REPLY, 900)); });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return graph.SampleCount() == 9; }));
    EXPECT_EQ(Row(table, 1)[2], "3");
    // Waited for separately, because the new sample can be counted before the frame that shows it
    // is painted.
    EXPECT_TRUE(WaitUntil([&] { return graph.Plot()->FramesPainted() > paintedBefore; }));
}

TEST(RoundTripGraphWindow, SavesPngAndCsvThroughTheButtons)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RunSamples store;
    RoundTripGraph graph(store);
    graph.show();
    FeedTwoAddresses(store);
    // Takes the samples in at once, so the saves below don't depend on the frame timer.
    graph.Refresh();

    QString chosen;
    QStringList errors;
    RoundTripGraph::Desktop desktop;
    // Stands in for the file dialog. It captures chosen by reference, so every step below picks
    // its target by assigning that variable before the click, and an empty value plays the
    // cancelled dialog.
    desktop.chooseFile = [&](QWidget*, const QString&, const QString& proposed, const QString&) {
        EXPECT_TRUE(proposed.startsWith("Nelvar round-trip graph ")) << proposed.toStdString();
        return chosen;
    };
    desktop.showError = [&](QWidget*, const QString& text) { errors << text; };
    graph.SetDesktop(desktop);

    chosen = folder.filePath("graph.png");
    graph.findChild<QPushButton*>("savePng")->click();
    const QImage saved(chosen, "PNG");
    ASSERT_FALSE(saved.isNull());
    // The picture is of the whole window, with legend and table, not of the plot alone.
    EXPECT_EQ(saved.size(), graph.grab().size());

    chosen = folder.filePath("samples.csv");
    graph.findChild<QPushButton*>("saveCsv")->click();
    QFile csv(chosen);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    // The button must write the same bytes as GraphCsv gives for the store, with no line ending or
    // encoding changed on the way to the disk.
    EXPECT_EQ(text.toStdString(), GraphCsv(store.Addresses(), store.Samples()));
    EXPECT_TRUE(text.startsWith("time_us,address,request,outcome,from,ttl,rtt_us\r\n"));
    // Request 3 of A has event number 2, hence 2 * 500000 = 1000000 us. The timeout leaves sender,
    // TTL and time empty.
    EXPECT_TRUE(text.contains("1000000,198.18.0.1,3,timeout,,,\r\n"));
    EXPECT_TRUE(text.contains("11000000,198.18.0.2,3,unreachable,198.18.0.2,64,700\r\n"));
    EXPECT_TRUE(errors.isEmpty());

    // Cancelled: nothing written, nothing said.
    chosen.clear();
    graph.findChild<QPushButton*>("saveCsv")->click();
    EXPECT_TRUE(errors.isEmpty());

    // A folder that is not there: a message with the path and the reason, no file.
    for (const char* button : {"savePng", "saveCsv"}) {
        // Emptied for each button, so that the count of one below belongs to this click.
        errors.clear();
        chosen = folder.filePath("missing/out.file");
        graph.findChild<QPushButton*>(button)->click();
        ASSERT_EQ(errors.size(), 1) << button;
        EXPECT_TRUE(errors[0].contains(chosen)) << errors[0].toStdString();
        // The reason's wording comes from elsewhere and can vary, so the test asks just for more
        // than 40 characters beyond the path.
        EXPECT_GT(errors[0].size(), chosen.size() + 40) << "a reason is given: " << errors[0].toStdString();
        EXPECT_FALSE(QFile::exists(chosen));
    }

    // A failed write leaves an existing file as it was.
    const QString kept = folder.filePath("samples.csv");
    // The folder loses its write permission, not the file. Opening samples.csv in place would
    // still succeed, so the error expected below needs a save that first creates another file in
    // the folder.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner);
    if (!QFile(folder.filePath("probe")).open(QIODevice::WriteOnly)) {  // root writes anyway
        errors.clear();
        chosen = kept;
        graph.findChild<QPushButton*>("saveCsv")->click();
        EXPECT_EQ(errors.size(), 1);
        QFile again(kept);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), text);
    }
    // Write permission has to come back, or the temporary folder could not delete its contents at
    // the end.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(RoundTripGraphWindow, ANewRunClearsIt)
{
    RunSamples store;
    RoundTripGraph graph(store);
    graph.show();
    FeedTwoAddresses(store);
    graph.Refresh();
    ASSERT_EQ(graph.SampleCount(), 8u);

    // A second Resolved starts a new run in the same store. The legend is what is waited for, and
    // the checks after it show that samples, scale and figures were replaced along with it.
    store.Resolved(ResolvedOf({"198.18.0.7"}));
    ASSERT_TRUE(WaitUntil([&] { return graph.LegendTexts() == QStringList{"198.18.0.7"}; }));
    EXPECT_EQ(graph.SampleCount(), 0u);
    EXPECT_EQ(graph.Plot()->LastNumber(), 0);
    ASSERT_EQ(graph.FiguresTable()->rowCount(), 1);
    // With nothing sent there is no loss to compute either, so loss and times are dashes while the
    // two counts are 0.
    EXPECT_EQ(Row(graph.FiguresTable(), 0), (QStringList{"198.18.0.7", "0", "0", "-", "-", "-", "-", "-", "-"}));

    store.RequestDone(Request(0, "198.18.0.7", 0, OUTCOME_REPLY, 1234));
    ASSERT_TRUE(WaitUntil([&] { return graph.SampleCount() == 1; }));
    // Column 4 is the minimum: 1234 us shown in ms with three decimals.
    EXPECT_EQ(Row(graph.FiguresTable(), 0)[4], "1.234");

    // A host that does not resolve empties it too.
    store.BadHost(BadHostOf("nowhere.invalid"));
    ASSERT_TRUE(WaitUntil([&] { return graph.LegendTexts().isEmpty(); }));
    EXPECT_EQ(graph.FiguresTable()->rowCount(), 0);
}

// The model's colours are the ones Qt made of the same hues before the model moved out of
// the widget: the Windows edition draws the same lines.
TEST(RoundTripGraphWindow, ModelColoursAreQtsColours)
{
    for (size_t a = 0; a < 1000; ++a) {
        // The first eight colours are compared with the plot's own. From index 8 on the expected
        // hue is worked out here, moving 137 degrees an address: index 8 gives 1096 % 360 = 16.
        const QColor want = a < 8 ? RoundTripPlot::ColourOf(a) : QColor::fromHsv(int((a * 137) % 360), 200, 190);
        const GraphColour got = GraphColourOf(a);
        ASSERT_EQ(QColor(got.red, got.green, got.blue).rgb(), want.rgb()) << a;
    }
}

// The menu's window: beside the main window, kept when closed, gone with its owner.
TEST(RoundTripGraphWindow, OpensBesideItsOwnerAndGoesWithIt)
{
    RunSamples store;
    // On the heap because the test deletes it midway, to see the graph window go with it.
    auto* owner = new QWidget();
    owner->setGeometry(100, 100, 400, 300);
    owner->show();
    // The QPointer turns null when the window is destroyed, which lets the test tell a hidden
    // window from a deleted one.
    QPointer<RoundTripGraph> graph = new RoundTripGraph(store, owner);
    EXPECT_TRUE(graph->isWindow());
    FeedTwoAddresses(store);
    graph->Open();
    EXPECT_TRUE(graph->isVisible());
    // No events are processed between Open and this line, so Open itself must have taken the
    // samples in.
    EXPECT_EQ(graph->SampleCount(), 8u) << "opened during a run, it shows the run so far";
    EXPECT_GE(graph->geometry().left(), owner->frameGeometry().right());
    graph->close();
    ASSERT_FALSE(graph.isNull()) << "closing only hides it";
    // The run changes while the window is hidden. Opening it again has to show the new address,
    // not what it held when closed.
    store.Resolved(ResolvedOf({"198.18.0.3"}));
    graph->Open();
    EXPECT_TRUE(graph->isVisible());
    EXPECT_EQ(graph->LegendTexts(), QStringList{"198.18.0.3"});
    delete owner;
    EXPECT_TRUE(graph.isNull());
    // The store outlives the window. A notice still bound to the deleted window would be delivered
    // by this call or by the event processing after it.
    store.RequestDone(Request(0, "198.18.0.3", 0, OUTCOME_REPLY, 10));  // no window to tell any more
    QApplication::processEvents();
}

// 100,000 requests: all kept, the buckets never more than the plot's columns, and the
// window still resizes and paints (not timed here; the benchmark times it).
TEST(RoundTripGraphWindow, HundredThousandRequests)
{
    constexpr int32_t PER_ADDRESS = 50000;
    RunSamples store;
    RoundTripGraph graph(store);
    graph.resize(900, 600);
    graph.show();
    // Sent before the worker starts, so that every request falls into this run.
    store.Resolved(ResolvedOf({A, B}));
    std::thread worker([&store] {
        // Sends all of address 0, then all of address 1. In every thousand requests, one times out
        // and one fails to send, which makes 50 of each per address.
        for (int32_t a = 0; a < 2; ++a)
            for (int32_t i = 0; i < PER_ADDRESS; ++i)
                store.RequestDone(i % 1000 == 7   ? Request(a, a ? B : A, i, OUTCOME_TIMEOUT)
                                  : i % 1000 == 8 ? Request(a, a ? B : A, i, OUTCOME_ERROR)
                                                  : Request(a, a ? B : A, i, OUTCOME_REPLY, 1000 + (i % 97) * 10));
    });
    // The window keeps serving events while the run goes.
    while (graph.SampleCount() < 2 * size_t(PER_ADDRESS))
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    graph.Refresh();
    EXPECT_EQ(graph.SampleCount(), 2 * size_t(PER_ADDRESS));
    EXPECT_EQ(graph.Plot()->LastNumber(), PER_ADDRESS);
    // Division rounded up, giving the number of buckets the longest series needs. With 64 requests
    // a bucket, for instance, 50000 requests would need 49999 / 64 + 1 = 782.
    auto columnsUsed = [&] { return (graph.Plot()->LastNumber() - 1) / graph.Plot()->RequestsPerBucket() + 1; };
    EXPECT_LE(columnsUsed(), graph.Plot()->width());
    EXPECT_GT(graph.Plot()->RequestsPerBucket(), 1);
    // The 50 send errors are not counted as sent, which leaves 49950. The timeouts are.
    EXPECT_EQ(Row(graph.FiguresTable(), 0)[1], QString::number(PER_ADDRESS - PER_ADDRESS / 1000));
    // Received leaves out both the 50 timeouts and the 50 errors: 49900.
    EXPECT_EQ(Row(graph.FiguresTable(), 1)[2], QString::number(PER_ADDRESS - 2 * PER_ADDRESS / 1000));

    for (const QSize size : {QSize(400, 300), QSize(1600, 700)}) {
        graph.resize(size);
        ASSERT_TRUE(WaitUntil([&] { return graph.Plot()->width() > 0 && graph.isVisible(); }));
        // Delivers layout and resize events still pending, so that the plot's width and its
        // buckets belong to the new size.
        QApplication::processEvents();
        EXPECT_LE(columnsUsed(), graph.Plot()->width()) << size.width();
        // The lower bound catches a coarse step kept from the narrow size, which would still pass
        // the upper bound.
        EXPECT_GT(columnsUsed(), graph.Plot()->width() / 4) << "fine again after widening";
        QImage frame(graph.Plot()->size(), QImage::Format_RGB32);
        graph.Plot()->Draw(frame);
        EXPECT_FALSE(frame.isNull());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, whose constructor picks the platform plugin. A platform
    // set by the caller is kept; unset or empty means offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // Widgets can't be created without it, so it exists before the first test and lasts until the
    // last has run.
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
