// The main dialog driven through its widgets, headless: start values, keyboard, the
// range checks, the output box, and the run control on a scripted network.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "app/AboutDialogTemplate.h"
#include "app/CAboutDlg.h"
#include "platform/qt/QtDialogHost.h"
#include "platform/qt/RoundTripGraph.h"
#include "dialog/CNelvarDlg.h"
#include "dialog/MainDialogTemplate.h"
#include "engine/StopSignal.h"
#include "platform/qt/Controls.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "tests/dialog/GuiTestSupport.h"
#include "tests/support/FakeEngineIo.h"

namespace {

// A literal address, which SetUp gives a scripted peer, so a run on it gets replies.
constexpr const char* TARGET = "198.18.0.1";

QString Text(CNelvarDlg& dialog, int id)
{
    return ToQString(dialog.GetDlgItemText(id));
}

int Count(const QString& haystack, const QString& needle)
{
    return haystack.count(needle);
}

// Every test here gets a fresh dialog wired to a scripted network, shown and active before the
// test body starts. Tests act through widgets or the dialog's own control calls, then poll with
// WaitUntil, since a run works on its own thread and its effects arrive as events are served.
class NelvarDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Real time: one virtual millisecond takes one real millisecond.
        network.pace = 1.0;
        network.AddPeer(TARGET, FakePeer{5});
        // Set before any run is started, so that the worker sends its requests to the scripted
        // network and not to the real one.
        dialog.threadContext.io = &network;
        dialog.Create();
        // Several tests read QApplication::focusWidget(), which is null while no window of the
        // application is active.
        QApplication::setActiveWindow(&QtHostOf(dialog));
        // A fatal failure here makes gtest skip the test body, so no test goes on with a window
        // that never appeared.
        ASSERT_TRUE(WaitUntil([&] { return QtHostOf(dialog).isVisible() && QtHostOf(dialog).isActiveWindow(); }));
    }

    // Works both for tests that leave the window open and for those that closed it themselves. The
    // worker must be gone before the fixture is destroyed, because it uses the network that the
    // fixture owns.
    void TearDown() override
    {
        if (QtHostOf(dialog).isVisible()) {
            // Closing asks for "Bye!" to be dismissed; without an answerer the close would wait on
            // that box.
            BoxAnswerer answer;
            QtHostOf(dialog).close();
            EXPECT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }));
        }
        // The window may go before a stopped worker has ended; it ends by itself.
        EXPECT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
    }

    QWidget* Item(int id) { return QtWidget(dialog, id); }
    // Null when the control is not a single-line edit, so use it only with the ids of such boxes.
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(Item(id)); }

    // The keys are added to what the box already holds, so a test that starts a second run this
    // way empties the box first. Return is sent to the host box itself and relies on the dialog to
    // turn it into a press of the Ping button.
    void TypeHostAndPressEnter(const char* host)
    {
        Item(IDC_HOST)->setFocus();
        QTest::keyClicks(Item(IDC_HOST), QString::fromLatin1(host));
        QTest::keyClick(Item(IDC_HOST), Qt::Key_Return);
    }

    // Three signs of a run have to agree: the button's caption, the inputs being locked, and the
    // running flag. Checking them together catches a change of state that updates only some of
    // them.
    void ExpectRunningState(bool runningNow)
    {
        EXPECT_EQ(Text(dialog, IDC_PING), runningNow ? u"Stop" : u"Ping");
        for (int input : RUN_INPUTS)
            EXPECT_EQ(Item(input)->isEnabled(), !runningNow) << "input " << input;
        EXPECT_EQ(dialog.running.load(), runningNow ? 1 : 0);
    }

    // Declared before the dialog and therefore destroyed after it: the dialog holds a pointer to
    // this network.
    FakeEngineIo network;
    CNelvarDlg dialog;
};

// Checks the freshly created dialog before anything is typed: texts from the template, texts
// written at start-up, the idle state, the first focus and the tool tips.
TEST_F(NelvarDlgTest, OpensWithStartValuesProductTextsAndToolTips)
{
    EXPECT_EQ(QtHostOf(dialog).windowTitle(), u"Nelvar (The Easiest GUI ping tool)");
    const struct {
        int id;
        QString text;
    } starts[] = {
        {IDC_TTL, "128"},
        {IDC_BYTES, "32"},
        {IDC_COUNT, "4"},
        {IDC_TIMEOUT, "5000"},
        {IDC_INTERVAL, "500"},
        {IDC_HOST, ""},
        {IDC_OUTPUT, ""},
        {IDC_FAST_IP, ""},
        {IDC_VERSION, "2.0"},
        {IDC_POWERBY, QString::fromUtf8(MakerSiteHost)},
        {IDC_PARTNER, QString::fromUtf8(PartnerSiteHost)},
        {IDC_PING, "Ping"},
    };
    for (const auto& start : starts)
        EXPECT_EQ(Text(dialog, start.id), start.text) << "control " << start.id;
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_DF), BST_UNCHECKED);
    ExpectRunningState(false);
    // Asks the window and not the application, so it names the box that would take the keys in
    // this window.
    EXPECT_EQ(QtHostOf(dialog).focusWidget(), Item(IDC_HOST));

    const struct {
        int id;
        const char* tip;
    } tips[] = {
        {IDC_TIMEOUT, "Time to wait for a response, in milliseconds."},
        {IDC_PING, "To start or stop ping"},
        {IDC_TTL, "Set the IP Time to Live"},
        {IDC_BYTES, "Specifies the number of data bytes to be sent"},
        {IDC_INTERVAL, "Wait interval milliseconds between sending each packet"},
        {IDC_COUNT, "Stop after sending count ECHO_REQUEST packets"},
        {IDC_DF, "Don't Fragment"},
    };
    // Counting the tips first makes an extra tip on some other control fail too; the loop below
    // would look only at the listed ones.
    int withTips = 0;
    for (QWidget* child : QtHostOf(dialog).findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        withTips += child->toolTip().isEmpty() ? 0 : 1;
    EXPECT_EQ(withTips, int(std::size(tips)));
    for (const auto& tip : tips)
        EXPECT_EQ(Item(tip.id)->toolTip(), QString::fromUtf8(tip.tip));
}

// Walks the template and looks for the child widget that stands for each entry, then measures
// whether its text fits. Positions are compared after mapping dialog units to pixels, so the test
// holds for whatever font the dialog gets.
TEST_F(NelvarDlgTest, ControlsSitAtTheirTemplatePlacesAndNoTextIsClipped)
{
    const DialogTemplate& layout = MAIN_DIALOG_TEMPLATE;
    const auto children = QtHostOf(dialog).findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(layout.controlCount, 34u);
    int placed = 0;
    // Labels may be wider than their template size, so these rectangles are gathered first and
    // each label is tested against them. Group boxes are left out because they surround other
    // controls.
    std::vector<QRect> boxes;  // every control but labels and group boxes
    for (QWidget* child : children)
        if (!qobject_cast<QLabel*>(child) && !qobject_cast<QGroupBox*>(child))
            boxes.push_back(child->geometry());
    for (size_t i = 0; i < layout.controlCount; ++i) {
        const ControlTemplate& control = layout.controls[i];
        const QRect expected = QtHostOf(dialog).MapDialogRect(control.x, control.y, control.cx, control.cy);
        const QString text = QString::fromUtf8(control.text);
        for (QWidget* child : children) {
            // Id and position have to match together, so a child with the right id in the wrong
            // place does not count as placed.
            if (child->property("controlId").toInt() != control.id || child->pos() != expected.topLeft())
                continue;
            // A label must keep its height and may only be wider than planned; any other control
            // must match its rectangle exactly.
            const bool label = qobject_cast<QLabel*>(child) != nullptr;
            // A label may grow to the right to show its whole text, never over another control.
            if (label ? child->height() != expected.height() || child->width() < expected.width()
                      : child->geometry() != expected)
                continue;
            // Counted only after the geometry has been accepted, so an entry without a fitting
            // child adds nothing and the total of 34 is missed.
            ++placed;
            if (label) {
                for (const QRect& box : boxes)
                    EXPECT_FALSE(child->geometry().intersects(box)) << "label over a control: " << text.toStdString();
            }
            if (text.isEmpty())
                continue;
            // Ink, not advance, is what must fit.
            const QFontMetrics metrics = child->fontMetrics();
            // right() is the last pixel inside the rectangle, so one is added to get a width. It
            // is measured from where drawing starts, which includes any gap before the first
            // glyph's ink.
            QSize needed(metrics.tightBoundingRect(text).right() + 1, metrics.height());
            // A check box also draws its indicator beside the text, which the text's own bounds
            // leave out; the size hint includes it.
            if (qobject_cast<QCheckBox*>(child))
                needed.setWidth(child->sizeHint().width());
            if (qobject_cast<QPushButton*>(child))
                needed += QSize(8, 4);  // frame and margins
            EXPECT_LE(needed.width(), child->width()) << "clipped across: " << text.toStdString();
            EXPECT_LE(needed.height(), child->height()) << "clipped down: " << text.toStdString();
        }
    }
    EXPECT_EQ(placed, 34);
    // Fixed size, minimise box, no maximise box, its own taskbar entry.
    EXPECT_EQ(QtHostOf(dialog).minimumSize(), QtHostOf(dialog).maximumSize());
    // The template's 320 by 314 dialog units are mapped by the same function that placed the
    // controls, so both follow the same font.
    EXPECT_EQ(QtHostOf(dialog).size(), QtHostOf(dialog).MapDialogRect(0, 0, 320, 314).size());
    EXPECT_TRUE(QtHostOf(dialog).windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(QtHostOf(dialog).windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(QtHostOf(dialog).windowType(), Qt::Window);
}

TEST_F(NelvarDlgTest, TabFollowsTemplateOrderAndReachesIntervalLast)
{
    // A closed ring: 21 controls and then the host box again, so 21 presses of Tab must come back
    // to the start without skipping or repeating one.
    const int order[] = {IDC_HOST,         IDC_PING,         IDC_DF,          IDC_OUTPUT,  IDC_TTL,   IDC_BYTES,
                         IDC_COUNT,        IDC_TIMEOUT,      IDC_COPY,        IDC_SAVE,    IDC_CLEAR, IDC_VERSION,
                         IDC_POWERBY,      IDC_CHECK_UPDATE, IDC_ONLINE_HELP, IDC_PARTNER, IDC_GO,    IDC_FAST_IP,
                         IDC_QUICK_LAUNCH, IDC_INTERVAL,     IDC_COPY_IP,     IDC_HOST};
    Item(IDC_HOST)->setFocus();
    for (size_t i = 1; i < std::size(order); ++i) {
        // The key goes to whatever has the focus now, not to the expected control. One wrong stop
        // therefore shows in the stops after it as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), Item(order[i])) << "after " << order[i - 1];
    }
}

TEST_F(NelvarDlgTest, EscapeIsSwallowedWhereverTheFocusIs)
{
    // A dialog normally closes on Escape. If this one did, its "Bye!" box would be recorded here
    // instead of blocking the test.
    BoxAnswerer answer;
    for (int id : {IDC_HOST, IDC_PING, IDC_OUTPUT, IDC_TTL, IDC_DF, IDC_FAST_IP}) {
        Item(id)->setFocus();
        QTest::keyClick(Item(id), Qt::Key_Escape);
        // Leaves time for a close that was only posted by the key to take effect before the window
        // is checked.
        Pump(20);
        EXPECT_TRUE(QtHostOf(dialog).isVisible()) << "focus on " << id;
    }
    EXPECT_TRUE(answer.seen.empty());
    ExpectRunningState(false);
}

TEST_F(NelvarDlgTest, TypedNonDigitsAreRefusedInDigitBoxesOnly)
{
    // The first three boxes drop each key that is not a digit and keep the rest: "7 8" becomes
    // "78" and "-4x" becomes "4". The timeout and interval boxes take anything, so a minus sign
    // can be typed there.
    const struct {
        int id;
        const char* typed;
        const char* kept;
    } cases[] = {
        {IDC_TTL, "1a2", "12"},  {IDC_BYTES, "-4x", "4"},    {IDC_COUNT, "7 8", "78"},
        {IDC_TIMEOUT, "x", "x"}, {IDC_INTERVAL, "1b", "1b"},
    };
    BoxAnswerer answer;
    for (const auto& c : cases) {
        Edit(c.id)->clear();
        Edit(c.id)->setFocus();
        QTest::keyClicks(Item(c.id), QString::fromLatin1(c.typed));
        EXPECT_EQ(Text(dialog, c.id), QString::fromLatin1(c.kept)) << c.typed;
    }
    // Pasted text is not filtered.
    QApplication::clipboard()->setText(QStringLiteral("9z"));
    Edit(IDC_COUNT)->clear();
    // paste() puts the text in without key presses, which is the path the digit filter does not
    // cover.
    Edit(IDC_COUNT)->paste();
    EXPECT_EQ(Text(dialog, IDC_COUNT), u"9z");
    EXPECT_TRUE(answer.seen.empty());
}

// A single-line box keeps only the first line of what is pasted into it, so that no
// line break reaches "Bad host name ..." or a saved log.
TEST_F(NelvarDlgTest, PastedTextKeepsOnlyItsFirstLine)
{
    // The first line goes in at the caret and the rest is dropped: "1\r\n2" pasted at position 1
    // of "xy" gives "x1y". A paste that starts with a line break has an empty first line, so
    // "\r\nforged line" adds nothing. CR, LF and CR LF each end the line.
    const struct {
        int id;
        const char* before;
        int caret;
        const char* pasted;
        const char* after;
    } cases[] = {
        {IDC_HOST, "", 0, "a\r\nb", "a"},
        {IDC_HOST, "", 0, "a\nb\nc", "a"},
        {IDC_HOST, "", 0, "a\rb", "a"},
        {IDC_HOST, "", 0, "\r\nforged line", ""},
        {IDC_HOST, "xy", 1, "1\r\n2", "x1y"},
        {IDC_HOST, "xy", 2, "host\r\n", "xyhost"},
        {IDC_HOST, "", 0, "plain.example", "plain.example"},
        {IDC_FAST_IP, "", 0, "10.0.0.1\r\nx", "10.0.0.1"},
        {IDC_COUNT, "", 0, "9\r\n9", "9"},
    };
    BoxAnswerer answer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        Edit(c.id)->setText(QString::fromLatin1(c.before));
        Edit(c.id)->setCursorPosition(c.caret);
        QApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
        Edit(c.id)->setFocus();
        // Sent as a key press so that the paste takes the same way as a user's, through the box's
        // own shortcut handling.
        QTest::keyClick(Item(c.id), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(Text(dialog, c.id), QString::fromLatin1(c.after));
        Edit(c.id)->clear();
    }
    // A text set into the box is held to one line the same way.
    dialog.SetDlgItemText(IDC_HOST, u"h\r\nBad host name forged");
    // The programmatic path has to cut the text as well: a run takes its host from this box,
    // however the text got there.
    EXPECT_EQ(Text(dialog, IDC_HOST), u"h");
    EXPECT_TRUE(answer.seen.empty());
}

// The texts written at start-up, not only the template's, show whole in their boxes: with
// the caret at the end the first character is still at the box's left edge. Run at the
// screen's own scale and again with QT_SCALE_FACTOR=2.
TEST_F(NelvarDlgTest, ProductTextsShowWholeInTheirBoxes)
{
    for (int id : {IDC_VERSION, IDC_POWERBY, IDC_PARTNER}) {
        QLineEdit* edit = Edit(id);
        const QString text = edit->text();
        SCOPED_TRACE(text.toStdString());
        ASSERT_FALSE(text.isEmpty());
        edit->setCursorPosition(0);
        // With the caret at the start, its rectangle marks where the first character begins. This
        // is the reference for the check after the caret has moved to the end.
        const int textLeft = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
        edit->setCursorPosition(int(text.size()));
        const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // A box too narrow for its text scrolls when the caret goes to the end, and the point just
        // inside the old left edge would then hit a later character. Position 0 there means that
        // nothing has scrolled.
        EXPECT_EQ(edit->cursorPositionAt(QPoint(textLeft + 1, edit->height() / 2)), 0);
        EXPECT_LE(caret.right(), edit->width());
        EXPECT_GE(edit->font().pointSizeF(), 5.0);  // shrunk at most to a readable size
        // Puts the caret back at the start, so the box is not left showing its end.
        edit->setCursorPosition(0);
    }
    // A box keeps the dialog's font when its text fits.
    EXPECT_EQ(Edit(IDC_VERSION)->font().pointSizeF(), QtHostOf(dialog).font().pointSizeF());
}

TEST_F(NelvarDlgTest, ReadOnlyBoxesTakeNoTypingButCanBeCopied)
{
    for (int id : {IDC_VERSION, IDC_POWERBY, IDC_PARTNER}) {
        const QString before = Text(dialog, id);
        Item(id)->setFocus();
        // Digits are used because a digit filter would let them through; only the read-only state
        // can keep them out.
        QTest::keyClicks(Item(id), QStringLiteral("77"));
        EXPECT_EQ(Text(dialog, id), before);
        // Select all, then copy, by keyboard: the box must still take the focus and a selection
        // although it refuses typing.
        QTest::keyClick(Item(id), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Item(id), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), before);
    }
    auto* output = qobject_cast<OutputView*>(Item(IDC_OUTPUT));
    ASSERT_NE(output, nullptr);
    output->setFocus();
    QTest::keyClicks(output, QStringLiteral("typed"));
    EXPECT_EQ(Text(dialog, IDC_OUTPUT), u"");
    EXPECT_EQ(output->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(output->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// The box holds two forms of the report: the exact text, which GetDlgItemText returns with every
// CR, and the displayed one, where each CR LF is a single line end. Both have to be emptied when
// the text is set to nothing.
TEST_F(NelvarDlgTest, OutputBoxKeepsTheExactTextAndShowsLines)
{
    auto* output = qobject_cast<OutputView*>(Item(IDC_OUTPUT));
    dialog.AppendDlgItemText(IDC_OUTPUT, u"The IP is: 1.2.3.4\r\n");
    dialog.AppendDlgItemText(IDC_OUTPUT, u"Bad host name x\n\r\n");
    // The line end is cut between two appends. The CR must be joined with the LF that opens the
    // next piece, so that "split" ends in one line break and no stray CR is shown.
    dialog.AppendDlgItemText(IDC_OUTPUT, u"split\r");
    dialog.AppendDlgItemText(IDC_OUTPUT, u"\n\u00e9\r\n");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_OUTPUT), u"The IP is: 1.2.3.4\r\nBad host name x\n\r\nsplit\r\n\u00e9\r\n");
    EXPECT_EQ(output->DisplayText(), u"The IP is: 1.2.3.4\nBad host name x\n\nsplit\n\u00e9\n");
    dialog.SetDlgItemText(IDC_OUTPUT, u"");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_OUTPUT), u"");
    EXPECT_EQ(output->DisplayText(), u"");
}

// The control calls made on the second thread, the reading ones among them, have to be carried out
// where the widgets live.
TEST_F(NelvarDlgTest, ControlOperationsFromAnotherThreadRunOnTheInterfaceThread)
{
    std::u16string host;
    int32_t ttl = 0;
    std::atomic<bool> done{false};  // polled by this thread while the other one runs
    std::thread other([&] {
        dialog.SetDlgItemText(IDC_HOST, u"example");
        host = dialog.GetDlgItemText(IDC_HOST);
        ttl = dialog.GetDlgItemInt(IDC_TTL);
        dialog.EnableDlgItem(IDC_COUNT, false);
        dialog.AppendDlgItemText(IDC_OUTPUT, u"line\r\n");
        done = true;
    });
    // Events must be served here before the join. The other thread waits for this one to carry out
    // its calls, so joining first would leave both waiting for good.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    other.join();
    // Plain variables are enough for the results: they are read only after the join, which orders
    // the writes before these reads.
    EXPECT_EQ(host, u"example");
    EXPECT_EQ(ttl, 128);
    EXPECT_FALSE(Item(IDC_COUNT)->isEnabled());
    EXPECT_EQ(Text(dialog, IDC_OUTPUT), u"line\r\n");
}

// A run hands its lines over on the interface thread, a frame at a time: asked there, the
// box shows its end in the same step. Asked from another thread, the request is posted and
// the box coalesces it with the next ones.
TEST_F(NelvarDlgTest, TheOutputBoxShowsItsEndAtOnceWhenAskedOnTheInterfaceThread)
{
    auto* output = qobject_cast<OutputView*>(Item(IDC_OUTPUT));
    std::u16string lines;
    for (int i = 0; i < 200; ++i)
        lines += u"Reply from 198.18.0.1: bytes=32 time<1ms TTL=64\r\n";
    dialog.AppendDlgItemText(IDC_OUTPUT, lines);
    // The number of the first visible line when the box is scrolled as far down as it goes. It
    // must be above zero, or the scroll checks below would pass without any scrolling.
    const qsizetype end = output->LineCount() - output->VisibleLineCount();
    ASSERT_GT(end, 0);
    // Unlike reading a text, this request does not wait for the interface thread, so the join can
    // come right away without serving events.
    std::thread other([&] { dialog.ScrollToEnd(IDC_OUTPUT); });
    other.join();
    // Delivers the posted request. The box still stands at its first line afterwards, because it
    // gathers such requests and acts on them later.
    QCoreApplication::processEvents();
    EXPECT_EQ(output->FirstVisibleLine(), 0) << "a request from another thread waits for the box";
    // Made on the interface thread, so the position is checked on the very next line with no event
    // served in between.
    dialog.ScrollToEnd(IDC_OUTPUT);
    EXPECT_EQ(output->FirstVisibleLine(), end);
    EXPECT_EQ(output->verticalScrollBar()->maximum(), end);
}

// Each row types `typed` into an emptied box; `message` is the box expected, or none.
TEST_F(NelvarDlgTest, RangeChecksRefuseAndReplaceAtTheBounds)
{
    // The check runs at every key, so each refused text leaves the range only at its last one: 6,
    // 65, 655 and 6550 pass, then 65501 is refused. Further keys would be added to the
    // replacement. A lone "-" or letters raise no message; "-1" does once its digit arrives. The
    // count box has no range check, so even 4294967296, which is 2 to the power of 32, stays.
    const struct {
        int id;
        const char* typed;
        const char* message;  // nullptr: none
        const char* after;
    } cases[] = {
        {IDC_TTL, "255", nullptr, "255"},
        {IDC_TTL, "256", "Valid range is from 0 to 255!", "128"},
        {IDC_BYTES, "65500", nullptr, "65500"},
        {IDC_BYTES, "65501", "Valid range is from 0 to 65500!", "0"},
        {IDC_TIMEOUT, "65500", nullptr, "65500"},
        {IDC_TIMEOUT, "65501", "Valid range is from 0 to 65500!", "5"},
        {IDC_TIMEOUT, "-1", "Valid range is from 0 to 65500!", "5"},
        {IDC_TIMEOUT, "-", nullptr, "-"},
        {IDC_TIMEOUT, "abc", nullptr, "abc"},
        {IDC_INTERVAL, "10000", nullptr, "10000"},
        {IDC_INTERVAL, "10001", "Valid range is from 0 to 10000!", "500"},
        {IDC_INTERVAL, "-5", "Valid range is from 0 to 10000!", "500"},
        {IDC_INTERVAL, "", nullptr, ""},
        {IDC_COUNT, "4294967296", nullptr, "4294967296"},
    };
    for (const auto& c : cases) {
        // A new answerer for every row, so that the number of boxes seen belongs to this row
        // alone.
        BoxAnswerer answer;
        Edit(c.id)->clear();
        Edit(c.id)->setFocus();
        QTest::keyClicks(Item(c.id), QString::fromLatin1(c.typed));
        Pump(10);
        if (c.message) {
            // Fatal on a wrong count, because the next lines read the first recorded box.
            ASSERT_EQ(answer.seen.size(), 1u) << c.typed;
            EXPECT_EQ(answer.seen[0].text, QString::fromLatin1(c.message));
            EXPECT_EQ(answer.seen[0].caption, QCoreApplication::applicationName());
            EXPECT_EQ(answer.seen[0].icon, QMessageBox::NoIcon);
            EXPECT_EQ(answer.seen[0].buttons, 1);
        } else {
            EXPECT_TRUE(answer.seen.empty()) << c.typed << ": " << answer.Texts().join("|").toStdString();
        }
        // The replacement differs from box to box and need not be the start value: the timeout
        // starts at 5000 but is put back to 5.
        EXPECT_EQ(Text(dialog, c.id), QString::fromLatin1(c.after)) << c.typed;
        Edit(c.id)->clear();
    }
}

TEST_F(NelvarDlgTest, RefusalsInSeveralBoxesComeInRuleOrderAndEachIsReplaced)
{
    // Pasted, so that the out-of-range texts reach the digit boxes too.
    BoxAnswerer answer;
    // Filled in the reverse of the order in which the refusals are expected, so the order of the
    // messages can come only from the rules.
    for (int id : {IDC_INTERVAL, IDC_TIMEOUT, IDC_BYTES}) {
        // Keeps the change from being announced, so no check runs yet and three bad values stand
        // in their boxes at the same time.
        QSignalBlocker quiet(Item(id));
        Edit(id)->setText(QStringLiteral("99999"));
    }
    // This change is announced and runs the checks over all boxes: 300 breaks the first rule, and
    // 99999 breaks the limits of 65500, 65500 and 10000 after it. One edit thus brings four
    // messages.
    Edit(IDC_TTL)->setText(QStringLiteral("300"));
    Pump(10);
    EXPECT_EQ(answer.Texts(), QStringList({"Valid range is from 0 to 255!", "Valid range is from 0 to 65500!",
                                           "Valid range is from 0 to 65500!", "Valid range is from 0 to 10000!"}));
    EXPECT_EQ(Text(dialog, IDC_TTL), u"128");
    EXPECT_EQ(Text(dialog, IDC_BYTES), u"0");
    EXPECT_EQ(Text(dialog, IDC_TIMEOUT), u"5");
    EXPECT_EQ(Text(dialog, IDC_INTERVAL), u"500");
}

TEST(NelvarDlgStartTest, StartUpShowsNoMessage)
{
    // Made before the dialog, so that a box raised during creation would be seen as well.
    BoxAnswerer answer;
    CNelvarDlg dialog;
    dialog.Create();
    Pump(50);
    EXPECT_TRUE(answer.seen.empty());
    // Hidden and not closed, because closing would bring up "Bye!" with the need to wait for it.
    QtHostOf(dialog).hide();
}

TEST_F(NelvarDlgTest, EnterInTheHostBoxStartsARunAndEnterAgainStopsIt)
{
    // The state is checked right after the key, without waiting: pressing Enter must itself put
    // the dialog into the running state.
    TypeHostAndPressEnter(TARGET);
    ExpectRunningState(true);
    EXPECT_TRUE(dialog.HasWorker());
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));
    // The keypad's Enter is a different key code from Return, so this covers both keys, once for
    // starting and once for stopping.
    QTest::keyClick(Item(IDC_HOST), Qt::Key_Enter);
    ExpectRunningState(false);  // idle at once, before the worker has ended
    ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
    const QString log = Text(dialog, IDC_OUTPUT);
    // Start and end are compared exactly while the replies between are left open, since their
    // number depends on when the stop arrives.
    EXPECT_TRUE(
        log.startsWith(QStringLiteral("The IP is: 198.18.0.1\r\n\r\nPinging [198.18.0.1] with 32 bytes of data\r\n")))
        << log.toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("\r\n\r\nUser canceled\r\n"))) << log.toStdString();
    ExpectRunningState(false);
}

// With the focus on a button, Return belongs to that button. If it went to Ping instead, the text
// would stay and the state would change.
TEST_F(NelvarDlgTest, EnterOnAnotherFocusedButtonPressesThatButton)
{
    dialog.SetDlgItemText(IDC_OUTPUT, u"something\r\n");
    Item(IDC_CLEAR)->setFocus();
    QTest::keyClick(Item(IDC_CLEAR), Qt::Key_Return);
    EXPECT_EQ(Text(dialog, IDC_OUTPUT), u"");
    ExpectRunningState(false);
}

TEST_F(NelvarDlgTest, FinishedRunShowsFinishedThenReturnsToIdle)
{
    dialog.SetDlgItemText(IDC_COUNT, u"2");
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    // Holds the box for 100 ms, so the probe, which fires every 5 ms, surely looks while it is
    // open.
    BoxAnswerer answer(100);
    bool runningWhileBoxOpen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Written again at each tick with a box open, so the value left is that of the last look
        // before the box went.
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            runningWhileBoxOpen = Text(dialog, IDC_PING) == u"Stop" && !Item(IDC_TTL)->isEnabled();
    });
    probe.start(5);
    TypeHostAndPressEnter(TARGET);
    // The worker counts as present until its end message has been dismissed, so the box has been
    // recorded by the time this wait ends.
    ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].text, u"Finished!");
    EXPECT_EQ(answer.seen[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(runningWhileBoxOpen);
    ExpectRunningState(false);
    const QString log = Text(dialog, IDC_OUTPUT);
    // The 5 ms are the round trip given to the peer in SetUp. Both replies must show it, which
    // checks the count as well as the line.
    EXPECT_EQ(Count(log, "Reply from 198.18.0.1: bytes=32 time=5ms TTL=64\r\n"), 2) << log.toStdString();
    EXPECT_TRUE(log.contains("\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\r\n"));
    EXPECT_EQ(Text(dialog, IDC_FAST_IP), u"198.18.0.1");
}

// The second click comes while the old worker is still ending, so the new start has to wait for
// it. Meanwhile the dialog shows the running state, as if the new run had already begun.
TEST_F(NelvarDlgTest, PingStopPingStartsTheNewRunOnlyAfterTheOldWorkerHasEnded)
{
    TypeHostAndPressEnter(TARGET);
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));
    auto* ping = qobject_cast<QPushButton*>(Item(IDC_PING));
    ping->click();  // Stop: the old worker is now in its statistics pause
    ping->click();  // Ping again at once
    ExpectRunningState(true);
    // Still one opening line: the new run has been accepted but has written nothing yet.
    EXPECT_TRUE(Text(dialog, IDC_OUTPUT).count("The IP is:") == 1);
    // The old run ends ("User canceled") and the new one begins; the old worker's return
    // to idle never shows.
    bool everIdle = false;
    ASSERT_TRUE(WaitUntil([&] {
        // Looked at on every poll, and either sign is enough, so a short flicker back to idle
        // between the runs has many chances to be noticed.
        everIdle |= Text(dialog, IDC_PING) == u"Ping" || dialog.running.load() == 0;
        // Both conditions are needed. Two replies could come from the first run alone; the second
        // opening line shows that the new run has started writing.
        return Text(dialog, IDC_OUTPUT).count("Reply from") >= 2 && Text(dialog, IDC_OUTPUT).count("The IP is:") == 2;
    }));
    EXPECT_FALSE(everIdle);
    ExpectRunningState(true);
    const QString log = Text(dialog, IDC_OUTPUT);
    const int canceled = log.indexOf("\r\nUser canceled\r\n");
    // Searches from one past the first match to find the second run's opening line.
    const int secondRun = log.indexOf("The IP is:", log.indexOf("The IP is:") + 1);
    ASSERT_GE(canceled, 0) << log.toStdString();
    // The old run's statistics, then its cancel line, then the new run's first line: this order
    // would break if two workers wrote at once.
    EXPECT_LT(canceled, secondRun);
    EXPECT_LT(log.indexOf("Ping statistics for"), canceled);
    // One worker at a time: no reply line of the old run after the new run's first line.
    EXPECT_EQ(log.mid(canceled).count("\r\nUser canceled"), 1);
    ping->click();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
    ExpectRunningState(false);
}

TEST_F(NelvarDlgTest, StopWhileAStartIsPendingCancelsThatStart)
{
    TypeHostAndPressEnter(TARGET);
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));
    auto* ping = qobject_cast<QPushButton*>(Item(IDC_PING));
    // Three clicks in a row: stop the run, ask for a new one, take that request back. No events
    // are served between them, so the second click's start is still waiting when the third
    // arrives.
    ping->click();
    ping->click();
    ping->click();
    ExpectRunningState(false);
    ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
    // The worker is gone, so a start left waiting by mistake would happen now. The extra time lets
    // it show before the count of opening lines is checked.
    Pump(100);
    ExpectRunningState(false);
    EXPECT_EQ(Text(dialog, IDC_OUTPUT).count("The IP is:"), 1);
    EXPECT_FALSE(dialog.HasWorker());
}

TEST_F(NelvarDlgTest, ClearDuringARunIsNotUndoneByTheNextLine)
{
    TypeHostAndPressEnter(TARGET);
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));
    // Pressed while the worker is still sending, so later lines are added to an emptied box.
    qobject_cast<QPushButton*>(Item(IDC_CLEAR))->click();
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));
    // A reply written after the clearing is there, but the opening lines are not. They would
    // return if the worker wrote its whole report again with each line instead of appending.
    EXPECT_FALSE(Text(dialog, IDC_OUTPUT).contains("The IP is:"));
    EXPECT_FALSE(Text(dialog, IDC_OUTPUT).contains("Pinging"));
}

TEST_F(NelvarDlgTest, ClosingWhileIdleSaysByeAndEnds)
{
    // Declared before the close, which does not finish until its box has been answered.
    BoxAnswerer answer;
    QtHostOf(dialog).close();
    ASSERT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }));
    ASSERT_EQ(answer.seen.size(), 1u);
    EXPECT_EQ(answer.seen[0].text, u"Bye!");
    EXPECT_EQ(answer.seen[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(answer.seen[0].icon, QMessageBox::NoIcon);
    // Closing the window ends the dialog with the cancel result, not with OK.
    EXPECT_EQ(QtHostOf(dialog).result(), IDCANCEL);
    EXPECT_FALSE(dialog.HasWorker());
}

// Closing at three moments of a run: it always says "Bye!", the window goes as soon as
// it is dismissed, and the stopped worker ends by itself, leaving no thread behind.
TEST_F(NelvarDlgTest, ClosingDuringARunEndsWhenByeIsDismissed)
{
    // The moments are told apart from outside: by replies in the log, by the statistics line,
    // which comes before the pause, and by the open "Finished!" box.
    enum class Moment { Requesting, StatisticsPause, FinishedOpen };
    for (Moment moment : {Moment::Requesting, Moment::StatisticsPause, Moment::FinishedOpen}) {
        SCOPED_TRACE(int(moment));
        // A dialog of its own for each moment, since a closed one is not used again. It shares the
        // fixture's network, which outlives it.
        CNelvarDlg runDialog;
        runDialog.threadContext.io = &network;
        runDialog.Create();
        runDialog.SetDlgItemText(IDC_HOST, u"198.18.0.1");
        runDialog.SetDlgItemText(IDC_INTERVAL, u"0");
        // A thousand requests keep the run busy until it is closed; a single one brings the
        // statistics and the end message quickly.
        runDialog.SetDlgItemText(IDC_COUNT, moment == Moment::Requesting ? u"1000" : u"1");
        runDialog.OnPingStop();

        // Answers "Bye!" only. "Finished!" has to stay open, because in the third case the window
        // is closed while that box is still up.
        BoxAnswerer bye(0, QStringLiteral("Bye!"));
        QTimer closer;
        bool closed = false;
        // The close is made from a timer because it also fires inside the event loop of a modal
        // box, which is where the third moment occurs.
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            const QString log = ToQString(runDialog.GetDlgItemText(IDC_OUTPUT));
            const bool now = (moment == Moment::Requesting && log.count("Reply from") >= 2) ||
                             (moment == Moment::StatisticsPause && log.contains("\tPackets:")) ||
                             (moment == Moment::FinishedOpen && box && box->text() == u"Finished!");
            if (now && !closed) {
                // Set before close() and not after it: "Bye!" runs its own event loop, in which
                // this timer goes on firing, and a second close would follow.
                closed = true;
                QtHostOf(runDialog).close();
            }
        });
        closer.start(5);
        ASSERT_TRUE(WaitUntil([&] { return !QtHostOf(runDialog).isVisible(); }, 15000));
        closer.stop();
        // Exactly one "Bye!", whichever moment was chosen.
        EXPECT_EQ(bye.Texts(), QStringList{"Bye!"});
        EXPECT_EQ(QtHostOf(runDialog).result(), IDCANCEL);
        // The window may be gone before the worker is. Waiting here keeps the worker from
        // outliving the dialog of this round.
        EXPECT_TRUE(WaitUntil([&] { return !runDialog.HasWorker(); }));
    }
}

// "Bye!" held open while the stopped worker writes its last lines and ends: the window
// stays until the box is dismissed, then goes.
TEST_F(NelvarDlgTest, WindowStaysWhileByeIsOpenThoughTheWorkerEnds)
{
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    // Far more requests than the test needs, so the run cannot end by itself and the worker ends
    // because of the close.
    dialog.SetDlgItemText(IDC_COUNT, u"1000");
    TypeHostAndPressEnter(TARGET);
    ASSERT_TRUE(WaitUntil([&] { return Text(dialog, IDC_OUTPUT).contains("Reply from"); }));

    bool workerEndedUnderBye = false;
    // Starts as true and can only turn false, so a single look at a hidden window under the open
    // box fails the test.
    bool visibleAfterWorkerEnded = true;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->text() != u"Bye!")
            return;
        // Counts only looks at which "Bye!" is open and the worker is already gone, the very
        // overlap this test is about.
        if (!dialog.HasWorker()) {
            workerEndedUnderBye = true;
            visibleAfterWorkerEnded = visibleAfterWorkerEnded && QtHostOf(dialog).isVisible();
        }
    });
    watcher.start(5);
    {
        // A hold of 1.5 seconds leaves the worker time to write its last lines and end while the
        // box is still up.
        BoxAnswerer bye(1500, QStringLiteral("Bye!"));
        QtHostOf(dialog).close();
        ASSERT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }, 10000));
        EXPECT_EQ(bye.Texts(), QStringList{"Bye!"});
    }
    watcher.stop();
    // Without this check the next one could pass although the worker never ended under the box.
    EXPECT_TRUE(workerEndedUnderBye);
    EXPECT_TRUE(visibleAfterWorkerEnded);
    // What the finishing worker wrote while "Bye!" was open reached the box.
    EXPECT_TRUE(Text(dialog, IDC_OUTPUT).endsWith("\r\nUser canceled\r\n")) << Text(dialog, IDC_OUTPUT).toStdString();
    EXPECT_EQ(QtHostOf(dialog).result(), IDCANCEL);
}

// A name server that never answers: the worker is stuck in the lookup.
class StuckResolverIo : public FakeEngineIo {
public:
    ResolveResult Resolve(const std::string& host, AddressFamily family) override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            // Waiting on the flag rather than on the signal alone covers wake-ups without cause
            // and a Release that came before the wait began.
            changed.wait(lock, [&] { return released; });
        }
        (void)host, (void)family;
        // Set after the lock has been given up and polled from the test's thread, which is why
        // this flag is atomic.
        returned = true;
        return {};  // it never resolved: "Bad host name"
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool Entered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
    std::atomic<bool> returned{false};

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

TEST(NelvarDlgCloseTest, ClosingWhileTheWorkerIsStuckEndsAtOnceAndTouchesNothingLater)
{
    // Outlives the dialog, as the system's network does, and is never destroyed: the
    // detached worker may still be on its way out of it when the process ends.
    static StuckResolverIo& stuck = *new StuckResolverIo;
    {
        CNelvarDlg dialog;
        dialog.threadContext.io = &stuck;
        dialog.Create();
        dialog.SetDlgItemText(IDC_HOST, u"never.answers.example");
        dialog.OnPingStop();
        // Makes sure that the worker really is inside the lookup; an earlier close could stop it
        // before it got stuck.
        ASSERT_TRUE(WaitUntil([&] { return stuck.Entered(); }));
        BoxAnswerer bye(0, QStringLiteral("Bye!"));
        // Taken before close(), so that the time spent on "Bye!" counts too.
        const auto closedAt = std::chrono::steady_clock::now();
        QtHostOf(dialog).close();
        ASSERT_TRUE(WaitUntil([&] { return !QtHostOf(dialog).isVisible(); }, 5000));
        const auto took = std::chrono::steady_clock::now() - closedAt;
        EXPECT_LT(took, std::chrono::milliseconds(1500));  // the 200 ms pause, "Bye!", no wait for the worker
        EXPECT_EQ(bye.Texts(), QStringList{"Bye!"});
        EXPECT_EQ(QtHostOf(dialog).result(), IDCANCEL);
        // Shows that the window did not go because the worker had ended. The dialog is then
        // destroyed at the end of this block with the worker still waiting.
        EXPECT_TRUE(dialog.HasWorker());  // still stuck
    }
    // The dialog is gone; the worker now wakes, writes its report line and returns to idle
    // into nothing (a sanitizer run sees any touch of the freed window).
    stuck.Release();
    ASSERT_TRUE(WaitUntil([&] { return stuck.returned.load(); }));
    // The flag is set just before Resolve returns, so the worker still has its report line and its
    // return to idle ahead of it. No dialog is left to ask, hence a fixed time.
    Pump(300);
}

TEST_F(NelvarDlgTest, WindowMenuOffersMinimizeCloseAboutTheGraphAndTheWatch)
{
    // The menu is the caller's to delete, which the test does once it has read the entries.
    QMenu* menu = QtHostOf(dialog).CreateWindowMenu();
    QStringList entries;
    std::vector<uint32_t> commands;
    for (QAction* action : menu->actions()) {
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // A separator carries no command, but it still takes a place in the list, so the indexes
        // match the entries: the watch command is the sixth, at index 5.
        commands.push_back(action->data().toUInt());
    }
    EXPECT_EQ(entries, QStringList({"Mi&nimize", "&Close\tAlt+F4", "-", "&About Nelvar...", "Round-trip &graph",
                                    "&Watch hosts"}));
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[5], uint32_t(IDM_WATCH));
    // An application's own commands: low four bits clear, below the system's.
    EXPECT_EQ(commands[5] & 0xFu, 0u);
    EXPECT_LT(commands[5], 0xF000u);
    delete menu;

    // A right click on the dialog's background opens it.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3), QtHostOf(dialog).mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(&QtHostOf(dialog), &click);
    ASSERT_TRUE(WaitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    // An open popup takes the mouse and keyboard, so it is closed before the fixture closes the
    // window.
    QApplication::activePopupWidget()->close();
}

// The About command and its neighbours that differ only in the low four bits open the box.
TEST_F(NelvarDlgTest, SystemCommandsSixteenToThirtyOneOpenTheAboutBox)
{
    // The low four bits of the command are ignored: 17 and 31 both come down to 16, the About
    // command, while 32 stays 32 and 0 stays 0, which open nothing.
    const struct {
        uint32_t command;
        bool opens;
    } cases[] = {{16, true}, {17, true}, {31, true}, {32, false}, {0, false}};
    for (const auto& c : cases) {
        QString caption;
        QTimer watcher;
        // The About box is modal, so OnSysCommand does not return until it closes. The timer has
        // to be running beforehand to find the box and press Return in it.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* about = qobject_cast<QtDialogHost*>(QApplication::activeModalWidget());
            // Recognised by the address of its template, so the caption is left as something to be
            // checked and not used for the search.
            if (about && &about->Template() == &ABOUT_DIALOG_TEMPLATE) {
                caption = about->windowTitle();
                QTest::keyClick(about, Qt::Key_Return);
            }
        });
        watcher.start(5);
        dialog.OnSysCommand(c.command, 0);
        Pump(50);
        // The caption stays empty when no box was seen, so one comparison serves both kinds of
        // row.
        EXPECT_EQ(caption == u"About Nelvar", c.opens) << c.command;
        EXPECT_TRUE(QtHostOf(dialog).isVisible());
    }
}

// The graph's entry opens one window beside the main one, which the runs feed, which stays
// open across runs and which goes when the main window does.
TEST_F(NelvarDlgTest, RoundTripGraphOpensFromTheWindowMenuFollowsRunsAndClosesWithTheWindow)
{
    QtDialogHost& window = QtHostOf(dialog);
    // Builds the menu anew for each use and triggers the entry as a click would, so the path from
    // menu entry to window is covered too.
    auto openFromMenu = [&] {
        QMenu* menu = window.CreateWindowMenu();
        QAction* entry = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == u"Round-trip &graph")
                entry = action;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->data().toUInt(), uint32_t(IDM_GRAPH));
        entry->trigger();
        delete menu;
    };
    EXPECT_EQ(window.Graph(), nullptr) << "made on first use only";
    openFromMenu();
    RoundTripGraph* graph = window.Graph();
    ASSERT_NE(graph, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return graph->isVisible(); }));
    EXPECT_EQ(graph->windowTitle(), u"Nelvar round-trip graph");
    // A child of the main window and yet a window of its own: it stands beside the dialog and is
    // destroyed with it.
    EXPECT_EQ(graph->parentWidget(), &window);
    EXPECT_TRUE(graph->isWindow());

    dialog.SetDlgItemText(IDC_COUNT, u"3");
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        BoxAnswerer answer(0, QStringLiteral("Finished!"));
        // The helper types behind the existing text; without emptying the box the second run would
        // get the address twice.
        dialog.SetDlgItemText(IDC_HOST, u"");
        TypeHostAndPressEnter(TARGET);
        ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
        // Takes in the latest samples now, so the count below does not depend on when the graph
        // draws its next frame.
        graph->Refresh();
        // Three on the second run as well, not six: the first run's samples are gone.
        EXPECT_EQ(graph->SampleCount(), 3u) << "each run starts the graph afresh";
        EXPECT_EQ(graph->LegendTexts(), QStringList{QString::fromLatin1(TARGET)});
        EXPECT_TRUE(graph->isVisible()) << "it stays open across runs";
    }

    // Hidden by its own close box, the entry shows the same window again.
    graph->close();
    ASSERT_TRUE(WaitUntil([&] { return !graph->isVisible(); }));
    openFromMenu();
    // Closing only hid the window. The same object comes back, so a pointer to it stays good for
    // as long as the main window lives.
    EXPECT_EQ(window.Graph(), graph);
    ASSERT_TRUE(WaitUntil([&] { return graph->isVisible(); }));

    BoxAnswerer answer;
    window.close();
    ASSERT_TRUE(WaitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(graph->isVisible()) << "the graph goes with the main window";
}

// Clear and a new run let go of the last run's requests: the graph shows none of them, the
// record holds no block of them, and their log is freed once the graph has taken the news.
TEST_F(NelvarDlgTest, ClearAndANewRunReleaseTheGraphsRequests)
{
    // Opened before the runs, so that the graph holds the log as well and its letting go is part
    // of what is tested.
    dialog.OnSysCommand(IDM_GRAPH, 0);
    RoundTripGraph* graph = QtHostOf(dialog).Graph();
    ASSERT_NE(graph, nullptr);
    dialog.SetDlgItemText(IDC_COUNT, u"20");
    dialog.SetDlgItemText(IDC_INTERVAL, u"0");
    auto runToTheEnd = [&] {
        BoxAnswerer answer(0, QStringLiteral("Finished!"));
        dialog.SetDlgItemText(IDC_HOST, u"");
        TypeHostAndPressEnter(TARGET);
        ASSERT_TRUE(WaitUntil([&] { return !dialog.HasWorker(); }));
        // The graph follows at its own pace, so its count may reach 20 somewhat after the worker
        // has ended.
        ASSERT_TRUE(WaitUntil([&] { return graph->SampleCount() == 20; }));
        // At least 20 and not exactly 20, as the room set aside may be larger than the number of
        // samples in it.
        EXPECT_GE(dialog.Samples().Capacity(), 20u);
    };
    runToTheEnd();
    // A weak pointer watches the log without keeping it alive, so it expires as soon as the last
    // owner lets go.
    std::weak_ptr<const SampleLog> last = dialog.Samples().Log();
    qobject_cast<QPushButton*>(Item(IDC_CLEAR))->click();
    EXPECT_TRUE(Text(dialog, IDC_OUTPUT).isEmpty());
    // The record gives up its storage during the click itself; only the graph's hold on the old
    // log may last a little longer.
    EXPECT_EQ(dialog.Samples().Capacity(), 0u);
    ASSERT_TRUE(WaitUntil([&] { return last.expired(); })) << "the graph lets go at its next frame";
    EXPECT_EQ(graph->SampleCount(), 0u);
    EXPECT_TRUE(graph->LegendTexts().isEmpty()) << "an ended run's addresses go too";
    EXPECT_EQ(graph->Plot()->LastNumber(), 0);

    runToTheEnd();
    // Taken anew, since the log watched before has expired and the second part is about the log of
    // this run.
    last = dialog.Samples().Log();
    runToTheEnd();
    // No wait is needed here: the second run has ended and the graph has caught up, so nobody
    // should still hold the earlier log.
    EXPECT_TRUE(last.expired()) << "a new run frees the last one's log";
    EXPECT_EQ(graph->LegendTexts(), QStringList{QString::fromLatin1(TARGET)});
}

}  // namespace
