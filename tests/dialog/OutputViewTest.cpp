// The report box's own view, headless: how the exact text splits into lines, selecting
// and copying with mouse and keyboard, Clear, scrolling, and what it paints.
#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <vector>

#include "platform/qt/OutputView.h"
#include "tests/dialog/GuiTestSupport.h"

namespace {

// gtest builds a new fixture for each test, so text, selection and scroll position start fresh.
// The clipboard belongs to the application and does not, which is why a test that expects no copy
// first puts a known text there.
class OutputViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The small fixed size matters to the scrolling tests: 100 lines must not fit in its
        // height, nor 300 wide letters in its width.
        view.resize(320, 200);
        view.show();
        // A widget reports focus only while its window is active, so activation has to come before
        // setFocus(). A failed ASSERT in SetUp keeps gtest from running the test body on a view
        // without focus.
        QApplication::setActiveWindow(&view);
        ASSERT_TRUE(WaitUntil([&] { return view.isActiveWindow(); }));
        view.setFocus();
        ASSERT_TRUE(WaitUntil([&] { return view.hasFocus(); }));
    }

    // A point in the middle of the line height at the caret place of an offset.
    QPoint At(qsizetype position) const
    {
        // PointOf gives the top of the line in viewport coordinates. Half a line height further
        // down, the point is clear of the border to the line above, so rounding cannot move a
        // click to a neighbouring line.
        const QPointF caret = view.PointOf(position);
        return QPoint(qRound(caret.x()), qRound(caret.y()) + view.fontMetrics().height() / 2);
    }

    // Sends the event straight to the viewport, so it has been handled when this returns. Buttons
    // is the state after the event: LeftButton for a press or a drag move, NoButton for a release.
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = {})
    {
        // In Qt a move event has no causing button; the held button shows only in the buttons
        // state.
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, view.viewport()->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&view, key, modifiers); }

    std::vector<QString> Lines() const
    {
        std::vector<QString> lines;
        for (qsizetype line = 0; line < view.LineCount(); ++line)
            lines.push_back(view.LineText(line));
        return lines;
    }

    // Lines of 40 characters each, CR LF ended, numbered from 0.
    void FillLines(int count)
    {
        for (int i = 0; i < count; ++i)
            view.AppendExactText(QStringLiteral("line %1 ").arg(i, 4, 10, QChar(u'0')).leftJustified(40, u'x') +
                                 QStringLiteral("\r\n"));
    }

    OutputView view;
};

TEST_F(OutputViewTest, SplitsLinesAtCrLfAndLoneLfWhateverTheAppendsAre)
{
    // The appends are fed one after another; lines is what must be shown once all are in. A final
    // line end leaves an empty last line, so "a\r\nb\r\n" gives three lines, and even the empty
    // text has one.
    struct Case {
        const char* name;
        std::vector<QString> appends;
        std::vector<QString> lines;
    };
    const Case cases[] = {
        {"empty", {}, {u""_qs}},
        {"CR LF ended", {u"a\r\nb\r\n"_qs}, {u"a"_qs, u"b"_qs, u""_qs}},
        {"lone LF, no final line end", {u"a\nb"_qs}, {u"a"_qs, u"b"_qs}},
        {"empty lines", {u"\r\n\r\n\n"_qs}, {u""_qs, u""_qs, u""_qs, u""_qs}},
        {"format ending in LF before the CR LF", {u"x\n\r\n"_qs}, {u"x"_qs, u""_qs, u""_qs}},
        {"CR LF split across two appends", {u"split\r"_qs, u"\nnext"_qs}, {u"split"_qs, u"next"_qs}},
        {"one character per append",
         {u"a"_qs, u"\r"_qs, u"\n"_qs, u"\r"_qs, u"\n"_qs, u"b"_qs},
         {u"a"_qs, u""_qs, u"b"_qs}},
        {"lone CR shown as nothing", {u"a\rb\r\n"_qs}, {u"ab"_qs, u""_qs}},
        {"text without a final line end grows", {u"Reply"_qs, u" from\r\n"_qs, u"R"_qs}, {u"Reply from"_qs, u"R"_qs}},
        {"non-ASCII", {u"\u00e9t\u00e9\r\n\U0001F600"_qs}, {u"\u00e9t\u00e9"_qs, u"\U0001F600"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString whole;
        // The view is shared by all cases, so the text of the case before has to go first.
        view.SetExactText(QString());
        for (const QString& piece : c.appends) {
            view.AppendExactText(piece);
            whole += piece;
        }
        EXPECT_EQ(view.ExactText(), whole);
        EXPECT_EQ(Lines(), c.lines);
        // The display text grown piece by piece must equal the one made from the whole text at
        // once. A CR at the end of one append, with its LF in the next, is where the two could
        // differ.
        EXPECT_EQ(view.DisplayText(), OutputView::DisplayForm(whole));
        for (qsizetype line = 1; line < view.LineCount(); ++line)
            EXPECT_EQ(whole[view.LineStart(line) - 1], u'\n') << "line " << line;
        // Set whole, the same lines.
        view.SetExactText(whole);
        EXPECT_EQ(view.ExactText(), whole);
        EXPECT_EQ(Lines(), c.lines);
    }
}

// The anchor stays at 0 while Shift is held, so each expected text runs from the start to the
// caret. The caret goes 12, 18, 19, 20, 13, 12, 10, 0, 26, 19. The step from 12 to 10 shows that
// CR LF is passed as one unit, while the lone LF at 18 takes a single step.
TEST_F(OutputViewTest, KeyboardSelectionCopiesTheExactSubstring)
{
    const QString text = u"first line\r\nsecond\nthird\r\n"_qs;
    view.SetExactText(text);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString selected;
    };
    const Step steps[] = {
        {Qt::Key_Down, Qt::ShiftModifier, u"first line\r\n"_qs},
        {Qt::Key_End, Qt::ShiftModifier, u"first line\r\nsecond"_qs},
        {Qt::Key_Right, Qt::ShiftModifier, u"first line\r\nsecond\n"_qs},
        {Qt::Key_Right, Qt::ShiftModifier, u"first line\r\nsecond\nt"_qs},
        {Qt::Key_Up, Qt::ShiftModifier, u"first line\r\ns"_qs},
        {Qt::Key_Left, Qt::ShiftModifier, u"first line\r\n"_qs},
        {Qt::Key_Left, Qt::ShiftModifier, u"first line"_qs},
        {Qt::Key_Home, Qt::ShiftModifier, u""_qs},
        {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, text},
        {Qt::Key_Up, Qt::ShiftModifier, u"first line\r\nsecond\n"_qs},
        {Qt::Key_Right, Qt::NoModifier, u""_qs},
    };
    // The steps build on each other: each key starts from the caret and anchor the one before
    // left, so their order cannot be changed.
    for (const Step& step : steps) {
        Key(step.key, step.modifiers);
        EXPECT_EQ(view.SelectedText(), step.selected) << "after key " << step.key;
    }
    // Offsets count the CR: "first line" ends at 10, its CR LF takes 10 and 11, and "second"
    // starts at 12. The copied text must keep the lone LF and not turn it into CR LF.
    view.SetSelection(12, 19);  // "second\n"
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"second\n");
}

TEST_F(OutputViewTest, CtrlArrowsMoveByWordsAndShiftExtends)
{
    // Word starts as in Qt's other text views: punctuation is a word of its own, a line
    // end is a stop, and a move over a line break lands on the next line's start.
    const QString text = u"Reply from 198.18.0.2: bytes=32\r\n\r\nPing\n"_qs;
    view.SetExactText(text);
    // The dots of the address at 14, 17 and 19 are stops, and so is the line end at 31. From there
    // the caret goes to 33, the empty line, then to 35, "Ping". The second 40 checks that a move
    // at the end of the text stays put.
    const qsizetype rightStops[] = {6, 11, 14, 15, 17, 18, 19, 20, 21, 23, 28, 29, 31, 33, 35, 39, 40, 40};
    for (qsizetype stop : rightStops) {
        Key(Qt::Key_Right, Qt::ControlModifier);
        EXPECT_EQ(view.CursorPosition(), stop) << view.ExactText().mid(0, stop).toStdString();
        EXPECT_FALSE(view.HasSelection());
    }
    // Leftwards the stops are not quite the same: from the empty line at 33 the caret goes to 29,
    // the start of "32", without stopping at the line end 31. The second 0 checks the start of the
    // text.
    const qsizetype leftStops[] = {35, 33, 29, 28, 23, 21, 20, 19, 18, 17, 15, 14, 11, 6, 0, 0};
    view.SetSelection(39, 39);
    for (qsizetype stop : leftStops) {
        Key(Qt::Key_Left, Qt::ControlModifier);
        EXPECT_EQ(view.CursorPosition(), stop);
    }

    // Ctrl+Shift extends from the anchor; a plain Ctrl move drops the selection.
    view.SetSelection(0, 0);
    Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), u"Reply from ");
    // The caret goes back from 11 to 6 while the anchor stays at 0, so the selection shrinks
    // instead of starting anew.
    Key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), u"Reply ");
    view.SetSelection(31, 31);
    Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), u"\r\n") << "the line break is selected whole";
    // The caret stands at 33 after the extending move. Without Shift it goes on to the next stop,
    // 35, and does not merely collapse the selection.
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_FALSE(view.HasSelection());
    EXPECT_EQ(view.CursorPosition(), 35);
}

// The view as a screen reader sees it through Qt's accessibility interface.
class OutputViewAccessibility : public OutputViewTest {
public:
    // A piece of text with its range in shown offsets, the end not included. It is public because
    // PrintTo outside the class names it, and EXPECT_EQ needs its comparison.
    struct Item {
        QString text;
        int start, end;
        bool operator==(const Item& other) const
        {
            return text == other.text && start == other.start && end == other.end;
        }
    };

protected:
    // Qt keeps the interface in its own cache and owns it, so the tests must not delete it.
    QAccessibleInterface* Interface() { return QAccessible::queryAccessibleInterface(&view); }
    QAccessibleTextInterface* Text()
    {
        QAccessibleInterface* face = Interface();
        return face ? face->textInterface() : nullptr;
    }
    enum Side { BEFORE, AT, AFTER };
    // Asks for the piece before, at or after an offset. The range starts as -2, so a call that
    // leaves it unset cannot pass for the -1, -1 that means there is no such piece. The text
    // interface is not checked here; a test has to do so before calling.
    Item Get(Side side, int offset, QAccessible::TextBoundaryType type)
    {
        Item item{{}, -2, -2};
        QAccessibleTextInterface* text = Text();
        item.text = side == BEFORE ? text->textBeforeOffset(offset, type, &item.start, &item.end)
                    : side == AT   ? text->textAtOffset(offset, type, &item.start, &item.end)
                                   : text->textAfterOffset(offset, type, &item.start, &item.end);
        return item;
    }
};

// gtest finds this by argument-dependent lookup and uses it to print a failed comparison, so it
// has to stay in the namespace of the class that holds Item.
void PrintTo(const OutputViewAccessibility::Item& item, std::ostream* out)
{
    *out << '"' << item.text.toStdString() << "\" [" << item.start << ", " << item.end << ")";
}

TEST_F(OutputViewAccessibility, ShowsTheTextWithoutCrsAndItsLines)
{
    QAccessibleInterface* face = Interface();
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->textInterface(), nullptr);
    EXPECT_EQ(face->role(), QAccessible::EditableText);
    EXPECT_TRUE(face->state().readOnly);
    EXPECT_TRUE(face->state().multiLine);

    view.SetExactText(u"Pinging 198.18.0.2\r\n\r\nReply\nsplit"_qs);
    // The CR comes alone and its LF with the next append. The reader must still get one line break
    // there, with no trace of the CR.
    view.AppendExactText(u"\r"_qs);
    view.AppendExactText(u"\nend"_qs);
    // 35 characters, against 38 in the exact text with its three CRs. The lines start at shown
    // offsets 0, 19, 20, 26 and 32, which the cases below rely on.
    const QString shown = u"Pinging 198.18.0.2\n\nReply\nsplit\nend"_qs;
    QAccessibleTextInterface* text = Text();
    EXPECT_EQ(text->characterCount(), shown.size());
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    EXPECT_EQ(text->text(8, 18), u"198.18.0.2");
    EXPECT_EQ(face->text(QAccessible::Value), shown);

    using T = QAccessible::TextBoundaryType;
    // A line piece includes its LF, and offset 35, the end of the text, still belongs to the last
    // line, though as a character it is an empty piece. Blanks are word pieces of their own, so
    // the one after offset 2 is the blank at 7. The address counts as one word here, unlike for
    // Ctrl+arrow, which stops at its dots.
    const struct {
        Side side;
        int offset;
        T type;
        Item item;
    } cases[] = {
        {AT, 0, T::LineBoundary, {u"Pinging 198.18.0.2\n"_qs, 0, 19}},
        {AT, 18, T::LineBoundary, {u"Pinging 198.18.0.2\n"_qs, 0, 19}},
        {AT, 19, T::LineBoundary, {u"\n"_qs, 19, 20}},
        {AT, 22, T::LineBoundary, {u"Reply\n"_qs, 20, 26}},
        {AT, 33, T::LineBoundary, {u"end"_qs, 32, 35}},
        {AT, 35, T::LineBoundary, {u"end"_qs, 32, 35}},
        {BEFORE, 22, T::LineBoundary, {u"\n"_qs, 19, 20}},
        {AFTER, 22, T::LineBoundary, {u"split\n"_qs, 26, 32}},
        {BEFORE, 3, T::LineBoundary, {{}, -1, -1}},
        {AFTER, 33, T::LineBoundary, {{}, -1, -1}},
        {AT, 10, T::WordBoundary, {u"198.18.0.2"_qs, 8, 18}},
        {AT, 7, T::WordBoundary, {u" "_qs, 7, 8}},
        {AFTER, 2, T::WordBoundary, {u" "_qs, 7, 8}},
        {BEFORE, 8, T::WordBoundary, {u" "_qs, 7, 8}},
        {AT, 20, T::WordBoundary, {u"Reply"_qs, 20, 25}},
        {AT, 8, T::CharBoundary, {u"1"_qs, 8, 9}},
        {AT, 18, T::CharBoundary, {u"\n"_qs, 18, 19}},
        {AFTER, 8, T::CharBoundary, {u"9"_qs, 9, 10}},
        {AT, 35, T::CharBoundary, {{}, 35, 35}},
        {AT, 4, T::NoBoundary, {shown, 0, 35}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " offset " << c.offset << " type " << int(c.type));
        EXPECT_EQ(Get(c.side, c.offset, c.type), c.item);
    }
}

TEST_F(OutputViewAccessibility, CaretAndSelectionFollowClicksAndKeys)
{
    view.SetExactText(u"first line\r\nsecond\r\nthird\r\n"_qs);  // shown: "first line\nsecond\nthird\n"
    QAccessibleTextInterface* text = Text();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->cursorPosition(), 0);
    EXPECT_EQ(text->selectionCount(), 0);

    // A click on the second line, after "sec".
    Mouse(QEvent::MouseButtonPress, At(15), Qt::LeftButton);
    // Without the release the view could still take the button as held when the keys follow.
    Mouse(QEvent::MouseButtonRelease, At(15), Qt::NoButton);
    EXPECT_EQ(view.CursorPosition(), 15);
    EXPECT_EQ(text->cursorPosition(), 14) << "one CR before it is not shown";
    EXPECT_EQ(text->selectionCount(), 0);

    // Shift+End and Shift+Down select; the reader gets shown offsets.
    Key(Qt::Key_End, Qt::ShiftModifier);
    int start = -1, end = -1;
    // Asserted, because selection(0) has a range to give only if there is a selection.
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(14, 17));
    EXPECT_EQ(text->text(start, end), u"ond");
    // The caret was at column 6 of "second", but "third" has only 5 characters, so it stops at the
    // end of that line: 25 in the exact text, 23 as shown with two CRs before it.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), u"ond\nthird");
    EXPECT_EQ(text->cursorPosition(), 23);
    EXPECT_EQ(view.SelectedText(), u"ond\r\nthird");

    // The reader sets caret and selection in its own offsets.
    text->setSelection(0, 11, 17);
    EXPECT_EQ(view.SelectedText(), u"second");
    text->setCursorPosition(18);
    EXPECT_EQ(view.CursorPosition(), 20);
    EXPECT_FALSE(view.HasSelection());
    // 24 is the shown length, so this covers the whole text, and the final CR LF must be part of
    // the selection too.
    text->addSelection(0, 24);
    EXPECT_EQ(view.SelectedText(), view.ExactText());
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);

    // Where a character is drawn, and back.
    const QRect cell = text->characterRect(12);
    EXPECT_GT(cell.width(), 0);
    // The point lies a quarter of the cell left of its centre, within the left half. Right of the
    // centre the nearest caret place would be 13.
    EXPECT_EQ(text->offsetAtPoint(cell.center() - QPoint(cell.width() / 4, 0)), 12);
}

// A long report: asking about its last line does not cost the whole text each time.
TEST_F(OutputViewAccessibility, LinesOfALongReportAndAppendsAfterwards)
{
    FillLines(20000);  // 40 characters and CR LF each
    QAccessibleTextInterface* text = Text();
    ASSERT_NE(text, nullptr);
    // 41 for each line, as the CR is not counted: 820000 in all.
    EXPECT_EQ(text->characterCount(), 20000 * 41);
    int start = -1, end = -1;
    EXPECT_EQ(text->textAtOffset(19999 * 41 + 3, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("line 19999 ").leftJustified(40, u'x') + u'\n');
    EXPECT_EQ(start, 19999 * 41);
    // The text has been asked about already, so anything the interface keeps from that must take
    // in the new end. The new line starts at 820000, right after the last LF.
    view.AppendExactText(u"tail"_qs);
    EXPECT_EQ(text->characterCount(), 20000 * 41 + 4);
    EXPECT_EQ(text->textAtOffset(20000 * 41, QAccessible::LineBoundary, &start, &end), u"tail");
    // Here the text becomes far shorter, so offsets kept from the long one would now point past
    // its end.
    view.SetExactText(u"new\r\n"_qs);
    EXPECT_EQ(text->characterCount(), 4);
    EXPECT_EQ(text->text(0, 4), u"new\n");
}

TEST_F(OutputViewTest, SelectAllAndCopyGiveTheWholeExactText)
{
    const QString text = u"The IP is: 198.18.0.1\r\n\r\nReply\n\r\nsplit\r"_qs;
    // Offset 30 is just after "Reply", so the second part begins with the lone LF. The CR LF
    // pairs, the lone LF and the final lone CR must all reach the clipboard unchanged.
    view.SetExactText(text.left(30));
    view.AppendExactText(text.mid(30));
    QApplication::clipboard()->setText(u"before"_qs);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), u"before") << "no selection, nothing copied";
    Key(Qt::Key_A, Qt::ControlModifier);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    EXPECT_EQ(view.FirstVisibleLine(), 0) << "select all does not scroll";
}

TEST_F(OutputViewTest, ContextMenuOffersCopyAndSelectAll)
{
    view.SetExactText(u"one\r\ntwo\r\n"_qs);
    // The caller owns the menu and deletes it.
    QMenu* menu = view.CreateContextMenu();
    const QList<QAction*> actions = menu->actions();
    // Asserted, because the checks below index into the list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_TRUE(actions[0]->text().startsWith(u"&Copy"));
    EXPECT_FALSE(actions[0]->isEnabled()) << "nothing selected yet";
    EXPECT_EQ(actions[1]->text(), u"Select &All");
    actions[1]->trigger();
    delete menu;
    // A new menu is made because Copy was disabled in the first one, which was created while
    // nothing was selected.
    menu = view.CreateContextMenu();
    ASSERT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();
    delete menu;
    EXPECT_EQ(QApplication::clipboard()->text(), u"one\r\ntwo\r\n");
}

TEST_F(OutputViewTest, MouseSelectsByDragShiftClickAndDoubleClick)
{
    const QString text = u"Reply from 198.18.0.1: bytes=32\r\nsecond line\r\nthird\r\n"_qs;
    view.SetExactText(text);
    // These are exact offsets: "from" is at 6 and the first "line" at 40, on the second line, so
    // the drag crosses a CR LF that must be in the selected text.
    const qsizetype from = text.indexOf(u"from"), to = text.indexOf(u"line");
    Mouse(QEvent::MouseButtonPress, At(from), Qt::LeftButton);
    Mouse(QEvent::MouseMove, At(to), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At(to), Qt::NoButton);
    EXPECT_EQ(view.SelectedText(), text.mid(from, to - from));

    const qsizetype third = text.indexOf(u"third");
    // Shift keeps the anchor of the drag at 6 and moves only the other end, from 40 to 46.
    Mouse(QEvent::MouseButtonPress, At(third), Qt::LeftButton, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, At(third), Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(view.SelectedText(), text.mid(from, third - from));

    const qsizetype inAddress = text.indexOf(u"18.0");
    Mouse(QEvent::MouseButtonPress, At(inAddress), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At(inAddress), Qt::NoButton);
    EXPECT_FALSE(view.HasSelection()) << "a plain click only places the caret";
    // The point is on the "18" within the address. A double click takes the address whole, from 11
    // to 21, although Ctrl+arrow stops at its dots.
    Mouse(QEvent::MouseButtonDblClick, At(inAddress), Qt::LeftButton);
    EXPECT_EQ(view.SelectedText(), u"198.18.0.1");

    // A click right of a line's end lands before its CR LF, never between CR and LF.
    Mouse(QEvent::MouseButtonPress, At(text.indexOf(u"\r\nthird")) + QPoint(200, 0), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At(text.indexOf(u"\r\nthird")) + QPoint(200, 0), Qt::NoButton);
    // The CR is at 44, so the caret must be there and not at 45, which lies between CR and LF.
    EXPECT_EQ(view.CursorPosition(), text.indexOf(u"\r\nthird"));
}

TEST_F(OutputViewTest, TypingChangesNothing)
{
    view.SetExactText(u"kept\r\n"_qs);
    // The \b arrives as Backspace, so together with Delete, Return and Ctrl+V both ways of
    // removing and of inserting text are tried.
    QTest::keyClicks(&view, u"typed\b"_qs);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Return);
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(view.ExactText(), u"kept\r\n");
}

TEST_F(OutputViewTest, ClearResetsTextSelectionAndScrolling)
{
    FillLines(100);
    // The long last line has no line end, so Ctrl+Shift+End puts the caret far to the right as
    // well as far down. That moves both scroll positions away from 0.
    view.AppendExactText(QString(300, u'w'));
    Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    // Asserted, since the checks for 0 after clearing would prove nothing if the view had never
    // scrolled.
    ASSERT_GT(view.FirstVisibleLine(), 0);
    ASSERT_GT(view.HorizontalOffset(), 0);
    view.SetExactText(QString());
    EXPECT_EQ(view.ExactText(), u"");
    EXPECT_EQ(view.LineCount(), 1);
    EXPECT_EQ(view.LineText(0), u"");
    EXPECT_FALSE(view.HasSelection());
    EXPECT_EQ(view.CursorPosition(), 0);
    EXPECT_EQ(view.FirstVisibleLine(), 0);
    EXPECT_EQ(view.HorizontalOffset(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    Key(Qt::Key_A, Qt::ControlModifier);
    // With no text there is nothing to select, so select all must leave an empty selection and no
    // stale range.
    EXPECT_EQ(view.SelectedText(), u"");
}

TEST_F(OutputViewTest, ScrollPositionStaysOnAppendAndFollowsScrollToEnd)
{
    FillLines(100);
    // Waits well past the coalescing time, so a delayed scroll that an append had wrongly asked
    // for would have happened by now.
    Pump(3 * OutputView::SCROLL_COALESCE_MS);
    const int shown = view.VisibleLineCount();
    ASSERT_GT(shown, 2);
    ASSERT_LT(shown, 100);
    // The bar counts in lines. 100 filled lines make 101 with the empty one at the end, and its
    // maximum is the first line shown when that last one is at the bottom.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), view.LineCount() - shown);
    EXPECT_EQ(view.FirstVisibleLine(), 0) << "appending alone does not scroll";

    view.verticalScrollBar()->setValue(40);
    FillLines(10);
    Pump(3 * OutputView::SCROLL_COALESCE_MS);
    EXPECT_EQ(view.FirstVisibleLine(), 40) << "a reader's place is kept";

    for (int i = 0; i < 5; ++i) {
        FillLines(1);
        // Unlike RequestScrollToEnd, this takes effect at once, so the position is checked without
        // pumping events.
        view.ScrollToEnd();
        EXPECT_EQ(view.FirstVisibleLine(), view.LineCount() - shown) << "the end follows each line";
    }
    // The last line (empty, after the final CR LF) sits whole at the bottom.
    const QPointF last = view.PointOf(view.ExactText().size());
    EXPECT_LE(last.y() + view.fontMetrics().height(), view.viewport()->height());
}

TEST_F(OutputViewTest, ScrollRequestsOfARunAreDoneOnceForManyLines)
{
    const int shown = view.VisibleLineCount();
    int moves = 0;
    // valueChanged is emitted only when the value really changes, so this counts the moves of the
    // bar and not the requests.
    QObject::connect(view.verticalScrollBar(), &QScrollBar::valueChanged, [&] { ++moves; });
    for (int i = 0; i < 200; ++i) {
        FillLines(1);
        view.RequestScrollToEnd();
    }
    // No events have been pumped since the first request, so the delayed scroll has had no chance
    // to run.
    EXPECT_EQ(view.FirstVisibleLine(), 0) << "the scroll waits for the quiet moment";
    Pump(3 * OutputView::SCROLL_COALESCE_MS);
    EXPECT_EQ(view.FirstVisibleLine(), view.LineCount() - shown) << "and then shows the end";
    EXPECT_EQ(moves, 1);
}

// A run's frames move the bar's range and position; once its thumb is at its least length
// at the end the bar looks the same and is not painted again, but any change of its look is.
TEST_F(OutputViewTest, TheBarIsPaintedOnlyWhenItsLookChanges)
{
    QScrollBar* bar = view.verticalScrollBar();
    // Counts the paint events that reach the bar and returns false, so the bar still gets them and
    // paints as usual. Qt drops the filter when the counter is destroyed, which happens before the
    // view goes.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    bar->installEventFilter(&counter);
    // One frame of a run: lines are added, the end is shown, and the pump lets pending paint
    // events arrive so that they are counted.
    auto frame = [&](int lines) {
        FillLines(lines);
        view.ShowEnd();
        Pump(1);
    };
    const int least = view.style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, bar);
    // Grown until the thumb has its least length.
    QStyleOptionSlider option;
    // Works out the thumb from the bar's present range, position and page step, through the same
    // style that gives the least length. The option is filled again on each call because every
    // frame changes the range.
    auto thumb = [&] {
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        option.subControls = QStyle::SC_All;
        return view.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    };
    int frames = 0;
    // A longer text makes a shorter thumb, so this ends once the least length is reached. The
    // limit of 1000 frames keeps a style whose thumb never gets that short from looping for ever;
    // the ASSERT then reports it.
    while (thumb().height() > least && frames++ < 1000)
        frame(25);
    ASSERT_LT(frames, 1000);
    // One more frame before the count is taken, so that a repaint due to the last change of length
    // is not counted against the frames that follow.
    frame(25);
    const int before = counter.paints;
    for (int i = 0; i < 10; ++i)
        frame(25);
    EXPECT_EQ(counter.paints, before) << "nothing of the bar changed";
    // The missing paints must not come from a bar that stood still: its value has to have grown
    // with the range.
    EXPECT_EQ(bar->value(), bar->maximum()) << "and it still follows the end";
    EXPECT_EQ(view.FirstVisibleLine(), view.LineCount() - view.VisibleLineCount());

    bar->setValue(0);
    Pump(1);
    EXPECT_GT(counter.paints, before) << "the thumb moved to the top";
    const int atTop = counter.paints;
    // The thumb keeps its least length but jumps from the top to the bottom, so a check of its
    // length alone would miss this repaint.
    frame(25);
    EXPECT_EQ(view.FirstVisibleLine(), view.LineCount() - view.VisibleLineCount());
    EXPECT_GT(counter.paints, atTop) << "and back to the end";
}

TEST_F(OutputViewTest, LongLinesAreReachedSidewaysWithoutABar)
{
    const QString wide = QString(400, u'w') + u"END"_qs;
    view.SetExactText(u"short\r\n"_qs + wide + u"\r\n"_qs);
    EXPECT_FALSE(view.horizontalScrollBar()->isVisible());
    // "short" and its CR LF take 7 characters, so 7 is the start of the wide line.
    view.SetSelection(7, 7);
    Key(Qt::Key_End);
    EXPECT_GT(view.HorizontalOffset(), 0) << "the caret is followed";
    const QPointF caret = view.PointOf(view.CursorPosition());
    EXPECT_GE(caret.x(), 0);
    EXPECT_LT(caret.x(), view.viewport()->width());
    Key(Qt::Key_Home);
    EXPECT_EQ(view.HorizontalOffset(), 0);

    // One notch of an ordinary wheel: an angle of -120 on the vertical axis and no pixel delta.
    // Shift is what must turn it sideways, so the first visible line stays 0.
    QWheelEvent wheel(QPointF(50, 50), view.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_GT(view.HorizontalOffset(), 0) << "Shift+wheel scrolls sideways";
    EXPECT_EQ(view.FirstVisibleLine(), 0);
    // Sends the same notch until the offset no longer changes. Starting from -1 makes sure the
    // loop runs at least once, as the offset is never that value.
    for (int before = -1; before != view.HorizontalOffset();) {
        before = view.HorizontalOffset();
        QApplication::sendEvent(view.viewport(), &wheel);
    }
    // The two bounds together fix the stopping place: at most 10 pixels past the widest line, yet
    // far enough that its end is within the viewport.
    EXPECT_LE(view.HorizontalOffset(), view.fontMetrics().horizontalAdvance(wide) + 10)
        << "no further than the widest line";
    EXPECT_GT(view.HorizontalOffset(), view.fontMetrics().horizontalAdvance(wide) - view.viewport()->width());
}

TEST_F(OutputViewTest, PaintsTheShownLinesAndTheSelectionInThePalettesColours)
{
    view.SetExactText(u"MMMMMMMMMM\r\nMMMMMMMMMM\r\n"_qs);
    // 12 to 22 covers the ten letters without their CR LF, so both ends are on the second line and
    // neither highlight nor caret belongs on the empty third one.
    view.SetSelection(12, 22);  // the second line
    const QImage image = view.viewport()->grab().toImage();
    const QColor base = view.palette().color(QPalette::Base);
    const QColor highlight = view.palette().color(QPalette::Highlight);
    const int height = view.fontMetrics().height();
    // Counts pixels in the left half of a line's height. With same true it counts those of the
    // given colour, with same false those that differ from it, so 0 differing from the base means
    // an empty row.
    auto count = [&](int row, const QColor& colour, bool same) {
        int n = 0;
        const int top = qRound(view.PointOf(view.LineStart(row)).y());
        for (int y = top; y < top + height && y < image.height(); ++y)
            for (int x = 0; x < image.width() / 2; ++x)
                n += (image.pixelColor(x, y) == colour) == same;
        return n;
    };
    EXPECT_GT(count(0, base, false), 0) << "the first line has text";
    EXPECT_EQ(count(0, highlight, true), 0) << "and is not selected";
    EXPECT_GT(count(1, highlight, true), 0) << "the second line is selected";
    EXPECT_EQ(count(2, base, false), 0) << "the empty last line shows nothing";
}

}  // namespace
