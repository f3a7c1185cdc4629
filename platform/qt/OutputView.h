// A read-only multi-line text view for logs that only ever grow. Its LineTable keeps the
// exact text (a byte a character while it is Latin-1) and where each line starts, nothing
// else; the view lays out only the lines on screen: a million report lines cost little
// more than the text itself. Lines are not wrapped.
#pragma once
#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPointF>
#include <QString>
#include <memory>
#include <vector>

#include "platform/LineTable.h"

class OutputScrollBar;
class QMenu;
class QTextLayout;

class OutputView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit OutputView(QWidget* parent = nullptr);

    // The exact text, CR LF and lone LF as they were given.
    std::u16string ExactU16Text() const { return table.Text(); }
    QString ExactText() const;
    // `length` code units of the exact text from `from` (clamped to the text).
    QString ExactMid(qsizetype from, qsizetype length) const;
    // Replaces the text; selection and scroll position start over.
    void SetExactText(const QString& text);
    // Adds at the end. Costs time in proportion to `text`; the scroll position stays.
    void AppendExactText(const QString& text);
    // Scrolls so that the last line is at the bottom of the view.
    void ScrollToEnd();
    // The same, done at most once every SCROLL_COALESCE_MS: a run asks for it after every
    // line, and repainting per line would cost more than the line itself.
    void RequestScrollToEnd();
    static constexpr int SCROLL_COALESCE_MS = 25;
    // The same at once, with the lines appended meanwhile: for a caller that gathers its
    // appends a frame at a time already (a run's report), one scroll and one paint a frame.
    void ShowEnd();

    // What the view shows for a text: every CR LF and every lone LF ends a line; a CR that
    // does not start a CR LF pair is not shown (also when a pair is split across appends).
    static QString DisplayForm(const QString& text);
    // The shown lines joined with LF, built from the line table (equals DisplayForm).
    QString DisplayText() const;

    qsizetype LineCount() const { return qsizetype(table.LineCount()); }
    // Line `line` as shown, without its line end.
    QString LineText(qsizetype line) const;
    // Exact-text offset where line `line` starts.
    qsizetype LineStart(qsizetype line) const { return qsizetype(table.LineStart(size_t(line))); }

    // The selection, as exact-text offsets; the cursor is the end that moves.
    qsizetype SelectionAnchor() const { return anchor; }
    qsizetype CursorPosition() const { return cursor; }
    void SetSelection(qsizetype anchorAt, qsizetype cursorAt);
    bool HasSelection() const { return anchor != cursor; }
    // The selected part of the exact text, line ends included as they are.
    QString SelectedText() const;
    void SelectAll();
    // Puts the selected text on the clipboard; does nothing without a selection.
    void Copy() const;
    // The view's own menu (Copy, Select All); the caller owns it.
    QMenu* CreateContextMenu();

    qsizetype FirstVisibleLine() const;
    // Lines that fit whole in the view (at least one).
    int VisibleLineCount() const;
    // How far the lines are scrolled to the left, in pixels.
    int HorizontalOffset() const { return xOffset; }
    // Exact-text offset at a point of the viewport.
    qsizetype PositionAt(const QPointF& point) const;
    // Where the caret for an exact-text offset sits in the viewport (top of its line).
    QPointF PointOf(qsizetype position) const;

    // The shown text (DisplayText) in its own offsets, as screen readers get it: the exact
    // text without its CRs. Built on first use, one offset per line, kept as lines come.
    qsizetype DisplayLength() const;
    qsizetype DisplayOffsetOf(qsizetype position) const;
    qsizetype PositionOfDisplayOffset(qsizetype offset) const;
    // Shown offset where line `line` starts, and the line of a shown offset.
    qsizetype DisplayLineStart(qsizetype line) const;
    qsizetype LineOfDisplayOffset(qsizetype offset) const;
    // Scrolls the least so that the line of an exact-text offset is in view.
    void ShowLineOf(qsizetype position);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    enum class Move {
        Left,
        Right,
        WordLeft,
        WordRight,
        Up,
        Down,
        LineStart,
        LineEnd,
        TextStart,
        TextEnd,
        PageUp,
        PageDown
    };

    qsizetype LineOf(qsizetype position) const;
    // Offset after the last shown character of a line (before its CR LF or LF).
    qsizetype ContentEnd(qsizetype line) const;
    // A caret position never sits between the CR and the LF of a pair.
    qsizetype Normalized(qsizetype position) const;
    int ColumnOf(qsizetype line, qsizetype position) const;
    qsizetype PositionOfColumn(qsizetype line, int column) const;
    void LayOut(QTextLayout& layout, qsizetype line) const;
    void LayOutText(QTextLayout& layout, const QString& text) const;
    // A laid-out line for painting: from the last paint when a line of the same text was
    // on screen then. A run's lines are mostly alike, and shaping them anew in every frame
    // was half of what painting cost.
    std::shared_ptr<QTextLayout> PaintLayout(const QString& text);
    qreal CaretX(qsizetype position) const;

    void MoveCursor(Move move, bool extend);
    void SetCursor(qsizetype position, bool extend);
    void EnsureCursorVisible();
    void ScrollHorizontally(int pixels);
    int WidestVisibleLine() const;
    void UpdateScrollBars();
    // Appends only mark the bar stale: it is set once per pass of the event loop.
    void SyncScrollBars();
    void UpdateLines(qsizetype fromLine);
    void StartFollow();
    void Follow();
    void FollowTimedOut();
    static constexpr int FOLLOW_GRACE_MS = 5;
    void RestartCaret();
    void OfferSelection() const;
    // Tells screen readers where the caret and the selection are now.
    void NotifyCaret(qsizetype oldAnchor, qsizetype oldCursor);
    void BuildDisplayStarts() const;

    qsizetype TextSize() const { return qsizetype(table.Size()); }
    QChar At(qsizetype position) const { return QChar(table.At(size_t(position))); }

    OutputScrollBar* lineBar;  // the vertical bar, owned as a child
    LineTable table;
    struct ShownLayout {
        QString text;
        std::shared_ptr<QTextLayout> layout;
    };
    std::vector<ShownLayout> lastPainted;          // the lines of the last paint, laid out
    std::vector<ShownLayout> painting;             // the same for the paint under way
    mutable std::vector<qsizetype> displayStarts;  // shown offset of each line's start, once asked for
    qsizetype anchor = 0;
    qsizetype cursor = 0;
    int xOffset = 0;
    qreal goalX = -1;  // where Up and Down aim, kept across short lines
    int lineHeight = 1;
    bool dragging = false;
    bool caretShown = false;
    bool barsStale = false;
    bool scrollPending = false;
    bool linesStale = false;
    bool followDue = false;
    QPointF dragPoint;
    QBasicTimer caretTimer;
    QBasicTimer dragTimer;
    // Appends and scroll requests are shown together when it runs out (SCROLL_COALESCE_MS).
    QBasicTimer followTimer;
};
