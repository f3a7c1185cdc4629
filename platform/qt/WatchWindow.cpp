/*
 * Keeps a list of hosts under watch and shows their live figures, the stored timeline and the
 * changes of state, with dialogs for their settings and an export. `hosts` is the list being
 * edited, and a table row number is also an index into it; after an edit, Apply hands the list to
 * the board, the runs, the history and the table. From there a timer drives Refresh, which reads
 * the board's rows into the model and now and then the history into the timeline. Changes of state
 * come from the runs through the board and are queued to the window's thread. The history may be
 * missing, so `store` is tested before use.
 */
#include "platform/qt/WatchWindow.h"

#include "engine/EngineIo.h"
#include "watch/AlertRules.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <streambuf>
#include <ostream>

namespace {

constexpr int64_t SECOND_US = 1'000'000;
constexpr int64_t MINUTE_US = 60 * SECOND_US;
constexpr int64_t HOUR_US = 60 * MINUTE_US;
constexpr int64_t DAY_US = 24 * HOUR_US;
constexpr int TIMELINE_EVERY_TICKS = 5;  // the timeline reads the history every 5 s
constexpr int RESUMED_SHOWN_FOR = 10;    // "history resumed" stays this many refreshes

QString Milliseconds(int64_t us)
{
    const double ms = double(us) / 1000.0;
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', ms < 10 ? 2 : 1);
}

// Takes microseconds since the epoch; the division drops what is below a millisecond, which is all
// QDateTime holds. `format` is a Qt date format in Latin-1.
QString LocalTime(int64_t us, const char* format = "yyyy-MM-dd HH:mm:ss")
{
    return QDateTime::fromMSecsSinceEpoch(us / 1000).toLocalTime().toString(QString::fromLatin1(format));
}

// States without a case of their own fall to the grey of `default`, so a new state shows in grey
// until it gets a colour here.
QColor StateColour(watch::HostState state)
{
    switch (state) {
    case watch::HostState::UP:
        return {0, 128, 0};
    case watch::HostState::DEGRADED:
        return {200, 120, 0};
    case watch::HostState::DOWN:
    case watch::HostState::BAD_HOST_NAME:
        return {200, 0, 0};
    default:
        return {110, 110, 110};
    }
}

// std::ostream over a QSaveFile, so an export of days of requests is never held whole.
class DeviceBuffer : public std::streambuf {
public:
    // The put area is the whole buffer, so the stream calls overflow once 65536 bytes are waiting.
    explicit DeviceBuffer(QIODevice& target) : device(target) { setp(buffer, buffer + sizeof buffer); }
    // Writes what is still waiting, but a failure here can no longer be asked for: a caller who
    // needs the result flushes and reads Failed() before the buffer goes.
    ~DeviceBuffer() override { sync(); }
    bool Failed() const { return failed; }

protected:
    // Called when the put area is full: the buffer is written out first, then `c` becomes the
    // first character of the emptied one. Returning eof makes the ostream set its bad bit, which
    // ends the export's output.
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        // An eof as argument means there is no character to store, just the flush.
        if (c != traits_type::eof()) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // Success must not look like eof, even when `c` was eof itself; not_eof turns that case
        // into another value.
        return traits_type::not_eof(c);
    }
    // Writes the waiting bytes and starts the buffer afresh. A short write counts as a failure
    // like a refused one, and `failed` stays set, so later calls return -1 too even if the device
    // accepts data again.
    int sync() override
    {
        const qint64 length = pptr() - pbase();
        if (length > 0 && device.write(pbase(), length) != length)
            failed = true;
        // Reset after a failure as well: the bytes that could not be written are dropped, and the
        // put area has room again.
        setp(buffer, buffer + sizeof buffer);
        return failed ? -1 : 0;
    }

private:
    QIODevice& device;
    char buffer[1 << 16];
    bool failed = false;
};

}  // namespace

// ---- the table

void WatchTableModel::SetRows(std::vector<watch::WatchRow> next)
{
    // Compares the hosts by name and order. If they match, only figures changed and dataChanged is
    // enough, so the view keeps its selection and scroll position; otherwise the rows mean other
    // hosts and the model is reset.
    bool same = next.size() == rows.size();
    for (size_t i = 0; same && i < next.size(); ++i)
        same = next[i].settings.host == rows[i].settings.host;
    if (!same) {
        // The reset clears the view's selection, so whoever changed the list selects a host again
        // afterwards (Apply, SelectHost).
        beginResetModel();
        rows = std::move(next);
        endResetModel();
        return;
    }
    // Same hosts in the same places: the values are swapped in without touching the view's idea of
    // the rows. The signal is left out for an empty table, whose last row would be -1.
    rows = std::move(next);
    if (!rows.empty())
        emit dataChanged(index(0, 0), index(int(rows.size()) - 1, COLUMN_COUNT - 1));
}

// Null for a row outside the table, including the -1 of an invalid index. The pointer goes into
// `rows`, so it must not be kept past the next SetRows.
const watch::WatchRow* WatchTableModel::RowAt(int row) const
{
    return row >= 0 && size_t(row) < rows.size() ? &rows[size_t(row)] : nullptr;
}

// A flat table: a valid parent is a cell, and cells have no children. columnCount answers the same
// way.
int WatchTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int WatchTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

// Figures that would mean nothing are left blank instead of shown as zero: loss needs a request,
// average and jitter need a reply, and a bad host name blanks all four number columns.
QVariant WatchTableModel::data(const QModelIndex& index, int role) const
{
    const watch::WatchRow* row = RowAt(index.row());
    if (!row)
        return {};
    const watch::LiveFigures& f = row->figures;
    const bool bad = f.state == watch::HostState::BAD_HOST_NAME;
    if (role == Qt::ForegroundRole && index.column() == STATE)
        return StateColour(f.state);
    // Relies on LAST to JITTER standing next to each other among the columns; a column put between
    // them is aligned right as well.
    if (role == Qt::TextAlignmentRole && index.column() >= LAST && index.column() <= JITTER)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case HOST:
        return QString::fromStdString(row->settings.host);
    case ADDRESS:
        return QString::fromStdString(f.address);
    case STATE:
        return QString::fromUtf8(watch::StateName(f.state));
    case LAST:
        return f.lastRttUs && !bad ? Milliseconds(*f.lastRttUs) : QString();
    case LOSS:
        return f.requests > 0 && !bad ? QStringLiteral("%1 %").arg(f.lossPercent, 0, 'f', 1) : QString();
    case AVERAGE:
        return f.replies > 0 && !bad ? Milliseconds(f.averageUs) : QString();
    case JITTER:
        return f.replies > 0 && !bad ? Milliseconds(f.jitterUs) : QString();
    // The sparkline column ends here without text; SparklineDelegate paints it from the row
    // itself.
    default:
        return {};
    }
}

// The texts are indexed by column number, so their order must follow the column constants used in
// data().
QVariant WatchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const HEADERS[COLUMN_COUNT] = {"Host",         "Address", "State",  "Last",
                                                      "Loss (1 min)", "Average", "Jitter", "Last 10 minutes"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= COLUMN_COUNT)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromLatin1(HEADERS[section]);
}

// The invalid index stands for the empty space below the rows; it accepts drops too, which is how
// a row is dragged to the end.
Qt::ItemFlags WatchTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags base = QAbstractTableModel::flags(index);
    // Rows are dragged whole; a drop lands between rows or on one (before it).
    return index.isValid() ? base | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled : base | Qt::ItemIsDropEnabled;
}

Qt::DropActions WatchTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList WatchTableModel::mimeTypes() const
{
    return {QString::fromLatin1(ROW_MIME_TYPE)};
}

// The dragged row travels as its host name in UTF-8, not as a number, so it is still found if the
// list changes before the drop. The selection holds a cell per column, and the first one is enough
// to know the row. With null the view starts no drag; otherwise the caller owns the data.
QMimeData* WatchTableModel::mimeData(const QModelIndexList& indexes) const
{
    const watch::WatchRow* row = indexes.isEmpty() ? nullptr : RowAt(indexes.front().row());
    if (!row)
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(ROW_MIME_TYPE), QByteArray::fromStdString(row->settings.host));
    return data;
}

bool WatchTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent) const
{
    (void)row, (void)column, (void)parent;
    return data && action == Qt::MoveAction && data->hasFormat(QString::fromLatin1(ROW_MIME_TYPE));
}

// Works out the place and reports it with HostDropped; `rows` stays as it is. The window changes
// its own list and the new order comes back through SetRows.
bool WatchTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QString host = QString::fromUtf8(data->data(QString::fromLatin1(ROW_MIME_TYPE)));
    // Between rows the view gives the row; on a row, that row as the parent: the dragged
    // one takes its place. On the empty space below the rows, the end.
    int before = int(rows.size());
    // A drop between rows 1 and 2 comes as row 2, which already means "before row 2".
    if (row >= 0) {
        before = row;
    } else if (parent.isValid()) {
        // Stays -1 when the host is not in this table, as with a row dragged from another window;
        // the drop then counts as before the row it landed on.
        int from = -1;
        for (size_t i = 0; i < rows.size(); ++i)
            if (QString::fromStdString(rows[i].settings.host) == host)
                from = int(i);
        // `before` counts places with the dragged row still in the list. Row 1 dropped on row 3
        // moves down, so it goes before 4 and ends as row 3 once its old place closes up; row 3
        // dropped on row 1 goes before 1.
        before = from >= 0 && parent.row() > from ? parent.row() + 1 : parent.row();
    }
    before = std::clamp(before, 0, int(rows.size()));
    emit HostDropped(host, before);
    // The window moves it: nothing for the view to remove afterwards.
    return true;
}

// ---- the sparkline

SparklineDelegate::SparklineDelegate(const WatchTableModel& rows, QObject* parent)
    : QStyledItemDelegate(parent), model(rows)
{
}

// Asks for at least two pixels per bucket plus the 4 that paint() leaves as margins left and
// right.
QSize SparklineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {std::max(size.width(), watch::HostWatch::SPARK_BUCKETS * 2 + 4), size.height()};
}

// Draws one bar per bucket: the share lost hangs in red from the top, the average round trip
// stands on the bottom, scaled to the highest average of the same row. Heights can therefore not
// be compared between hosts.
void SparklineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The base class goes first, since it paints the background and the selection that the bars
    // stand on.
    QStyledItemDelegate::paint(painter, option, index);
    const watch::WatchRow* row = model.RowAt(index.row());
    if (!row || row->sparkline.empty())
        return;
    const QRect area = option.rect.adjusted(2, 3, -2, -3);
    // Starts at 1 so that the division below holds when no bucket has an average.
    int64_t highest = 1;
    for (const watch::SparkBucket& b : row->sparkline)
        highest = std::max(highest, b.averageUs);
    const int n = int(row->sparkline.size());
    // On a selected row the highlight is the background.
    const QColor line =
        option.palette.color((option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Highlight);
    painter->save();
    for (int i = 0; i < n; ++i) {
        const watch::SparkBucket& b = row->sparkline[size_t(i)];
        // A bucket in which nothing was sent stays blank, so a pause differs from loss.
        if (b.sent == 0)
            continue;
        // Both edges come from the bucket number rather than from a fixed width, so the rounding
        // is spread over the row. With 60 buckets in 100 pixels the first is 1 pixel wide and the
        // second 2, and the last one ends at the right edge.
        const int left = area.left() + i * area.width() / n;
        const int right = area.left() + (i + 1) * area.width() / n;
        // One pixel is left free between bars when a bucket has 3 or more on average; narrower
        // ones touch, and no bar is thinner than 1.
        const int w = std::max(1, right - left - (area.width() / n > 2 ? 1 : 0));
        const double lost = double(b.sent - b.received) / double(b.sent);
        // Rounded to whole pixels, so a small loss may not show: 1 of 60 in a height of 14 is 0.23
        // pixels and gives no red.
        const int lossHeight = int(std::lround(lost * area.height()));
        if (lossHeight > 0)
            painter->fillRect(left, area.top(), w, lossHeight, QColor(220, 0, 0));
        if (b.received > 0) {
            // The average shares what the loss leaves. In a height of 20 with half the requests
            // lost, red takes 10 and the row's highest average fills the other 10. A bucket with
            // replies gets at least one pixel.
            const int h = std::max(1, int(double(b.averageUs) / double(highest) * (area.height() - lossHeight)));
            // bottom() of a QRect is its last row of pixels, hence the + 1 for a bar that ends on
            // it.
            painter->fillRect(left, area.bottom() - h + 1, w, h, line);
        }
    }
    painter->restore();
}

// ---- the timeline

const WatchTimeline::Span WatchTimeline::SPANS[6] = {
    {"10 min", 10 * MINUTE_US, 10 * SECOND_US}, {"1 h", HOUR_US, MINUTE_US},
    {"24 h", DAY_US, 10 * MINUTE_US},           {"7 d", 7 * DAY_US, HOUR_US},
    {"30 d", 30 * DAY_US, 6 * HOUR_US},         {"1 y", 365 * DAY_US, 73 * HOUR_US},
};

WatchTimeline::WatchTimeline(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(120);
    // paintEvent fills the whole widget itself, so Qt need not clear it first, which avoids
    // flicker. A change to paintEvent must keep that first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Changes the span and tells of it, but reads nothing: the window answers SpanChanged with Show.
// An unchanged span sends no signal, so turning the wheel on at either end of SPANS costs no
// reading of the history.
void WatchTimeline::SetSpan(int index)
{
    index = std::clamp(index, 0, int(std::size(SPANS)) - 1);
    if (index == span)
        return;
    span = index;
    emit SpanChanged(span);
}

void WatchTimeline::Show(const watch::HistoryStore* store, const std::string& host, int64_t nowUs)
{
    // Buckets are counted from the epoch, so their edges stay put while time goes on. In the 10
    // min span with its 10 s buckets, 12:34:56 gives an end of 12:35:00 and a start of 12:25:00;
    // at 12:35:00 sharp the end moves on to 12:35:10.
    const Span& s = SPANS[span];
    // Buckets on their own marks, the last one holding now.
    toUs = (nowUs / s.bucketUs + 1) * s.bucketUs;
    // Spans hold a whole number of their buckets (1 y is 120 of 73 h), so the start falls on a
    // bucket's edge too. Keep that when changing SPANS.
    fromUs = toUs - s.spanUs;
    shownHost = host;
    // Without a history or a host the buckets stay empty; with a host the frame and its times are
    // still painted.
    buckets.clear();
    if (store && !host.empty())
        buckets = store->Timeline(host, fromUs, toUs, s.bucketUs);
    update();
}

void WatchTimeline::wheelEvent(QWheelEvent* event)
{
    // Away from the user zooms out, as maps do.
    const int steps = event->angleDelta().y() / 120;
    // SPANS runs from short to long, so a positive step gives a shorter span: a notch of +120
    // takes 24 h to 1 h, one of -120 takes it to 7 d. SetSpan keeps the index in range.
    if (steps != 0)
        SetSpan(span - steps);
    // Accepted even when the span did not change, so the wheel does not go on to a parent of the
    // timeline.
    event->accept();
}

// Paints what the last Show fetched and reads no history itself. Loss hangs from the top in red,
// the average is a line over it, drawn after the loop so that no red covers it.
void WatchTimeline::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics metrics(font());
    const QColor text = palette().color(QPalette::Text);
    // Leaves 56 pixels on the left for the scale and one line of text below for the times.
    const QRect area = rect().adjusted(56, 6, -8, -metrics.height() - 6);
    p.setPen(text);
    if (shownHost.empty()) {
        p.drawText(rect(), Qt::AlignCenter, tr("Select a host to see its timeline"));
        return;
    }
    int64_t highest = 0;
    for (const watch::TimelineBucket& b : buckets)
        highest = std::max(highest, b.averageUs);
    // A round scale: 1, 2 or 5 times a power of ten milliseconds, from 10 µs up.
    double topMs = 0.01;
    // The factors 2, 2.5 and 2 take turns, giving 0.01, 0.02, 0.05, 0.1 and so on. A highest
    // average of 30 ms stops at 50; with no replies at all the scale stays at 0.01 ms.
    for (int step = 0; topMs * 1000 < double(highest); ++step)
        topMs *= step % 3 == 1 ? 2.5 : 2;
    const int n = int(buckets.size());
    QPainterPath line;
    bool drawing = false;
    for (int i = 0; i < n; ++i) {
        const watch::TimelineBucket& b = buckets[size_t(i)];
        // Multiplied in 64 bits and divided last, so neighbouring buckets share an edge and the
        // last one ends at the right of the area.
        const int left = area.left() + int(int64_t(i) * area.width() / std::max(1, n));
        const int right = area.left() + int(int64_t(i + 1) * area.width() / std::max(1, n));
        // Nothing sent means nothing known: the line breaks here and starts anew at the next
        // bucket with replies, instead of bridging the gap.
        if (b.sent == 0) {
            drawing = false;
            continue;
        }
        const double lost = double(b.sent - b.received) / double(b.sent);
        if (lost > 0)
            p.fillRect(QRectF(left, area.top(), std::max(1, right - left), lost * area.height()),
                       QColor(220, 0, 0, 190));
        // With every request lost there is red over the full height but no average, so the line
        // breaks as well.
        if (b.received == 0) {
            drawing = false;
            continue;
        }
        // The point stands in the middle of its bucket; an average of 25 ms under a scale of 50
        // lies at half the height.
        const QPointF at((left + right) / 2.0, area.bottom() - double(b.averageUs) / (topMs * 1000) * area.height());
        if (drawing)
            line.lineTo(at);
        else
            line.moveTo(at);
        drawing = true;
    }
    // Smooth drawing is for the slanted line alone; it is switched off again so that the frame
    // stays sharp.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    p.drawPath(line);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(text);
    // drawRect draws its right and bottom lines one pixel outside the given size, hence the 1
    // taken off.
    p.drawRect(area.adjusted(0, 0, -1, -1));
    p.drawText(QRect(0, area.top() - 2, area.left() - 4, metrics.height()), Qt::AlignRight,
               QStringLiteral("%1 ms").arg(topMs));
    p.drawText(QRect(0, area.bottom() - metrics.height(), area.left() - 4, metrics.height()), Qt::AlignRight,
               QStringLiteral("0"));
    // Up to 24 h the ends are told apart by the time of day; longer spans need the date.
    const char* format = SPANS[span].spanUs <= DAY_US ? "HH:mm" : "yyyy-MM-dd";
    const QRect labels(area.left(), area.bottom() + 3, area.width(), metrics.height());
    p.drawText(labels, Qt::AlignLeft, LocalTime(fromUs, format));
    p.drawText(labels, Qt::AlignHCenter,
               QStringLiteral("%1 — %2").arg(QString::fromStdString(shownHost),
                                             QString::fromLatin1(SPANS[span].label)));
    p.drawText(labels, Qt::AlignRight, LocalTime(toUs, format));
}

// ---- the settings dialog

HostSettingsDialog::HostSettingsDialog(QWidget* parent, Kind which, const watch::WatchedHost& host,
                                       const watch::AlertThresholds& forAll)
    : QDialog(parent), kind(which), result(host), thresholds(host.thresholds.value_or(forAll)), defaults(forAll)
{
    using watch::HostSetting;
    // `thresholds` starts as the host's own or, if it has none, as the defaults; `result` is a
    // copy, so the caller's host stays as it was until it takes Settings() after OK.
    setWindowTitle(kind == Kind::HOST ? tr("Host settings: %1").arg(QString::fromStdString(host.host))
                                      : tr("Defaults for all hosts"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Makes one line of the form and files it under the setting's number. accept() goes through
    // all numbers below COUNT, so a new HostSetting needs a call of this too. The text comes from
    // ValueOf, which gets the defaults along with the host.
    auto field = [this, form, &host](HostSetting setting, const QString& label) {
        auto* edit = new QLineEdit(this);
        edit->setText(QString::number(watch::ValueOf(host, defaults, setting), 'g', 10));
        edit->setAccessibleName(QString::fromLatin1(watch::RuleOf(setting).name));
        edit->setToolTip(tr("%1 to %2").arg(watch::LowestOf(setting)).arg(watch::HighestOf(setting)));
        form->addRow(label, edit);
        fields[int(setting)] = edit;
    };
    if (kind == Kind::DEFAULTS)
        form->addRow(new QLabel(tr("New hosts start with:"), this));
    field(HostSetting::INTERVAL, tr("&Interval (ms):"));
    field(HostSetting::BYTES, tr("Data &size:"));
    field(HostSetting::TTL, tr("&TTL:"));
    own = new QCheckBox(tr("&Own alert thresholds (else the defaults for all)"), this);
    // In the defaults dialog the box is hidden but checked, which keeps the threshold fields
    // enabled and so read by accept().
    own->setChecked(kind == Kind::DEFAULTS || host.thresholds.has_value());
    if (kind == Kind::HOST) {
        form->addRow(own);
    } else {
        own->hide();  // the defaults are always thresholds of their own
        form->addRow(new QLabel(tr("Every host without its own thresholds:"), this));
    }
    field(HostSetting::DOWN_AFTER, tr("Down after N &timeouts in a row:"));
    field(HostSetting::LOSS_PERCENT, tr("Degraded at &loss over the last minute (%):"));
    field(HostSetting::AVERAGE_MS, tr("Degraded at &average over the last minute (ms):"));
    layout->addLayout(form);
    // Switches the three threshold fields with the box; accept() takes a disabled field as not
    // given.
    auto followOwn = [this](bool on) {
        for (HostSetting setting : {HostSetting::DOWN_AFTER, HostSetting::LOSS_PERCENT, HostSetting::AVERAGE_MS})
            fields[int(setting)]->setEnabled(on);
    };
    connect(own, &QCheckBox::toggled, this, followOwn);
    // The box was set before the connection was made, so its first state has to be carried over by
    // hand. The fields must exist by now.
    followOwn(own->isChecked());

    message = new QLabel(this);
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #c00000"));
    message->setAccessibleName(tr("Problem"));
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    // The call is virtual, so OK runs the accept() below with its checks, not the one of QDialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Works in two steps: every field is read into `values` first, and `result` and `thresholds` are
// written when all of them passed. At the first bad field the dialog stays open with its problem
// shown and neither of them changed.
void HostSettingsDialog::accept()
{
    using watch::HostSetting;
    double values[int(HostSetting::COUNT)] = {};
    for (int i = 0; i < int(HostSetting::COUNT); ++i) {
        const auto setting = HostSetting(i);
        // A disabled field is not parsed, so a wrong number left in it before the box was cleared
        // does not hold up OK.
        if (!fields[i]->isEnabled()) {
            values[i] = watch::ValueOf(result, defaults, setting);
            continue;
        }
        std::string problem;
        const std::optional<double> value = watch::ParseSetting(setting, fields[i]->text().toStdString(), problem);
        if (!value) {
            // Nothing is taken: the field stays as typed, ready to be put right.
            message->setText(QString::fromStdString(problem));
            fields[i]->setFocus();
            fields[i]->selectAll();
            return;
        }
        values[i] = *value;
    }
    message->clear();
    result.intervalMs = int32_t(values[int(HostSetting::INTERVAL)]);
    result.bytes = int32_t(values[int(HostSetting::BYTES)]);
    result.ttl = int32_t(values[int(HostSetting::TTL)]);
    thresholds.downAfter = int32_t(values[int(HostSetting::DOWN_AFTER)]);
    thresholds.degradedLossPercent = values[int(HostSetting::LOSS_PERCENT)];
    // Typed in milliseconds, kept in microseconds. Rounded, not cut: 1.005 times 1000 comes out
    // just below 1005 in a double and would lose a microsecond.
    thresholds.degradedAverageUs = std::llround(values[int(HostSetting::AVERAGE_MS)] * 1000.0);
    // Without thresholds of its own the host follows the defaults, also when those change later.
    // The defaults dialog leaves them out of `result` too; its caller reads Thresholds().
    if (kind == Kind::HOST && own->isChecked())
        result.thresholds = thresholds;
    else
        result.thresholds.reset();
    // Last, because it sends accepted(), whose receivers read the results at once.
    QDialog::accept();
}

// ---- the window

WatchWindow::WatchWindow(QWidget* owner) : WatchWindow(owner, Options{}) {}

// Built in order of need: the history, the board that uses it, the runs that report to the board,
// then the widgets, and Apply, which gives the list to them. Messages that arise before Build are
// kept aside, since the event list does not exist yet.
WatchWindow::WatchWindow(QWidget* owner, Options settings)
    : QWidget(owner, Qt::Window), options(std::move(settings)), notifier(options.bus)
{
    setWindowTitle(QStringLiteral("Nelvar watch"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1000, 640);

    std::string error;
    // Null on failure: the window then works without a history, and the status line gives the
    // reason.
    store = watch::HistoryStore::Open(options.history, error);
    if (!store)
        historyProblem = tr("History is off: %1").arg(QString::fromStdString(error));
    board = std::make_unique<watch::WatchBoard>(store.get());
    runs = std::make_unique<watch::WatchRuns>(*board, options.io ? *options.io : SystemEngineIo(), options.clock);
    std::vector<std::string> notes;
    if (store) {
        defaults = store->DefaultThresholds();
        fresh = store->NewHostSettings();
        // Settings out of range (from an older window or an edited file) get the new hosts' own.
        const watch::WatchedHost builtIn;
        // The new hosts' settings are put right first, against the built-in ones, because the next
        // line uses them as the stand-by for the listed hosts.
        fresh = watch::SaneHosts({fresh}, builtIn, notes).front();
        hosts = watch::SaneHosts(store->WatchList(), fresh, notes);
        const watch::AlertThresholds standard;
        // One value out of range replaces the three thresholds together, not just the bad one.
        if (!watch::InRange(watch::HostSetting::DOWN_AFTER, defaults.downAfter) ||
            !watch::InRange(watch::HostSetting::LOSS_PERCENT, defaults.degradedLossPercent) ||
            !watch::InRange(watch::HostSetting::AVERAGE_MS, double(defaults.degradedAverageUs) / 1000.0)) {
            notes.emplace_back("the default alert thresholds are out of range, the standard ones are used");
            defaults = standard;
        }
    }
    // Changes come on the runs' threads; the window takes them on its own.
    board->SetChangeListener([this](const watch::StateChange& change) {
        // The change is copied into the call, as the run's own is gone by the time it is handled.
        // With the window as the context, a call still waiting when the window is destroyed is
        // dropped by Qt.
        QMetaObject::invokeMethod(
            this, [this, change] { OnChange(change); }, Qt::QueuedConnection);
    });
    // A broken notification service would fail at each change; the event list gets the first
    // failure only.
    connect(&notifier, &DesktopNotifier::Failed, this, [this](const QString& message) {
        if (notifyFailureShown)
            return;
        notifyFailureShown = true;
        events->addItem(tr("Desktop notifications failed: %1").arg(message));
    });

    Build();
    for (const std::string& note : notes)
        events->addItem(QString::fromStdString(note));
    // Set before the signal is connected, so that loading the setting does not save it again.
    if (store)
        soundBox->setChecked(store->Sound());
    connect(soundBox, &QCheckBox::toggled, this, &WatchWindow::SoundToggled);
    if (!options.bus.isConnected()) {
        // Marks the failure as told, so that the notifier's own messages do not repeat it.
        notifyFailureShown = true;
        events->addItem(tr("Desktop notifications are off: there is no session bus"));
    }
    Apply();
    connect(&refresh, &QTimer::timeout, this, &WatchWindow::Refresh);
    refresh.start(options.refreshMs);
    Refresh();
}

WatchWindow::~WatchWindow()
{
    // The runs report to the board and the board to this window: stop them first.
    runs.reset();
    // Once the runs are gone nothing reports any more, and the listener, which holds `this`, can
    // be taken away.
    board->SetChangeListener({});
    while (!graphs.empty())
        CloseGraph(graphs.begin()->first);
}

// Closes a host's graph if it has one; does nothing otherwise. The order of the steps matters:
// entry, window, record.
void WatchWindow::CloseGraph(const std::string& host)
{
    auto found = graphs.find(host);
    if (found == graphs.end())
        return;
    // Out of the list first: its going (the destroyed signal) finds nothing to tidy.
    QPointer<RoundTripGraph> window = found->second.window;
    // The window's destructor still reaches its record: the record goes after it.
    const std::shared_ptr<RunSamples> record = found->second.record;
    // `host` may be the key of this very entry, as when the destructor calls, so it must not be
    // read after this line.
    graphs.erase(found);
    // The QPointer is null if the window has gone by itself, and deleting null does nothing.
    // `record` is let go when the function returns, after the window.
    delete window.data();
}

// Makes the widgets and connects them; must run before anything writes to the event list or reads
// the selection.
void WatchWindow::Build()
{
    auto* layout = new QVBoxLayout(this);

    auto* addRow = new QHBoxLayout;
    auto* hostLabel = new QLabel(tr("&Host:"), this);
    hostEdit = new QLineEdit(this);
    hostEdit->setPlaceholderText(tr("a name or an address"));
    hostEdit->setAccessibleName(tr("Host"));
    // Makes the label's Alt key lead to the field.
    hostLabel->setBuddy(hostEdit);
    addButton = new QPushButton(tr("&Add"), this);
    removeButton = new QPushButton(tr("&Remove"), this);
    upButton = new QPushButton(tr("Move &up"), this);
    downButton = new QPushButton(tr("Move &down"), this);
    addRow->addWidget(hostLabel);
    addRow->addWidget(hostEdit, 1);
    for (QPushButton* button : {addButton, removeButton, upButton, downButton})
        addRow->addWidget(button);
    layout->addLayout(addRow);

    auto* settingsRow = new QHBoxLayout;
    settingsButton = new QPushButton(tr("Host &settings..."), this);
    settingsButton->setToolTip(tr("Interval, data size, TTL and alert thresholds of the selected host"));
    defaultsButton = new QPushButton(tr("Defaults for a&ll..."), this);
    defaultsButton->setToolTip(tr("What new hosts start with, and the alert thresholds of hosts without their own"));
    soundBox = new QCheckBox(tr("S&ound on a change of state"), this);
    settingsRow->addWidget(settingsButton);
    settingsRow->addWidget(defaultsButton);
    settingsRow->addWidget(soundBox);
    settingsRow->addStretch(1);
    layout->addLayout(settingsRow);

    auto* split = new QSplitter(Qt::Vertical, this);
    model = new WatchTableModel(this);
    table = new QTableView(split);
    table->setModel(model);
    // The delegate reads whole rows from the model, not through data(), so both must belong to the
    // same table.
    table->setItemDelegateForColumn(WatchTableModel::SPARKLINE, new SparklineDelegate(*model, table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // SelectedRow knows one row, so the table must not allow more.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(WatchTableModel::HOST, 170);
    table->setColumnWidth(WatchTableModel::ADDRESS, 130);
    table->setAccessibleName(tr("Watched hosts"));
    // Rows are dragged to their place (the model takes only its own rows).
    table->setDragEnabled(true);
    table->setAcceptDrops(true);
    table->setDropIndicatorShown(true);
    // Keeps drops between rows possible, which dropMimeData tells from drops on a row.
    table->setDragDropOverwriteMode(false);
    table->setDragDropMode(QAbstractItemView::DragDrop);
    table->setDefaultDropAction(Qt::MoveAction);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    split->addWidget(table);

    auto* timelineBox = new QWidget(split);
    auto* timelineLayout = new QVBoxLayout(timelineBox);
    timelineLayout->setContentsMargins(0, 0, 0, 0);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(new QLabel(tr("Timeline:"), timelineBox));
    timeline = new WatchTimeline(timelineBox);
    for (int i = 0; i < int(std::size(WatchTimeline::SPANS)); ++i) {
        auto* zoom = new QPushButton(QString::fromLatin1(WatchTimeline::SPANS[i].label), timelineBox);
        zoom->setCheckable(true);
        // Buttons with the same parent that can be checked put each other out, so one zoom button
        // shows as pressed.
        zoom->setAutoExclusive(true);
        zoom->setChecked(i == 0);
        zoom->setObjectName(QStringLiteral("zoom%1").arg(i));
        connect(zoom, &QPushButton::clicked, timeline, [this, i] { timeline->SetSpan(i); });
        // The wheel changes the span without a button, so the buttons follow the signal.
        // setChecked sends no clicked(), so this does not call SetSpan again.
        connect(timeline, &WatchTimeline::SpanChanged, zoom, [zoom, i](int now) {
            if (now == i)
                zoom->setChecked(true);
        });
        zoomRow->addWidget(zoom);
    }
    zoomRow->addStretch(1);
    exportCsvButton = new QPushButton(tr("Export &CSV..."), timelineBox);
    exportJsonButton = new QPushButton(tr("Export &JSON lines..."), timelineBox);
    zoomRow->addWidget(exportCsvButton);
    zoomRow->addWidget(exportJsonButton);
    timelineLayout->addLayout(zoomRow);
    timelineLayout->addWidget(timeline, 1);
    split->addWidget(timelineBox);

    events = new QListWidget(split);
    events->setAccessibleName(tr("Changes of state"));
    split->addWidget(events);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 1);
    layout->addWidget(split, 1);

    status = new QLabel(this);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status);

    connect(addButton, &QPushButton::clicked, this, &WatchWindow::AddTyped);
    connect(hostEdit, &QLineEdit::returnPressed, this, &WatchWindow::AddTyped);
    connect(removeButton, &QPushButton::clicked, this, &WatchWindow::RemoveSelected);
    connect(upButton, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { Move(1); });
    connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { OpenGraph(index.row()); });
    connect(settingsButton, &QPushButton::clicked, this, &WatchWindow::EditSelected);
    connect(defaultsButton, &QPushButton::clicked, this, &WatchWindow::EditDefaults);
    connect(model, &WatchTableModel::HostDropped, this, [this](const QString& host, int before) {
        // After the view is done with its drop: the move resets the rows under it.
        QMetaObject::invokeMethod(
            this, [this, host, before] { MoveHost(host, before); }, Qt::QueuedConnection);
    });
    // Settings and Remove act on the selected row, so the row under the pointer is selected before
    // the menu opens. Below the rows just the defaults can be chosen.
    connect(table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table->indexAt(at);
        if (index.isValid())
            table->selectRow(index.row());
        QMenu menu(this);
        QAction* graph = menu.addAction(tr("Round-trip &graph"));
        QAction* edit = menu.addAction(tr("Host &settings..."));
        QAction* remove = menu.addAction(tr("&Remove"));
        menu.addSeparator();
        QAction* forAll = menu.addAction(tr("Defaults for a&ll..."));
        for (QAction* action : {graph, edit, remove})
            action->setEnabled(index.isValid());
        // Null when the menu is dismissed, which matches none of the actions below.
        QAction* chosen = menu.exec(table->viewport()->mapToGlobal(at));
        if (chosen == graph)
            OpenGraph(index.row());
        else if (chosen == edit)
            EditSelected();
        else if (chosen == remove)
            RemoveSelected();
        else if (chosen == forAll)
            EditDefaults();
    });
    // The current row changes before the selection does: the selection decides.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Runs for each new selection, so the buttons and the timeline change with it at once and
        // do not wait for the timer.
        ShowSelectedSettings();
        timeline->Show(store.get(), SelectedHost(), runs->Now());
    });
    // A reset of the model takes the selection model's rows with it: connect again.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { ShowSelectedSettings(); });
    // SetSpan only records the span; the history for it is read here.
    connect(timeline, &WatchTimeline::SpanChanged, this,
            [this] { timeline->Show(store.get(), SelectedHost(), runs->Now()); });
    connect(exportCsvButton, &QPushButton::clicked, this, [this] { AskAndExport(false); });
    connect(exportJsonButton, &QPushButton::clicked, this, [this] { AskAndExport(true); });
    ShowSelectedSettings();
}

void WatchWindow::Open()
{
    // Placed the first time only; later calls leave the window where the user put it and bring it
    // to the front.
    if (!placed) {
        placed = true;
        // Beside its owner, kept on the owner's screen.
        if (const QWidget* owner = parentWidget()) {
            QPoint at = owner->frameGeometry().topRight() + QPoint(8, 0);
            if (const QScreen* screen = owner->screen()) {
                const QRect free = screen->availableGeometry();
                // On a screen ending at 1919, a window 1000 wide that would start at 1508 moves
                // back to 919. The outer max comes last, so a window wider than the screen keeps
                // its left edge in view; the next line does the same for the top.
                at.setX(std::max(free.left(), std::min(at.x(), free.right() - width())));
                at.setY(std::max(free.top(), std::min(at.y(), free.bottom() - height())));
            }
            move(at);
        }
    }
    show();
    raise();
    activateWindow();
}

// The one way a changed list or changed defaults take effect. Call it after the change to `hosts`
// or `defaults` is complete. A reset of the table loses the selection, and row 0 is taken then, so
// a caller that wants another host selects it afterwards.
void WatchWindow::Apply()
{
    // The board gets the hosts before the runs do, since the runs report to it.
    board->SetHosts(hosts, defaults);
    runs->SetHosts(hosts);
    // Cleared first, so that a save that works removes an earlier complaint from the status line.
    listProblem.clear();
    if (store) {
        std::string error;
        if (!store->SaveWatchList(hosts, error))
            listProblem = tr("The list could not be saved: %1").arg(QString::fromStdString(error));
    }
    // The window uses row numbers as indexes into `hosts`, so the board's rows have to come in the
    // same order.
    model->SetRows(board->Rows(runs->Now()));
    // A host is always selected, so its timeline shows from the start.
    if (SelectedRow() < 0 && !hosts.empty())
        table->selectRow(0);
    ShowHistoryStatus();
}

// Skips blank names and those already listed, also a name given twice in the same call. Names are
// compared letter by letter after trimming, so "Alpha" and "alpha" are two hosts.
void WatchWindow::AddHosts(const std::vector<std::string>& names)
{
    bool added = false;
    for (const std::string& name : names) {
        const QString trimmed = QString::fromStdString(name).trimmed();
        if (trimmed.isEmpty())
            continue;
        const std::string host = trimmed.toStdString();
        if (std::any_of(hosts.begin(), hosts.end(), [&](const watch::WatchedHost& h) { return h.host == host; }))
            continue;
        watch::WatchedHost entry = fresh;
        entry.host = host;
        // The new host follows the default thresholds rather than keeping a copy of them.
        entry.thresholds.reset();
        hosts.push_back(entry);
        added = true;
    }
    // Once for the whole batch, as Apply saves the list and hands it to the runs.
    if (added)
        Apply();
}

// A name already in the list is not added again but selected, so typing it also finds it.
void WatchWindow::AddTyped()
{
    const std::string host = hostEdit->text().trimmed().toStdString();
    if (host.empty()) {
        hostEdit->clear();
        return;
    }
    const bool known =
        std::any_of(hosts.begin(), hosts.end(), [&](const watch::WatchedHost& h) { return h.host == host; });
    if (!known)
        AddHosts({host});
    hostEdit->clear();
    SelectHost(host);
}

// The view can have a current row that is not selected, so both are asked; -1 when nothing is
// selected.
int WatchWindow::SelectedRow() const
{
    const QModelIndex current = table->selectionModel()->currentIndex();
    return current.isValid() && table->selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
}

// Empty when no row is selected, which the timeline shows as a request to select one.
std::string WatchWindow::SelectedHost() const
{
    const int row = SelectedRow();
    return row >= 0 && size_t(row) < hosts.size() ? hosts[size_t(row)].host : std::string();
}

// A name not in the list leaves the selection as it is.
void WatchWindow::SelectHost(const std::string& host)
{
    for (size_t i = 0; i < hosts.size(); ++i)
        if (hosts[i].host == host)
            table->selectRow(int(i));
}

void WatchWindow::RemoveSelected()
{
    const int row = SelectedRow();
    if (row < 0 || size_t(row) >= hosts.size())
        return;
    // Copied, because the entry it belongs to goes with the next line.
    const std::string host = hosts[size_t(row)].host;
    hosts.erase(hosts.begin() + row);
    CloseGraph(host);
    Apply();
    // Selects the host that moved up into the gap, or the last one: with five hosts, removing row
    // 4 selects row 3. After the last host is gone, the timeline is emptied.
    if (!hosts.empty())
        table->selectRow(std::min(row, int(hosts.size()) - 1));
    else
        timeline->Show(nullptr, {}, 0);
}

void WatchWindow::Move(int by)
{
    const int row = SelectedRow();
    const int to = row + by;
    // The row is tested on its own: with nothing selected, -1 moved down by one would give a valid
    // 0.
    if (row < 0 || to < 0 || size_t(to) >= hosts.size())
        return;
    std::swap(hosts[size_t(row)], hosts[size_t(to)]);
    const std::string host = hosts[size_t(to)].host;
    Apply();
    SelectHost(host);
}

// `before` is a place counted with the moved host still in the list, as dropMimeData reports it.
// The host is looked up by name because the call is queued and the rows may have changed since the
// drop.
void WatchWindow::MoveHost(const QString& name, int before)
{
    const std::string host = name.toStdString();
    auto from = std::find_if(hosts.begin(), hosts.end(), [&](const watch::WatchedHost& h) { return h.host == host; });
    if (from == hosts.end())
        return;  // removed meanwhile, or another window's row
    const int at = int(from - hosts.begin());
    // Taking the host out shifts the later ones up by one. Of five hosts, number 1 put before 4
    // goes to index 3, and number 4 before 1 goes to index 1; before 5, the end, becomes index 4.
    const int to = std::clamp(before > at ? before - 1 : before, 0, int(hosts.size()) - 1);
    // A drop just before or just after its own row changes nothing, and the list is not saved for
    // it.
    if (to == at)
        return;
    // Copied out before the erase, which makes `from` invalid.
    watch::WatchedHost moved = *from;
    hosts.erase(from);
    hosts.insert(hosts.begin() + to, std::move(moved));
    Apply();
    SelectHost(host);
}

// Allows the buttons that have something to act on; the first row cannot go up nor the last one
// down.
void WatchWindow::ShowSelectedSettings()
{
    const int row = SelectedRow();
    const bool any = row >= 0 && size_t(row) < hosts.size();
    settingsButton->setEnabled(any);
    removeButton->setEnabled(any);
    upButton->setEnabled(any && row > 0);
    downButton->setEnabled(any && size_t(row) + 1 < hosts.size());
}

void WatchWindow::EditSelected()
{
    const int row = SelectedRow();
    if (row < 0 || size_t(row) >= hosts.size())
        return;
    // One settings dialog at a time, shared with EditDefaults; an earlier one still open is
    // dropped without taking its values.
    delete settingsDialog.data();
    const std::string name = hosts[size_t(row)].host;
    auto* dialog = new HostSettingsDialog(this, HostSettingsDialog::Kind::HOST, hosts[size_t(row)], defaults);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The name is kept, not the row, since the rows may be moved or removed while the dialog is
    // open.
    connect(dialog, &QDialog::accepted, this, [this, dialog, name] { HostEdited(name, dialog->Settings()); });
    settingsDialog = dialog;
    // Returns at once; the answer comes through accepted(), and the runs' changes keep coming in
    // meanwhile.
    dialog->open();
}

void WatchWindow::EditDefaults()
{
    delete settingsDialog.data();
    // The new hosts' settings stand in for a host here, so one dialog serves both uses.
    auto* dialog = new HostSettingsDialog(this, HostSettingsDialog::Kind::DEFAULTS, fresh, defaults);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { DefaultsEdited(dialog->Settings(), dialog->Thresholds()); });
    settingsDialog = dialog;
    dialog->open();
}

void WatchWindow::HostEdited(const std::string& name, const watch::WatchedHost& settings)
{
    auto host = std::find_if(hosts.begin(), hosts.end(), [&](const watch::WatchedHost& h) { return h.host == name; });
    if (host == hosts.end())
        return;  // removed while the dialog was open
    watch::WatchedHost next = settings;
    // The name is the key by which runs and graphs are found, so the dialog's copy does not get to
    // change it.
    next.host = name;
    if (next == *host)
        return;
    // A change of thresholds alone leaves the run and its open graph as they are.
    const bool restart = next.intervalMs != host->intervalMs || next.bytes != host->bytes || next.ttl != host->ttl;
    *host = next;
    // Its run starts again with the new settings; its graph showed the old run.
    if (restart)
        CloseGraph(name);
    Apply();
    SelectHost(name);
}

void WatchWindow::DefaultsEdited(const watch::WatchedHost& settings, const watch::AlertThresholds& thresholds)
{
    // Taken one by one: these are the settings a new host starts with, while the thresholds go to
    // `defaults`. Hosts already listed keep their interval, size and TTL.
    fresh.intervalMs = settings.intervalMs;
    fresh.bytes = settings.bytes;
    fresh.ttl = settings.ttl;
    defaults = thresholds;
    if (store) {
        std::string error;
        // After a failed first save the second is not tried. Either way the new values hold in
        // this window; the event list tells that they were not saved.
        if (!store->SaveNewHostSettings(fresh, error) || !store->SaveDefaultThresholds(defaults, error))
            events->addItem(tr("The defaults could not be saved: %1").arg(QString::fromStdString(error)));
    }
    const std::string selected = SelectedHost();
    // Hosts without their own thresholds follow the new ones at once.
    Apply();
    SelectHost(selected);
}

// Without a history there is nowhere to keep the setting; the box still works for this window.
void WatchWindow::SoundToggled(bool on)
{
    if (!store)
        return;
    std::string error;
    if (!store->SaveSound(on, error))
        events->addItem(tr("The sound setting could not be saved: %1").arg(QString::fromStdString(error)));
}

// Null when the host has no graph or its window has already gone.
RoundTripGraph* WatchWindow::GraphOf(const std::string& host) const
{
    auto graph = graphs.find(host);
    return graph != graphs.end() ? graph->second.window.data() : nullptr;
}

void WatchWindow::OpenGraph(int row)
{
    if (row < 0 || size_t(row) >= hosts.size())
        return;
    const std::string host = hosts[size_t(row)].host;
    std::shared_ptr<RunSamples> record = runs->Record(host);
    if (!record)
        return;
    auto kept = graphs.find(host);
    // An open graph is used again only while it reads the record of the current run. If the run
    // has another record by now, the old window is closed and a new one made.
    if (kept == graphs.end() || !kept->second.window || kept->second.record != record) {
        CloseGraph(host);
        auto* window = new RoundTripGraph(*record, this);
        window->setWindowTitle(tr("Nelvar round-trip graph: %1").arg(QString::fromStdString(host)));
        // Closed, it goes, and the run stops keeping its record.
        window->setAttribute(Qt::WA_DeleteOnClose);
        // `window` is only compared as an address, since the object is being destroyed. The
        // QPointer is already null when destroyed() is sent, which is why the entry keeps the
        // plain pointer in `shown` as well.
        connect(window, &QObject::destroyed, this, [this, host, window] {
            auto found = graphs.find(host);
            if (found == graphs.end() || found->second.shown != window)
                return;  // closed by CloseGraph, or another one by now
            // The record is dropped only if the run still uses this one; a newer record under the
            // same name is left alone. `runs` is null while the watch window itself is being
            // destroyed.
            if (runs && found->second.record == runs->Record(host))
                runs->DropRecord(host);
            // Lets go of the entry's share of the record, by now past the graph's own destructor,
            // which still uses it.
            graphs.erase(found);
        });
        // The same window is stored twice: once as the QPointer that turns null, once as the
        // address to compare with.
        kept = graphs.insert_or_assign(host, Graph{record, window, window}).first;
    }
    kept->second.window->Open();
}

// Runs on the window's thread, queued by the board's listener. Adds the line to the event list,
// then sends the notification and makes the sound.
void WatchWindow::OnChange(const watch::StateChange& change)
{
    // The four texts go in with one arg() call, so a % in one of them is not taken for the next
    // placeholder. The reason is added afterwards for the same effect.
    QString line = QStringLiteral("%1  %2: %3 → %4")
                       .arg(LocalTime(change.timeUs), QString::fromStdString(change.host),
                            QString::fromUtf8(watch::StateName(change.from)),
                            QString::fromUtf8(watch::StateName(change.to)));
    if (!change.reason.empty())
        line += QStringLiteral(" (%1)").arg(QString::fromStdString(change.reason));
    events->addItem(line);
    events->scrollToBottom();
    if (notifier.Notify(change))
        ++notificationsSent;
    // The same changes as the notifications: the first "up" of a new host stays quiet.
    if (soundBox->isChecked() && watch::ShouldNotify(change)) {
        if (options.sound)
            options.sound->Play();
        else
            QApplication::beep();
    }
}

// Writes the status line and notes in the event list when the history pauses and when it resumes.
// It compares the state now with `shownState`, the one at the last call, so an unbroken pause is
// noted once.
void WatchWindow::ShowHistoryStatus()
{
    QStringList parts;
    parts << tr("%n host(s) watched", nullptr, int(hosts.size()));
    if (!store) {
        parts << historyProblem;
    } else {
        const watch::HistoryStatus now = store->Status();
        if (now.state == watch::HistoryState::PAUSED) {
            parts << QString::fromStdString(now.message);
        } else if (shownState == watch::HistoryState::PAUSED || resumedShown > 0) {
            // The first call after a pause sets the count to 10 and takes one off at once; nine
            // more calls follow with the count above zero, so the message is shown ten times in
            // all. Calls from Apply count too.
            if (shownState == watch::HistoryState::PAUSED) {
                events->addItem(tr("%1  history resumed").arg(LocalTime(runs->Now())));
                resumedShown = RESUMED_SHOWN_FOR;
            }
            --resumedShown;
            parts << tr("history resumed: %1").arg(QString::fromStdString(store->Path()));
        } else {
            parts << tr("history: %1").arg(QString::fromStdString(store->Path()));
        }
        if (now.state == watch::HistoryState::PAUSED && shownState != watch::HistoryState::PAUSED)
            events->addItem(QStringLiteral("%1  %2").arg(LocalTime(runs->Now()), QString::fromStdString(now.message)));
        // Last, because the tests above need the state of the previous call.
        shownState = now.state;
    }
    // Stays until Apply runs again and the list can be saved.
    if (!listProblem.isEmpty())
        parts << listProblem;
    status->setText(parts.join(QStringLiteral("  ·  ")));
}

// One reading of the clock serves the rows and the timeline, so both show the same moment.
void WatchWindow::Refresh()
{
    const int64_t now = runs->Now();
    const std::string selected = SelectedHost();
    model->SetRows(board->Rows(now));
    ShowHistoryStatus();
    // The count starts the reading at calls 0, 5, 10 and so on, since the history costs more to
    // read than the board. Another host does not wait for its turn. `ticks` goes up in either
    // case, being on the left of the ||.
    if (ticks++ % TIMELINE_EVERY_TICKS == 0 || timeline->Host() != selected)
        timeline->Show(store.get(), selected, now);
}

// Writes the span the timeline shows; no host is passed, so the selection plays no part. On false
// `reason` is set and a file already at `path` is left as it was.
bool WatchWindow::Export(const QString& path, bool json, QString& reason)
{
    if (!store) {
        reason = historyProblem;
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place of `path` in commit(), so a
    // failure on the way leaves the old file.
    QSaveFile file(path);
    // Unbuffered: a write that fails (a full disk) says so at once. Buffered, the failure
    // of the last flush inside commit() went unnoticed here and replaced the old file
    // with an empty one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
        return false;
    }
    std::string error;
    bool written = false;
    {
        // In a scope of its own: the buffer must write its rest and be gone before the file is
        // committed.
        DeviceBuffer buffer(file);
        std::ostream out(&buffer);
        written = json ? store->ExportJsonLines(timeline->FromUs(), timeline->ToUs(), out, error)
                       : store->ExportCsv(timeline->FromUs(), timeline->ToUs(), out, error);
        // Up to 64 KiB may still wait in the buffer; without the flush a failure to write them
        // would come after the test below.
        out.flush();
        if (buffer.Failed() || !out) {
            written = false;
            // The exporter's own message is the more exact one and is kept; the file's is used
            // when there is none.
            if (error.empty())
                error = file.errorString().toStdString();
        }
    }
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        error = file.errorString().toStdString();
    }
    if (!written) {
        // Throws away what was written so far; `path` is not touched.
        file.cancelWriting();
        reason = QString::fromStdString(error);
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

void WatchWindow::AskAndExport(bool json)
{
    // Dashes in the time, as Windows allows no colons in file names.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd (HH-mm-ss)"));
    const QString name = QStringLiteral("Nelvar watch %1.%2").arg(stamp, json ? "jsonl" : "csv");
    const QString path = desktop.chooseFile(this, json ? tr("Export as JSON lines") : tr("Export as CSV"), name,
                                            json ? tr("JSON lines (*.jsonl)") : tr("CSV files (*.csv)"));
    // An empty path means that the dialog was cancelled: nothing is written or reported.
    if (path.isEmpty())
        return;
    QString reason;
    if (Export(path, json, reason)) {
        events->addItem(tr("%1  exported to %2").arg(LocalTime(runs->Now()), path));
        return;
    }
    const QString text = tr("%1 could not be written: %2").arg(QFileInfo(path).fileName(), reason);
    // The failure goes to the event list as well, where it can still be read after the message is
    // closed.
    events->addItem(text);
    desktop.showError(this, text);
}
