/*
 * Shows a growing read-only text with caret, selection, scrolling and screen reader support,
 * laying out just the lines in view. The text sits in a line table; positions in it count CRs,
 * while columns and shown offsets leave them out, and painting, mouse, keys and accessibility
 * share the same conversions between the two. Appending text only marks the bar and the lines
 * stale and starts a timer; Follow later brings range, position and picture up to date together.
 * Methods here that move the vertical bar refresh its stale range first, or the move would stop at
 * the old end.
 */
#include "platform/qt/OutputView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

constexpr int OUTPUT_MARGIN = 4;           // pixels between the frame and the text
constexpr int OUTPUT_DRAG_SCROLL_MS = 50;  // line pace while a drag is held above or below

QString FromU16(std::u16string_view text)
{
    // QChar and char16_t are both 16 bits wide, so the units are taken as they are. The QString
    // makes its own copy, which lets callers pass a temporary string.
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

bool IsWordChar(QChar c)
{
    // Host names and addresses select whole on a double click.
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'-';
}

// What screen readers see of the view: its shown text (no CRs, lines ended by LF) with the
// caret and the selection, in shown offsets. Lines come from the line table, so asking
// about a line of a long report costs that line, not the report.
class OutputViewAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is editable text, as for other multi-line boxes; state() adds that it is read-only.
    explicit OutputViewAccessible(OutputView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because of the two base classes: the text interface lies at another
        // address than the object's first base, and a void pointer would lose that difference.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // Copies the whole shown text, unlike the offset calls below, which touch the lines they
        // are asked about.
        if (kind == QAccessible::Value)
            return View()->DisplayText();
        return QAccessibleWidget::text(kind);
    }

    // Selection and caret.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // The outputs are already 0, 0 here, so a wrong index or an empty selection reports an
        // empty range.
        if (index != 0 || !View()->HasSelection())
            return;
        // The anchor may lie after the cursor when the user selected backwards; the interface
        // wants the smaller offset first.
        const qsizetype anchor = View()->SelectionAnchor(), cursor = View()->CursorPosition();
        *start = int(View()->DisplayOffsetOf(std::min(anchor, cursor)));
        *end = int(View()->DisplayOffsetOf(std::max(anchor, cursor)));
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override
    {
        // Both ends go to the cursor, so the caret stays where it was and just the highlight goes.
        if (index == 0)
            View()->SetSelection(View()->CursorPosition(), View()->CursorPosition());
    }
    void setSelection(int index, int start, int end) override
    {
        // The end becomes the cursor, so after this call the caret sits at `end` even when `end`
        // is less than `start`.
        if (index == 0)
            View()->SetSelection(Exact(start), Exact(end));
    }
    int cursorPosition() const override { return int(View()->DisplayOffsetOf(View()->CursorPosition())); }
    void setCursorPosition(int position) override
    {
        const qsizetype at = Exact(position);
        // SetSelection does not scroll, so the line has to be brought into view separately.
        View()->SetSelection(at, at);
        View()->ShowLineOf(at);
    }

    // Text.
    QString text(int start, int end) const override
    {
        const qsizetype from = Exact(start), to = Exact(end);
        if (to <= from)
            return {};
        // The exact piece may hold CRs between its ends, and these must go so that the result's
        // length matches the shown offsets.
        return OutputView::DisplayForm(View()->ExactMid(from, to - from));
    }
    int characterCount() const override { return int(View()->DisplayLength()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        Item(offset, type, start, end);
        return text(*start, *end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        // Finds the item at the offset, then the one holding the character just before its start.
        // In "ab\ncd", offset 4 by lines gives 3 to 5, and asking again at 2 gives 0 to 3, which
        // is "ab" with its LF.
        int atStart = 0, atEnd = 0;
        Item(offset, type, &atStart, &atEnd);
        if (atStart <= 0) {
            *start = *end = -1;
            return {};
        }
        Item(atStart - 1, type, start, end);
        return text(*start, *end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        int atStart = 0, atEnd = 0;
        Item(offset, type, &atStart, &atEnd);
        // The second test catches the empty item that a word or character query yields at the end
        // of the text; there is nothing after it.
        if (atEnd >= characterCount() || atEnd <= atStart) {
            *start = *end = -1;
            return {};
        }
        Item(atEnd, type, start, end);
        return text(*start, *end);
    }

    // Geometry, in screen coordinates.
    QRect characterRect(int offset) const override
    {
        const qsizetype at = Exact(offset);
        const QPointF left = View()->PointOf(at);
        // A line end and the end of the text have no glyph to measure, so they get the width of a
        // space. Other characters reach to the caret position after them.
        qreal width = View()->fontMetrics().horizontalAdvance(u' ');
        if (offset < characterCount() && text(offset, offset + 1) != QStringLiteral("\n"))
            width = View()->PointOf(Exact(offset + 1)).x() - left.x();
        // At least one pixel wide, because a character that shares its caret position with the
        // next one would otherwise give an empty rectangle.
        const QRect local(left.toPoint(), QSize(std::max(1, int(std::ceil(width))), View()->fontMetrics().height()));
        return QRect(View()->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = View()->viewport()->mapFromGlobal(point);
        if (!View()->viewport()->rect().contains(local))
            return -1;
        // PositionAt clamps to the nearest line, so without the test above a point outside the
        // view would still name a character.
        return int(View()->DisplayOffsetOf(View()->PositionAt(local)));
    }
    void scrollToSubstring(int start, int) override { View()->ShowLineOf(Exact(start)); }
    QString attributes(int offset, int* start, int* end) const override
    {
        // One plain run: no attributes anywhere.
        *start = 0;
        *end = characterCount();
        (void)offset;
        return {};
    }

private:
    OutputView* View() const { return static_cast<OutputView*>(widget()); }
    qsizetype Exact(int offset) const { return View()->PositionOfDisplayOffset(offset); }

    // The item of `type` that holds the shown offset: a character, a word or the gap
    // between words (as QTextBoundaryFinder splits a line), or a line with its LF.
    // Sentences and paragraphs are lines: a report line is one statement.
    void Item(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        const int length = characterCount();
        offset = std::clamp(offset, 0, length);
        if (type == QAccessible::NoBoundary) {
            *start = 0;
            *end = length;
            return;
        }
        // Each line but the last owns its LF, so the offset of an LF belongs to the line it ends,
        // not to the one after.
        const qsizetype line = View()->LineOfDisplayOffset(offset);
        const int lineStart = int(View()->DisplayLineStart(line));
        const bool lastLine = line + 1 >= View()->LineCount();
        QString shown = View()->LineText(line);
        if (!lastLine)
            shown += u'\n';
        const int lineEnd = lineStart + int(shown.size());
        if (type == QAccessible::LineBoundary || type == QAccessible::SentenceBoundary ||
            type == QAccessible::ParagraphBoundary) {
            *start = lineStart;
            *end = lineEnd;
            return;
        }
        // Possible on the last line only: elsewhere the LF counts as part of the line, and the
        // offset after it already belongs to the next one.
        if (offset >= lineEnd) {  // the end of the text
            *start = *end = length;
            return;
        }
        const int at = offset - lineStart;
        QTextBoundaryFinder finder(
            type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, shown);
        finder.setPosition(at);
        // On a boundary the item starts right there, otherwise at the boundary before. For words
        // in "ping ok", offset 2 goes back to 0 and on to 4, giving "ping"; offset 4 is a boundary
        // itself and gives the gap from 4 to 5.
        const qsizetype from = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
        finder.setPosition(from);
        qsizetype to = finder.toNextBoundary();
        if (to < 0)
            to = shown.size();
        *start = lineStart + int(from);
        *end = lineStart + int(to);
    }
};

QAccessibleInterface* CreateOutputViewAccessible(const QString& key, QObject* object)
{
    // Qt passes the class name as the key, so this string has to change together with the class. A
    // null result lets Qt ask its other factories.
    if (key == QLatin1String("OutputView") && object && object->isWidgetType())
        return new OutputViewAccessible(static_cast<OutputView*>(object));
    return nullptr;
}

}  // namespace

// The view's vertical bar. A run moves its range and its position every frame, and once the
// thumb is at its least length at the end, those moves change no pixel of it: the bar is
// repainted only when what it shows changes (painting it cost as much as the lines).
class OutputScrollBar final : public QScrollBar {
public:
    explicit OutputScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

    // The changes `change` makes (a range, then a position) are judged together: the bar is
    // repainted once, and only if it then looks different.
    template <class F>
    void Together(F&& change)
    {
        // A counter instead of a flag, so that calls may nest: just the outermost one compares and
        // repaints.
        ++holding;
        change();
        if (--holding == 0 && held) {
            held = false;
            // A bar that was never painted has no look to compare with and counts as changed.
            if (!painted || !(*painted == Shown()))
                update();
        }
    }

protected:
    void sliderChange(SliderChange change) override
    {
        // This holds back the repaint alone. The slider still stores its new range and value and
        // emits its signals, so the view scrolls as usual.
        if (holding > 0) {
            held = true;
            return;
        }
        // While the thumb is held or a button repeats, changes go straight to the base class,
        // since the pressed look is not part of what Shown compares.
        if (painted && *painted == Shown() && !isSliderDown() && repeatAction() == SliderNoAction)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        // Taken at the moment of painting, so later comparisons are against what is on the screen
        // and not against a change that was held back.
        painted = Shown();
        QScrollBar::paintEvent(event);
    }

private:
    // What the style draws from the range and the position: the thumb, and whether the
    // bar is at either end or has nowhere to go.
    struct Look {
        QRect thumb;
        bool atStart = false;
        bool atEnd = false;
        bool still = false;
        bool operator==(const Look& other) const
        {
            return thumb == other.thumb && atStart == other.atStart && atEnd == other.atEnd && still == other.still;
        }
    };
    Look Shown() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        Look look;
        // The style is asked for the thumb's rectangle, so rounding to pixels and the least thumb
        // length are already in it. Two different positions that round to the same rectangle count
        // as equal.
        look.thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        look.atStart = option.sliderPosition <= option.minimum;
        look.atEnd = option.sliderPosition >= option.maximum;
        look.still = option.minimum == option.maximum;
        return look;
    }

    std::optional<Look> painted;  // as last painted
    int holding = 0;
    bool held = false;  // a change came while holding
};

OutputView::OutputView(QWidget* parent) : QAbstractScrollArea(parent), lineBar(new OutputScrollBar(this))
{
    setVerticalScrollBar(lineBar);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // Has to be set before UpdateScrollBars, which divides by it through VisibleLineCount. The
    // floor of 1 keeps that division defined for any font.
    lineHeight = std::max(1, int(std::ceil(QFontMetricsF(font()).height())));
    UpdateScrollBars();
    // The static initializer runs once per process, so many views still install a single factory.
    static const bool accessible = [] {
        QAccessible::installFactory(&CreateOutputViewAccessible);
        return true;
    }();
    (void)accessible;
}

QString OutputView::ExactText() const
{
    return ExactMid(0, TextSize());
}

QString OutputView::ExactMid(qsizetype from, qsizetype length) const
{
    // The start is clamped first, so the room left for the length cannot be negative. With 10
    // units of text, a request for 5 units from 8 returns 2, and one from 20 returns an empty
    // string.
    from = std::clamp<qsizetype>(from, 0, TextSize());
    length = std::clamp<qsizetype>(length, 0, TextSize() - from);
    QString text(length, Qt::Uninitialized);
    table.CopyTo(reinterpret_cast<char16_t*>(text.data()), size_t(from), size_t(length));
    return text;
}

QString OutputView::DisplayForm(const QString& text)
{
    return FromU16(LineTable::DisplayForm(text.toStdU16String()));
}

QString OutputView::DisplayText() const
{
    return FromU16(table.DisplayText());
}

QString OutputView::LineText(qsizetype line) const
{
    return FromU16(table.LineText(size_t(line)));
}

void OutputView::SetExactText(const QString& text)
{
    const bool listening = QAccessible::isActive();
    // Has to be read before the table is replaced, since the update event carries both the old and
    // the new text. Both copies are made only when something listens.
    const QString oldShown = listening ? DisplayText() : QString();
    table.Set(text.toStdU16String());
    // The starts belong to the old text and would give wrong offsets for the new one. Swapping
    // with an empty vector also gives its memory back, which clear() would not.
    std::vector<qsizetype>().swap(displayStarts);
    anchor = cursor = 0;
    xOffset = 0;
    goalX = -1;
    dragging = false;
    dragTimer.stop();
    UpdateScrollBars();
    // Comes after the range is set for the new text, and shows it from its first line.
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (listening) {
        QAccessibleTextUpdateEvent changed(this, 0, oldShown, DisplayText());
        QAccessible::updateAccessibility(&changed);
    }
}

void OutputView::AppendExactText(const QString& text)
{
    if (text.isEmpty())
        return;
    // Taken before the append: the new text continues the line that was last until now, so that
    // line is the first whose picture can change.
    const qsizetype changedLine = LineCount() - 1;
    const bool listening = QAccessible::isActive();
    // The length before the append is the shown offset at which the new text begins; read
    // afterwards it would point past the insertion.
    const qsizetype shownEnd = listening ? DisplayLength() : 0;
    table.Append(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size()));
    // A caret at the very end may now sit inside a CR LF that this text completed.
    anchor = Normalized(anchor);
    cursor = Normalized(cursor);
    // The bar and the new lines show a little later, once for many lines.
    barsStale = true;
    UpdateLines(changedLine);
    StartFollow();
    if (listening) {
        // The shown text is the exact text without CRs, so what it gains is this text without them.
        QAccessibleTextInsertEvent inserted(this, int(shownEnd), DisplayForm(text));
        QAccessible::updateAccessibility(&inserted);
    }
}

void OutputView::ScrollToEnd()
{
    // Without this the maximum would still be that of the text before the latest appends, and the
    // view would stop short of the end.
    SyncScrollBars();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void OutputView::RequestScrollToEnd()
{
    scrollPending = true;
    // Once the first wait has run out, this request is the one the update was held for, so it is
    // carried out at once. Before that it only joins the pending update.
    if (followDue)
        Follow();
    else
        StartFollow();
}

void OutputView::ShowEnd()
{
    scrollPending = true;
    Follow();
}

void OutputView::StartFollow()
{
    // A running timer is left alone. Restarting it at each append would let a steady stream of
    // text push the update back without end.
    if (!followTimer.isActive())
        followTimer.start(SCROLL_COALESCE_MS, this);
}

void OutputView::FollowTimedOut()
{
    // Second timeout: the grace time passed and no scroll request came, so the lines are shown
    // now.
    if (followDue) {
        Follow();
        return;
    }
    // Not painted at once: the timer runs out on a millisecond boundary, just when a run at
    // interval 0 sends its next request and appends its reply, which would then wait for the
    // painting and miss its tick. The run's next scroll request, which comes right after its
    // append, shows it instead; the short wait covers appends that no request follows.
    followDue = true;
    followTimer.start(FOLLOW_GRACE_MS, this);
}

void OutputView::Follow()
{
    // Range, position and new lines in one go: they are painted together, once.
    followTimer.stop();
    followDue = false;
    lineBar->Together([this] {
        // The range has to grow before the position moves to its new maximum. When no scroll was
        // asked for, the range alone changes and the reader keeps their place.
        SyncScrollBars();
        if (scrollPending) {
            scrollPending = false;
            ScrollToEnd();
        }
    });
    if (linesStale) {
        linesStale = false;
        viewport()->update();
    }
}

// Sets both ends and repaints, but leaves the scroll position alone, unlike SetCursor. The goal
// column is dropped because it belonged to the old caret.
void OutputView::SetSelection(qsizetype anchorAt, qsizetype cursorAt)
{
    const qsizetype oldAnchor = anchor, oldCursor = cursor;
    anchor = Normalized(anchorAt);
    cursor = Normalized(cursorAt);
    goalX = -1;
    viewport()->update();
    NotifyCaret(oldAnchor, oldCursor);
}

QString OutputView::SelectedText() const
{
    const qsizetype from = std::min(anchor, cursor);
    const qsizetype to = std::max(anchor, cursor);
    return ExactMid(from, to - from);
}

void OutputView::SelectAll()
{
    SetSelection(0, TextSize());
    OfferSelection();
}

void OutputView::Copy() const
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

QMenu* OutputView::CreateContextMenu()
{
    auto* menu = new QMenu(this);
    const QString copyKeys = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
    // The text after the tab is shown in the menu's shortcut column; it registers no shortcut. The
    // keys themselves are handled in keyPressEvent.
    QAction* copy = menu->addAction(tr("&Copy") + u'\t' + copyKeys, this, [this] { Copy(); });
    // Set once, when the menu is built; a selection made while it is open would not enable the
    // entry.
    copy->setEnabled(HasSelection());
    QAction* all = menu->addAction(tr("Select &All"), this, [this] { SelectAll(); });
    all->setEnabled(TextSize() > 0);
    return menu;
}

qsizetype OutputView::FirstVisibleLine() const
{
    return verticalScrollBar()->value();
}

int OutputView::VisibleLineCount() const
{
    // Counts whole lines: with a height of 110, the margin of 4 and lines of 16, 106 / 16 gives 6,
    // and the part of a seventh is left out. The least is 1, so that paging moves even in a tiny
    // view.
    return std::max(1, (viewport()->height() - OUTPUT_MARGIN) / lineHeight);
}

qsizetype OutputView::LineOf(qsizetype position) const
{
    // A negative position turned into size_t would become a huge one, so it is raised to 0 first.
    return qsizetype(table.LineOf(size_t(std::max<qsizetype>(position, 0))));
}

qsizetype OutputView::ContentEnd(qsizetype line) const
{
    return qsizetype(table.ContentEnd(size_t(line)));
}

qsizetype OutputView::Normalized(qsizetype position) const
{
    return qsizetype(table.Normalized(size_t(std::max<qsizetype>(position, 0))));
}

int OutputView::ColumnOf(qsizetype line, qsizetype position) const
{
    // The column is the index into LineText, so CRs inside the line are skipped. In "ab\rc",
    // position 4 from the line's start is column 3. A position inside the line end counts as the
    // end of the content.
    const qsizetype end = std::min(position, ContentEnd(line));
    int column = 0;
    for (qsizetype at = LineStart(line); at < end; ++at)
        column += At(at) != u'\r';
    return column;
}

qsizetype OutputView::PositionOfColumn(qsizetype line, int column) const
{
    const qsizetype end = ContentEnd(line);
    // The reverse of ColumnOf. Where a CR lies between two shown characters, the position before
    // it is chosen: in "ab\rc", column 2 gives 2 and not 3. A column past the end gives the end of
    // the content.
    qsizetype at = LineStart(line);
    for (int shown = 0; at < end && shown < column; ++at)
        shown += At(at) != u'\r';
    return at;
}

void OutputView::LayOut(QTextLayout& layout, qsizetype line) const
{
    LayOutText(layout, LineText(line));
}

void OutputView::LayOutText(QTextLayout& layout, const QString& text) const
{
    // Lets one layout object serve several lines in turn, as WidestVisibleLine does.
    layout.clearLayout();
    layout.setText(text);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    if (row.isValid()) {
        row.setLineWidth(1e6);
        row.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

qreal OutputView::CaretX(qsizetype position) const
{
    const qsizetype line = LineOf(position);
    QTextLayout layout(QString(), font(), viewport());
    LayOut(layout, line);
    // Measured from the start of the text, without margin and horizontal scroll; PointOf adds
    // those two, while the goal column and EnsureCursorVisible need the bare value.
    return layout.lineCount() ? layout.lineAt(0).cursorToX(ColumnOf(line, position)) : 0;
}

qsizetype OutputView::PositionAt(const QPointF& point) const
{
    // floor keeps points above the view negative, where a plain cast would round towards 0. With
    // lines of 16, y = -10 gives row -1, the line above the first visible one; dragging relies on
    // this to scroll up.
    const qsizetype row = qsizetype(std::floor((point.y() - OUTPUT_MARGIN) / lineHeight));
    const qsizetype line = std::clamp<qsizetype>(FirstVisibleLine() + row, 0, LineCount() - 1);
    QTextLayout layout(QString(), font(), viewport());
    LayOut(layout, line);
    if (!layout.lineCount())
        return LineStart(line);
    // Undoes what PointOf adds, so that both use the same text coordinates.
    const qreal x = point.x() - OUTPUT_MARGIN + xOffset;
    return PositionOfColumn(line, layout.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters));
}

QPointF OutputView::PointOf(qsizetype position) const
{
    position = Normalized(position);
    // Not clamped: for a line above or below the view the point lies outside the viewport.
    const qsizetype row = LineOf(position) - FirstVisibleLine();
    return QPointF(OUTPUT_MARGIN - xOffset + CaretX(position), OUTPUT_MARGIN + qreal(row) * lineHeight);
}

void OutputView::BuildDisplayStarts() const
{
    // Lines before the last are complete, so their starts never change while text is appended.
    if (displayStarts.empty())
        displayStarts.push_back(0);
    // Each step adds the shown length of the last known line plus 1 for its LF. The text
    // "ab\r\nc\r\n" has three lines with starts 0, 3 and 5. Calls after an append only add the
    // starts that are new.
    while (qsizetype(displayStarts.size()) < LineCount()) {
        const qsizetype line = qsizetype(displayStarts.size()) - 1;
        displayStarts.push_back(displayStarts.back() + ColumnOf(line, ContentEnd(line)) + 1);
    }
}

qsizetype OutputView::DisplayLineStart(qsizetype line) const
{
    BuildDisplayStarts();
    return displayStarts[size_t(std::clamp<qsizetype>(line, 0, LineCount() - 1))];
}

qsizetype OutputView::DisplayLength() const
{
    const qsizetype last = LineCount() - 1;
    return DisplayLineStart(last) + ColumnOf(last, ContentEnd(last));
}

qsizetype OutputView::LineOfDisplayOffset(qsizetype offset) const
{
    BuildDisplayStarts();
    const auto after = std::upper_bound(displayStarts.begin(), displayStarts.end(), offset);
    return std::max<qsizetype>(0, qsizetype(after - displayStarts.begin()) - 1);
}

qsizetype OutputView::DisplayOffsetOf(qsizetype position) const
{
    position = Normalized(position);
    const qsizetype line = LineOf(position);
    return DisplayLineStart(line) + ColumnOf(line, position);
}

qsizetype OutputView::PositionOfDisplayOffset(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, DisplayLength());
    const qsizetype line = LineOfDisplayOffset(offset);
    return PositionOfColumn(line, int(offset - DisplayLineStart(line)));
}

void OutputView::ShowLineOf(qsizetype position)
{
    // setValue stops at the bar's maximum, so a stale range could keep a freshly appended line out
    // of reach.
    SyncScrollBars();
    const qsizetype line = LineOf(Normalized(position));
    const qsizetype first = FirstVisibleLine();
    const int shown = VisibleLineCount();
    if (line < first)
        verticalScrollBar()->setValue(int(std::min<qsizetype>(line, INT_MAX)));
    else if (line >= first + shown)
        verticalScrollBar()->setValue(int(std::min<qsizetype>(line - shown + 1, INT_MAX)));
}

void OutputView::MoveCursor(Move move, bool extend)
{
    SyncScrollBars();
    const qsizetype line = LineOf(cursor);
    const qsizetype last = LineCount() - 1;
    const bool vertical = move == Move::Up || move == Move::Down || move == Move::PageUp || move == Move::PageDown;
    // The goal column lives through a series of vertical moves only; any sideways move starts a
    // new one.
    if (!vertical)
        goalX = -1;
    qsizetype to = cursor;
    switch (move) {
    case Move::Left:
    case Move::Right: {
        const bool left = move == Move::Left;
        // Without Shift a selection is closed at the side of the arrow, and the caret moves no
        // further.
        if (HasSelection() && !extend) {
            to = left ? std::min(anchor, cursor) : std::max(anchor, cursor);
        } else if (left && cursor == LineStart(line)) {
            // The step goes to the end of the previous line's content, so a CR LF is crossed with
            // one key press.
            to = line > 0 ? ContentEnd(line - 1) : cursor;
        } else if (!left && cursor == ContentEnd(line)) {
            to = line < last ? LineStart(line + 1) : cursor;
        } else {
            QTextLayout layout(QString(), font(), viewport());
            LayOut(layout, line);
            const int column = ColumnOf(line, cursor);
            // The layout steps by whole characters, so the caret does not stop inside a surrogate
            // pair or before a combining mark.
            to = PositionOfColumn(line,
                                  left ? layout.previousCursorPosition(column) : layout.nextCursorPosition(column));
        }
        break;
    }
    case Move::WordLeft:
    case Move::WordRight: {
        // Word starts as Qt's text views find them; a line end is a stop of its own.
        const bool left = move == Move::WordLeft;
        if (!left && cursor == ContentEnd(line)) {
            to = line < last ? LineStart(line + 1) : cursor;
            break;
        }
        qsizetype from = line;
        int column = ColumnOf(line, cursor);
        // From a line's start the search goes on in the line above, beginning at its end. If that
        // line is "ab cd", column 5 leads to 3, in front of "cd".
        if (left && cursor == LineStart(line)) {
            if (line == 0)
                break;
            from = line - 1;
            column = ColumnOf(from, ContentEnd(from));
        }
        QTextLayout layout(QString(), font(), viewport());
        LayOut(layout, from);
        to = PositionOfColumn(from, left ? layout.previousCursorPosition(column, QTextLayout::SkipWords)
                                         : layout.nextCursorPosition(column, QTextLayout::SkipWords));
        break;
    }
    case Move::Up:
    case Move::Down:
    case Move::PageUp:
    case Move::PageDown: {
        const qsizetype page = VisibleLineCount();
        const qsizetype step = move == Move::Up ? -1 : move == Move::Down ? 1 : move == Move::PageUp ? -page : page;
        const qsizetype target = std::clamp<qsizetype>(line + step, 0, last);
        // The view moves by the same page as the caret, so the caret keeps its row on the screen.
        // With 6 lines shown from 45, a caret on 50 goes to 56 while the top goes to 51.
        if (move == Move::PageUp || move == Move::PageDown)
            verticalScrollBar()->setValue(int(std::clamp<qsizetype>(FirstVisibleLine() + step, 0, INT_MAX)));
        // Kept from the first vertical move on, so that passing through a short line does not pull
        // the caret to the left for good. SetCursor must leave it alone for this to work.
        if (goalX < 0)
            goalX = CaretX(cursor);
        if (target != line) {
            QTextLayout layout(QString(), font(), viewport());
            LayOut(layout, target);
            to = layout.lineCount() ? PositionOfColumn(target, layout.lineAt(0).xToCursor(goalX)) : LineStart(target);
        }
        break;
    }
    case Move::LineStart:
        to = LineStart(line);
        break;
    case Move::LineEnd:
        to = ContentEnd(line);
        break;
    case Move::TextStart:
        to = 0;
        break;
    case Move::TextEnd:
        to = TextSize();
        break;
    }
    SetCursor(to, extend);
}

void OutputView::SetCursor(qsizetype position, bool extend)
{
    // The old ends are kept so that NotifyCaret can tell what really changed.
    const qsizetype oldAnchor = anchor, oldCursor = cursor;
    cursor = Normalized(position);
    if (!extend)
        anchor = cursor;
    RestartCaret();
    EnsureCursorVisible();
    viewport()->update();
    NotifyCaret(oldAnchor, oldCursor);
}

void OutputView::NotifyCaret(qsizetype oldAnchor, qsizetype oldCursor)
{
    if (!QAccessible::isActive())
        return;
    if (cursor != oldCursor) {
        QAccessibleTextCursorEvent moved(this, int(DisplayOffsetOf(cursor)));
        QAccessible::updateAccessibility(&moved);
    }
    const qsizetype from = std::min(anchor, cursor), to = std::max(anchor, cursor);
    // The ends are compared in order, so a selection whose anchor and cursor merely swap is not
    // reported as new. A plain caret move reports an empty range at its new place.
    if (from != std::min(oldAnchor, oldCursor) || to != std::max(oldAnchor, oldCursor)) {
        QAccessibleTextSelectionEvent selected(this, int(DisplayOffsetOf(from)), int(DisplayOffsetOf(to)));
        selected.setCursorPosition(int(DisplayOffsetOf(cursor)));
        QAccessible::updateAccessibility(&selected);
    }
}

void OutputView::EnsureCursorVisible()
{
    ShowLineOf(cursor);
    // Sideways the view jumps by a quarter of its width, as edit boxes with auto scroll do.
    const int width = std::max(1, viewport()->width() - 2 * OUTPUT_MARGIN);
    const int x = int(std::ceil(CaretX(cursor)));
    // With a width of 400 and no offset, a caret at 450 sets the offset to 150 and so appears at
    // 300, with a quarter of the view free ahead of it.
    if (x < xOffset)
        xOffset = std::max(0, x - width / 4);
    else if (x >= xOffset + width)
        xOffset = x - width + width / 4;
}

int OutputView::WidestVisibleLine() const
{
    QTextLayout layout(QString(), font(), viewport());
    const qsizetype first = FirstVisibleLine();
    // One more than the whole lines, for the line that may be cut off at the bottom.
    const qsizetype end = std::min(LineCount(), first + VisibleLineCount() + 1);
    qreal widest = 0;
    for (qsizetype line = first; line < end; ++line) {
        LayOut(layout, line);
        if (layout.lineCount())
            widest = std::max(widest, layout.lineAt(0).naturalTextWidth());
    }
    return int(std::ceil(widest));
}

void OutputView::ScrollHorizontally(int pixels)
{
    // Room for both margins and one pixel for the caret after the last character.
    const int limit = std::max(0, WidestVisibleLine() + 2 * OUTPUT_MARGIN + 1 - viewport()->width());
    int to = xOffset + pixels;
    // The offset may already lie beyond the limit when a long line has left the view. Then a move
    // to the right does nothing instead of jumping back: limit 100, offset 300 and 20 pixels more
    // give 300.
    if (pixels > 0)
        to = std::min(to, std::max(limit, xOffset));
    to = std::max(0, to);
    if (to != xOffset) {
        xOffset = to;
        viewport()->update();
    }
}

void OutputView::SyncScrollBars()
{
    if (barsStale)
        UpdateScrollBars();
}

void OutputView::UpdateScrollBars()
{
    barsStale = false;
    const int shown = VisibleLineCount();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(1);
    bar->setPageStep(shown);
    // The last position puts the last line at the bottom: 100 lines with 6 shown give 0 to 94. A
    // text that fits gives 0 to 0.
    bar->setRange(0, int(std::clamp<qsizetype>(LineCount() - shown, 0, INT_MAX)));
    horizontalScrollBar()->setRange(0, 0);
}

void OutputView::UpdateLines(qsizetype fromLine)
{
    // Lines below the view need no painting; the scroll bar shows that they came. A painting
    // per appended line would hold up the thread that appends more (a run adds one a millisecond).
    if (fromLine <= FirstVisibleLine() + VisibleLineCount())
        linesStale = true;
}

void OutputView::RestartCaret()
{
    caretShown = true;
    // The flash time covers a full cycle of on and off, so 1000 ms means a switch every 500. Zero
    // or less means no blinking, and the caret then stays on.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0)
        caretTimer.start(flash / 2, this);
    else
        caretTimer.stop();
}

void OutputView::OfferSelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The selection clipboard is the one that a middle click pastes on X11. Callers offer to it
    // when a selection is finished, not at each step of a drag, and an empty selection leaves its
    // content as it was.
    if (clipboard->supportsSelection() && HasSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

bool OutputView::event(QEvent* event)
{
    // Copy and Select All belong to the box while it has the focus, not to window shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            // An accepted override makes Qt deliver the key as an ordinary press, which then
            // reaches keyPressEvent.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

std::shared_ptr<QTextLayout> OutputView::PaintLayout(const QString& text)
{
    // Looks up by text and not by line number, so after scrolling by one line the others are found
    // again. The frame being painted is searched too, which lets equal lines share one layout.
    for (const std::vector<ShownLayout>* laidOut : {&painting, &lastPainted})
        for (const ShownLayout& shown : *laidOut)
            if (shown.text == text)
                return shown.layout;
    auto layout = std::make_shared<QTextLayout>(QString(), font(), viewport());
    // Kept shaped: without the cache a layout drops its glyphs when laid out and shapes the
    // text again on every draw.
    layout->setCacheEnabled(true);
    LayOutText(*layout, text);
    return layout;
}

void OutputView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& colours = palette();  // its colour group follows enabled and active
    painter.setPen(colours.color(QPalette::Text));
    const qsizetype from = std::min(anchor, cursor);
    const qsizetype to = std::max(anchor, cursor);
    const bool caret = hasFocus() && caretShown && isEnabled();
    const qsizetype caretLine = LineOf(cursor);
    const int height = viewport()->height();
    painting.clear();
    int y = OUTPUT_MARGIN;
    for (qsizetype line = FirstVisibleLine(); line < LineCount() && y < height; ++line, y += lineHeight) {
        QString text = LineText(line);
        // Has to come before the text is moved into the list on the next line.
        std::shared_ptr<QTextLayout> laidOut = PaintLayout(text);
        painting.push_back({std::move(text), laidOut});
        QTextLayout& layout = *laidOut;
        if (!layout.lineCount())
            continue;
        const QPointF origin(OUTPUT_MARGIN - xOffset, y);
        const qsizetype start = LineStart(line);
        const qsizetype end = ContentEnd(line);
        QList<QTextLayout::FormatRange> selection;
        // Columns are cut to this line: for a line from 10 to 15 and a selection from 12 to 30,
        // the range starts at column 2 and is 3 long. On an empty line it has length 0, and just
        // the line end below is highlighted.
        if (from < to && from <= end && to > start) {
            QTextLayout::FormatRange range;
            range.start = ColumnOf(line, std::max(from, start));
            range.length = ColumnOf(line, std::min(to, end)) - range.start;
            range.format.setBackground(colours.brush(QPalette::Highlight));
            range.format.setForeground(colours.brush(QPalette::HighlightedText));
            selection.append(range);
        }
        layout.draw(&painter, origin, selection);
        // A selected line end shows as a space's width of highlight after the text.
        if (from < to && from <= end && to > end && line + 1 < LineCount()) {
            const qreal x = origin.x() + layout.lineAt(0).naturalTextWidth();
            const qreal space = QFontMetricsF(font()).horizontalAdvance(u' ');
            painter.fillRect(QRectF(x, y, space, lineHeight), colours.brush(QPalette::Highlight));
        }
        if (caret && line == caretLine)
            layout.drawCursor(&painter, origin, ColumnOf(line, cursor), 1);
    }
    // Keeps this frame's layouts for the next one and lets go of those that were used in neither,
    // so the store does not grow with the text.
    lastPainted.swap(painting);
    painting.clear();
}

void OutputView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many lines fit, and with it the page step and the last position.
    UpdateScrollBars();
}

void OutputView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        lastPainted.clear();  // laid out in the old font
        lineHeight = std::max(1, int(std::ceil(QFontMetricsF(font()).height())));
        UpdateScrollBars();
        viewport()->update();
    } else if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange ||
               event->type() == QEvent::ActivationChange) {
        viewport()->update();
    }
}

void OutputView::keyPressEvent(QKeyEvent* event)
{
    struct KeyMove {
        QKeySequence::StandardKey key;
        Move move;
        bool extend;
    };
    static const KeyMove KEY_MOVES[] = {
        {QKeySequence::MoveToPreviousChar, Move::Left, false},
        {QKeySequence::SelectPreviousChar, Move::Left, true},
        {QKeySequence::MoveToNextChar, Move::Right, false},
        {QKeySequence::SelectNextChar, Move::Right, true},
        {QKeySequence::MoveToPreviousWord, Move::WordLeft, false},
        {QKeySequence::SelectPreviousWord, Move::WordLeft, true},
        {QKeySequence::MoveToNextWord, Move::WordRight, false},
        {QKeySequence::SelectNextWord, Move::WordRight, true},
        {QKeySequence::MoveToPreviousLine, Move::Up, false},
        {QKeySequence::SelectPreviousLine, Move::Up, true},
        {QKeySequence::MoveToNextLine, Move::Down, false},
        {QKeySequence::SelectNextLine, Move::Down, true},
        {QKeySequence::MoveToStartOfLine, Move::LineStart, false},
        {QKeySequence::SelectStartOfLine, Move::LineStart, true},
        {QKeySequence::MoveToEndOfLine, Move::LineEnd, false},
        {QKeySequence::SelectEndOfLine, Move::LineEnd, true},
        {QKeySequence::MoveToStartOfDocument, Move::TextStart, false},
        {QKeySequence::SelectStartOfDocument, Move::TextStart, true},
        {QKeySequence::MoveToEndOfDocument, Move::TextEnd, false},
        {QKeySequence::SelectEndOfDocument, Move::TextEnd, true},
        {QKeySequence::MoveToPreviousPage, Move::PageUp, false},
        {QKeySequence::SelectPreviousPage, Move::PageUp, true},
        {QKeySequence::MoveToNextPage, Move::PageDown, false},
        {QKeySequence::SelectNextPage, Move::PageDown, true},
    };
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    // Qt decides which keys mean each move on the platform at hand, so no key codes appear here.
    for (const KeyMove& keyMove : KEY_MOVES) {
        if (event->matches(keyMove.key)) {
            MoveCursor(keyMove.move, keyMove.extend);
            if (keyMove.extend)
                OfferSelection();
            return;
        }
    }
    // Typing goes nowhere: the box is read-only; Enter and the like go on to the dialog.
    event->ignore();
}

void OutputView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // SetCursor keeps the goal column for vertical keys, so a click has to drop it.
    goalX = -1;
    SetCursor(PositionAt(event->position()), event->modifiers() & Qt::ShiftModifier);
    dragging = true;
    dragPoint = event->position();
}

void OutputView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    dragPoint = event->position();
    SetCursor(PositionAt(dragPoint), true);
    const bool outside = dragPoint.y() < 0 || dragPoint.y() >= viewport()->height();
    // Started just once on leaving the view, so that further mouse moves outside do not reset its
    // pace.
    if (outside && !dragTimer.isActive())
        dragTimer.start(OUTPUT_DRAG_SCROLL_MS, this);
    else if (!outside)
        dragTimer.stop();
}

void OutputView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    // A release without a drag, such as the one after a double click, returned above, so it does
    // not offer the selection a second time.
    dragging = false;
    dragTimer.stop();
    OfferSelection();
}

void OutputView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const qsizetype at = PositionAt(event->position());
    const qsizetype line = LineOf(at);
    const qsizetype start = LineStart(line);
    const qsizetype end = ContentEnd(line);
    qsizetype from = at, to = at;
    // Also true just after a word's last character, so a click on its right edge still takes the
    // word. In "to a.b-c up", a click in the middle part selects all of "a.b-c". Elsewhere a
    // single character is taken, and at the line's end nothing.
    if ((to < end && IsWordChar(At(to))) || (from > start && IsWordChar(At(from - 1)))) {
        while (from > start && IsWordChar(At(from - 1)))
            --from;
        while (to < end && IsWordChar(At(to)))
            ++to;
    } else if (to < end) {
        ++to;
    }
    // Ends the drag that the first press began, so a small movement before the release cannot
    // shrink the selection to the mouse position.
    dragging = false;
    anchor = from;
    SetCursor(to, true);
    OfferSelection();
}

void OutputView::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if ((event->modifiers() & Qt::ShiftModifier) || std::abs(delta.x()) > std::abs(delta.y())) {
        // Three characters a notch, the way the vertical bar moves three lines.
        const int notch = delta.x() != 0 ? delta.x() : delta.y();
        const int character = std::max(1, QFontMetrics(font()).averageCharWidth());
        // A notch is 120 units. With characters 8 pixels wide, -120 scrolls 24 pixels to the
        // right. Multiplying first keeps the small steps of fine wheels: 15 units still give 3
        // pixels.
        ScrollHorizontally(-notch * 3 * character / 120);
        event->accept();
        return;
    }
    // The base class hands the wheel to the bar, which must know the current end.
    SyncScrollBars();
    QAbstractScrollArea::wheelEvent(event);
}

void OutputView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = CreateContextMenu();
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QPoint at = event->globalPos();
    // From the keyboard the mouse position means nothing; the menu opens one line below the caret
    // and leaves its line readable.
    if (event->reason() == QContextMenuEvent::Keyboard)
        at = viewport()->mapToGlobal(PointOf(cursor).toPoint() + QPoint(0, lineHeight));
    menu->popup(at);
    event->accept();
}

void OutputView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartCaret();
    viewport()->update();
}

void OutputView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    caretTimer.stop();
    caretShown = false;
    viewport()->update();
}

void OutputView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == caretTimer.timerId()) {
        caretShown = !caretShown;
        const QPointF at = PointOf(cursor);
        // Repaints a strip 5 pixels wide around the caret, so blinking does not redraw the whole
        // view.
        viewport()->update(QRect(int(at.x()) - 2, int(at.y()), 5, lineHeight));
    } else if (event->timerId() == followTimer.timerId()) {
        FollowTimedOut();
    } else if (event->timerId() == dragTimer.timerId()) {
        // The mouse may stand still, so the last point is applied again. As the view has scrolled,
        // the same point now means a further line: with lines of 16, y = -10 moves one line a tick
        // and y = -40 three.
        if (dragging)
            SetCursor(PositionAt(dragPoint), true);
        else
            dragTimer.stop();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void OutputView::scrollContentsBy(int, int)
{
    // Runs when the bar's value changes. The whole view is drawn anew instead of shifting its
    // pixels; kept layouts spare the shaping of lines that stay.
    viewport()->update();
}
