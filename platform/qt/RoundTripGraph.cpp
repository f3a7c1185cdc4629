#include "platform/qt/RoundTripGraph.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PLOT_LEFT = 64;  // room for the time labels
constexpr int PLOT_RIGHT = 12;
constexpr int PLOT_TOP = 8;
constexpr int PLOT_BOTTOM = 28;  // room for the request numbers
constexpr int MARK_ROW = 6;      // height of an address's row of marks at the top
constexpr int MAX_MARK_ROWS = 8;

const QColor TIMEOUT_COLOUR(220, 0, 0);
const QColor FAILURE_COLOUR(255, 140, 0);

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
    COLS
};
const char* const FIGURE_HEADERS[COLS] = {"Address", "Sent",   "Received",  "Loss %", "Min ms",
                                          "Avg ms",  "Max ms", "Jitter ms", "p95 ms"};

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into about `parts`.
double NiceStep(double span, int parts)
{
    if (span <= 0)
        return 1;
    const double raw = span / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

int DecimalsFor(double step)
{
    return step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
}

QString ProposedName(const char* suffix)
{
    return QStringLiteral("Nelvar round-trip graph %1.%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd (HH-mm-ss)")), QLatin1String(suffix));
}

bool Commit(QSaveFile& file, QString& reason)
{
    if (file.commit())
        return true;
    reason = file.errorString();
    return false;
}

}  // namespace

QString MillisecondsText(double microseconds)
{
    return QString::number(microseconds / 1000.0, 'f', 3);
}

// ---- the plot

RoundTripPlot::RoundTripPlot(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(320, 180);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor RoundTripPlot::ColourOf(size_t address)
{
    // Apart from the marks' red and orange, and from each other.
    static const QColor FIRST[] = {QColor(31, 119, 180), QColor(44, 160, 44),  QColor(148, 103, 189),
                                   QColor(23, 190, 207), QColor(140, 86, 75),  QColor(227, 119, 194),
                                   QColor(188, 189, 34), QColor(127, 127, 127)};
    constexpr size_t COUNT = sizeof FIRST / sizeof FIRST[0];
    if (address < COUNT)
        return FIRST[address];
    return QColor::fromHsv(int((address * 137) % 360), 200, 190);  // golden-angle steps
}

int RoundTripPlot::ColumnLimit() const
{
    return std::max(1, width() - PLOT_LEFT - PLOT_RIGHT);
}

void RoundTripPlot::Reset(size_t addresses)
{
    series.assign(addresses, Series());
    perBucket = 1;
    lastNumber = 0;
    highestUs = 0;
    update();
}

void RoundTripPlot::SetAddressCount(size_t addresses)
{
    if (addresses > series.size())
        series.resize(addresses);
}

void RoundTripPlot::Coarsen()
{
    perBucket *= 2;
    for (Series& s : series) {
        std::vector<Bucket>& b = s.buckets;
        const size_t merged = (b.size() + 1) / 2;
        for (size_t i = 0; i < merged; ++i) {
            Bucket m = b[2 * i];
            if (2 * i + 1 < b.size()) {
                const Bucket& n = b[2 * i + 1];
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

void RoundTripPlot::Place(const RoundTripSample& sample)
{
    if (sample.addressIndex < 0 || sample.number < 1 || sample.outcome == OUTCOME_CANCELLED)
        return;
    SetAddressCount(size_t(sample.addressIndex) + 1);
    while ((sample.number - 1) / perBucket >= ColumnLimit())
        Coarsen();
    std::vector<Bucket>& buckets = series[size_t(sample.addressIndex)].buckets;
    const size_t at = size_t((sample.number - 1) / perBucket);
    if (at >= buckets.size())
        buckets.resize(at + 1);
    Bucket& b = buckets[at];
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

void RoundTripPlot::Add(const RoundTripSample& sample)
{
    Place(sample);
}

void RoundTripPlot::Rebuild(const std::vector<RoundTripSample>& samples)
{
    const size_t addresses = series.size();
    Reset(addresses);
    for (const RoundTripSample& s : samples)
        Place(s);
}

void RoundTripPlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Narrower: merge. Much wider: the owner builds the buckets again at the finer step.
    int32_t highestBucket = lastNumber > 0 ? (lastNumber - 1) / perBucket : 0;
    while (highestBucket >= ColumnLimit()) {
        Coarsen();
        highestBucket = (lastNumber - 1) / perBucket;
    }
    if (perBucket > 1 && (lastNumber - 1) / (perBucket / 2) < ColumnLimit() && source != nullptr)
        Rebuild(*source);
}

void RoundTripPlot::paintEvent(QPaintEvent* event)
{
    (void)event;
    Draw(*this);
    ++frames;
}

void RoundTripPlot::Draw(QPaintDevice& target)
{
    const int w = target.width();
    const int h = target.height();
    const int rows = std::min(int(series.size()), MAX_MARK_ROWS);
    const QRect area(PLOT_LEFT, PLOT_TOP + rows * MARK_ROW, std::max(1, w - PLOT_LEFT - PLOT_RIGHT),
                     std::max(1, h - PLOT_TOP - rows * MARK_ROW - PLOT_BOTTOM));

    // Vertical axis: 0 to a round time above the highest reply, in milliseconds.
    const double highestMs = std::max(0.001, double(highestUs) / 1000.0);
    const double yStep = NiceStep(highestMs, 5);
    const double yTop = std::ceil(highestMs / yStep - 1e-9) * yStep;
    auto yOf = [&](int64_t us) { return area.bottom() - (double(us) / 1000.0) / yTop * area.height(); };
    // Horizontal axis: request numbers from 1 to a round number at or above the highest, so
    // that the scale, and with it the axes' picture, changes only now and then.
    const double xStep = std::max(1.0, NiceStep(double(std::max<int32_t>(lastNumber, 10)), 8));
    const int32_t xLast = std::max<int32_t>(10, int32_t(std::ceil(double(lastNumber) / xStep) * xStep));
    auto xOf = [&](double number) { return area.left() + (number - 1.0) / double(xLast - 1) * area.width(); };

    // Background, grid and labels: laying out text is most of a frame's cost, so the picture
    // is kept until the size, the scales or the look change.
    const AxesKey key{QSize(w, h), rows, yTop, xLast, palette().cacheKey(), font().key()};
    if (!(key == axesKey) || axes.isNull()) {
        axesKey = key;
        axes = QImage(w, h, QImage::Format_RGB32);
        QPainter a(&axes);
        a.fillRect(0, 0, w, h, palette().base());
        const QFontMetrics metrics(font());
        const QColor text = palette().color(QPalette::Text);
        QColor grid = text;
        grid.setAlpha(40);
        const int yDecimals = DecimalsFor(yStep);
        for (double v = 0; v <= yTop + yStep / 2; v += yStep) {
            const int y = int(std::lround(yOf(int64_t(v * 1000.0))));
            a.setPen(grid);
            a.drawLine(area.left(), y, area.right(), y);
            a.setPen(text);
            const QString label = QString::number(v, 'f', yDecimals) + QStringLiteral(" ms");
            a.drawText(QRect(0, y - metrics.height() / 2, PLOT_LEFT - 6, metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, label);
        }
        for (double n = xStep; n <= xLast + xStep / 2; n += xStep) {
            const int x = int(std::lround(xOf(n)));
            a.setPen(grid);
            a.drawLine(x, area.top(), x, area.bottom());
            a.setPen(text);
            // The last number stays whole inside the picture.
            const int labelLeft = std::min(x - 40, w - 82);
            a.drawText(QRect(labelLeft, area.bottom() + 4, 80, metrics.height()),
                       static_cast<int>((labelLeft == x - 40 ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignTop),
                       QString::number(qint64(n)));
        }
        a.setPen(text);
        a.drawRect(area.adjusted(0, 0, -1, -1));
    }
    QPainter p(&target);
    p.drawImage(0, 0, axes);

    // Few points: a polyline through them, dotted. Dense: each bucket's span of replies as a
    // solid column, stretched to meet its neighbour's, which fills far fewer pixels one by
    // one than strokes would. A bucket with no reply breaks the line.
    for (size_t a = 0; a < series.size(); ++a) {
        const std::vector<Bucket>& buckets = series[a].buckets;
        const QColor colour = ColourOf(a);
        const bool sparse = perBucket == 1 && buckets.size() * 3 < size_t(area.width());
        if (sparse) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(colour, 1));
            p.setBrush(colour);
            QPolygonF line;
            auto flush = [&] {
                if (line.size() > 1)
                    p.drawPolyline(line);
                line.clear();
            };
            for (size_t i = 0; i < buckets.size(); ++i) {
                const Bucket& b = buckets[i];
                if (b.minUs < 0) {
                    flush();
                    continue;
                }
                const QPointF point(xOf(double(i) + 1), yOf(b.minUs));
                line << point;
                p.drawEllipse(point, 2.0, 2.0);
            }
            flush();
            p.setBrush(Qt::NoBrush);
            continue;
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        columns.clear();
        int previousTop = 0, previousBottom = -1;  // bottom < top: no neighbour to meet
        for (size_t i = 0; i < buckets.size(); ++i) {
            const Bucket& b = buckets[i];
            if (b.minUs < 0) {
                previousBottom = previousTop - 1;
                continue;
            }
            const int left = int(xOf(double(i) * perBucket + 1));
            const int right = std::max(left + 1, int(xOf(double(i + 1) * perBucket + 1)));
            int top = int(std::lround(yOf(b.maxUs)));
            int bottom = int(std::lround(yOf(b.minUs)));
            if (previousBottom >= previousTop) {
                top = std::min(top, previousBottom);
                bottom = std::max(bottom, previousTop);
            }
            columns.emplace_back(left, top, right - left, bottom - top + 1);
            previousTop = int(std::lround(yOf(b.maxUs)));
            previousBottom = int(std::lround(yOf(b.minUs)));
        }
        // One call for all: the raster engine fills a list of rectangles far faster than
        // as many separate fills.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRects(columns.data(), int(columns.size()));
        p.setBrush(Qt::NoBrush);
    }

    // Marks: a row for each address above the plot, red for a timeout, orange for a failure.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (size_t a = 0; a < series.size(); ++a) {
        const int row = std::min(int(a), MAX_MARK_ROWS - 1);
        const int top = PLOT_TOP + row * MARK_ROW;
        p.fillRect(PLOT_LEFT - 6, top + 1, 4, MARK_ROW - 2, ColourOf(a));
        const std::vector<Bucket>& buckets = series[a].buckets;
        for (size_t i = 0; i < buckets.size(); ++i) {
            const uint8_t marks = buckets[i].marks;
            if (marks == 0)
                continue;
            const int x = int(std::lround(xOf(double(i) * perBucket + 1 + (perBucket - 1) / 2.0)));
            p.setPen(marks & MARK_TIMEOUT ? TIMEOUT_COLOUR : FAILURE_COLOUR);
            p.drawLine(x, top, x, top + MARK_ROW - 2);
        }
    }
    if (series.empty() || lastNumber == 0) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("No requests yet"));
    }
}

void RoundTripPlot::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* png = menu.addAction(QStringLiteral("Save as &PNG..."));
    QAction* csv = menu.addAction(QStringLiteral("Save samples as &CSV..."));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == png && savePng)
        savePng();
    else if (chosen == csv && saveCsv)
        saveCsv();
}

// ---- the window

RoundTripGraph::RoundTripGraph(RunSamples& record, QWidget* parent) : QWidget(parent, Qt::Window), store(record)
{
    setWindowTitle(QStringLiteral("Nelvar round-trip graph"));
    setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides it; it stays for the next run
    resize(760, 520);
    desktop = RealDesktop();

    auto* layout = new QVBoxLayout(this);
    legend = new QWidget(this);
    legend->setObjectName(QStringLiteral("legend"));
    legendLayout = new QHBoxLayout(legend);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(legend);

    plot = new RoundTripPlot(this);
    plot->SetSource(&samples);
    plot->savePng = [this] { AskAndSavePng(); };
    plot->saveCsv = [this] { AskAndSaveCsv(); };
    layout->addWidget(plot, 1);

    figuresTable = new QTableWidget(0, COLS, this);
    figuresTable->setObjectName(QStringLiteral("figures"));
    QStringList headers;
    for (const char* header : FIGURE_HEADERS)
        headers << QString::fromLatin1(header);
    figuresTable->setHorizontalHeaderLabels(headers);
    figuresTable->verticalHeader()->hide();
    figuresTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figuresTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    figuresTable->horizontalHeader()->setSectionResizeMode(COL_ADDRESS, QHeaderView::Stretch);
    figuresTable->setMaximumHeight(140);
    figuresTable->setFocusPolicy(Qt::NoFocus);  // no current-cell frame on the figures
    layout->addWidget(figuresTable);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* savePngButton = new QPushButton(QStringLiteral("Save &PNG..."), this);
    savePngButton->setObjectName(QStringLiteral("savePng"));
    auto* saveCsvButton = new QPushButton(QStringLiteral("Save &CSV..."), this);
    saveCsvButton->setObjectName(QStringLiteral("saveCsv"));
    connect(savePngButton, &QPushButton::clicked, this, [this] { AskAndSavePng(); });
    connect(saveCsvButton, &QPushButton::clicked, this, [this] { AskAndSaveCsv(); });
    buttons->addWidget(savePngButton);
    buttons->addWidget(saveCsvButton);
    layout->addLayout(buttons);

    frameTimer.setSingleShot(true);
    frameTimer.setInterval(FRAME_MS);
    connect(&frameTimer, &QTimer::timeout, this, [this] { Refresh(); });
    // The notice comes on the run's thread: it only posts; the frame timer spaces the takes.
    // The notice comes on the run's thread: it only posts (by name, so that nothing of ours
    // is built on that thread and read on this one); the frame timer spaces the takes.
    store.SetNewSamplesNotice([this] { QMetaObject::invokeMethod(this, "ScheduleFrame", Qt::QueuedConnection); });
    Refresh();
}

RoundTripGraph::~RoundTripGraph()
{
    // After this returns no notice can post to this window any more.
    store.SetNewSamplesNotice(nullptr);
}

void RoundTripGraph::Open()
{
    if (!placed) {
        placed = true;
        if (const QWidget* owner = parentWidget())
            move(owner->frameGeometry().topRight() + QPoint(8, 0));
    }
    Refresh();
    show();
    raise();
    activateWindow();
}

void RoundTripGraph::ScheduleFrame()
{
    if (!frameTimer.isActive())
        frameTimer.start();
}

bool RoundTripGraph::Refresh()
{
    if (!store.TakeNew(cursor, update))
        return false;
    Apply(update);
    return true;
}

void RoundTripGraph::Apply(SamplesUpdate& taken)
{
    const bool newAddresses = taken.restarted || taken.addresses.size() != addresses.size();
    if (taken.restarted) {
        samples.clear();
        plot->Reset(taken.addresses.size());
    }
    addresses = taken.addresses;
    plot->SetAddressCount(addresses.size());
    for (const RoundTripSample& s : taken.samples)
        plot->Add(s);
    samples.insert(samples.end(), std::make_move_iterator(taken.samples.begin()),
                   std::make_move_iterator(taken.samples.end()));
    figures = taken.figures;
    if (newAddresses)
        RebuildLegend();
    ShowFigures();
    plot->update();
}

void RoundTripGraph::RebuildLegend()
{
    while (QLayoutItem* item = legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (size_t a = 0; a < addresses.size(); ++a) {
        auto* swatch = new QLabel(legend);
        swatch->setObjectName(QStringLiteral("legendSwatch"));
        QPixmap colour(14, 14);
        colour.fill(RoundTripPlot::ColourOf(a));
        swatch->setPixmap(colour);
        auto* name = new QLabel(QString::fromStdString(addresses[a]), legend);
        name->setObjectName(QStringLiteral("legendText"));
        name->setTextFormat(Qt::PlainText);  // an address is shown as text, never as markup
        legendLayout->addWidget(swatch);
        legendLayout->addWidget(name);
        legendLayout->addSpacing(12);
    }
    auto* key = new QLabel(QStringLiteral("marks: red = timeout, orange = error"), legend);
    key->setObjectName(QStringLiteral("legendKey"));
    legendLayout->addStretch(1);
    legendLayout->addWidget(key);

    figuresTable->setRowCount(int(addresses.size()));
    for (size_t a = 0; a < addresses.size(); ++a) {
        for (int c = 0; c < COLS; ++c) {
            auto* item = new QTableWidgetItem();
            item->setTextAlignment(Qt::AlignVCenter | (c == COL_ADDRESS ? Qt::AlignLeft : Qt::AlignRight));
            figuresTable->setItem(int(a), c, item);
        }
        QTableWidgetItem* name = figuresTable->item(int(a), COL_ADDRESS);
        name->setText(QString::fromStdString(addresses[a]));
        QPixmap colour(10, 10);
        colour.fill(RoundTripPlot::ColourOf(a));
        name->setIcon(QIcon(colour));
    }
}

void RoundTripGraph::ShowFigures()
{
    for (size_t a = 0; a < addresses.size(); ++a) {
        const AddressFigures f = a < figures.size() ? figures[a] : AddressFigures();
        const int row = int(a);
        auto set = [&](int column, const QString& text) {
            QTableWidgetItem* item = figuresTable->item(row, column);
            if (item != nullptr && item->text() != text)
                item->setText(text);
        };
        const bool any = f.received > 0;
        const QString none = QStringLiteral("-");
        set(COL_SENT, QString::number(f.sent));
        set(COL_RECEIVED, QString::number(f.received));
        set(COL_LOSS, f.sent > 0 ? QString::number(f.lossPercent, 'f', 1) : none);
        set(COL_MIN, any ? MillisecondsText(double(f.minUs)) : none);
        set(COL_AVG, any ? MillisecondsText(f.averageUs) : none);
        set(COL_MAX, any ? MillisecondsText(double(f.maxUs)) : none);
        set(COL_JITTER, any ? MillisecondsText(f.mdevUs) : none);
        set(COL_P95, any ? MillisecondsText(double(f.p95Us)) : none);
    }
}

QStringList RoundTripGraph::LegendTexts() const
{
    QStringList texts;
    for (const QLabel* label : legend->findChildren<QLabel*>(QStringLiteral("legendText")))
        texts << label->text();
    return texts;
}

QColor RoundTripGraph::LegendColour(int address) const
{
    const QList<QLabel*> swatches = legend->findChildren<QLabel*>(QStringLiteral("legendSwatch"));
    if (address < 0 || address >= swatches.size())
        return {};
    return swatches[address]->pixmap().toImage().pixelColor(7, 7);
}

bool RoundTripGraph::SavePng(const QString& path, QString& reason)
{
    const QImage image = grab().toImage();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        reason = writer.errorString();
        file.cancelWriting();
        return false;
    }
    return Commit(file, reason);
}

bool RoundTripGraph::SaveCsv(const QString& path, QString& reason)
{
    Refresh();  // what came since the last frame belongs in the file too
    const std::string csv = SamplesCsv(addresses, samples);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    if (file.write(csv.data(), qint64(csv.size())) != qint64(csv.size())) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return Commit(file, reason);
}

RoundTripGraph::Desktop RoundTripGraph::RealDesktop()
{
    Desktop d;
    d.chooseFile = [](QWidget* owner, const QString& title, const QString& proposedName, const QString& filter) {
        QFileDialog chooser(owner, title, QDir::homePath());
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setAcceptMode(QFileDialog::AcceptSave);
        chooser.setFileMode(QFileDialog::AnyFile);
        chooser.setNameFilter(filter);
        chooser.selectFile(proposedName);
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
            return QString();
        return chooser.selectedFiles().first();
    };
    d.showError = [](QWidget* owner, const QString& text) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Nelvar round-trip graph"), text, QMessageBox::Ok, owner);
        box.exec();
    };
    return d;
}

void RoundTripGraph::AskAndSavePng()
{
    const QString path = desktop.chooseFile(this, QStringLiteral("Save Graph As"), ProposedName("png"),
                                            QStringLiteral("PNG Images (*.png)"));
    if (path.isEmpty())
        return;
    QString reason;
    if (!SavePng(path, reason))
        desktop.showError(this, QStringLiteral("The graph could not be saved to %1:\n%2").arg(path, reason));
}

void RoundTripGraph::AskAndSaveCsv()
{
    const QString path = desktop.chooseFile(this, QStringLiteral("Save Samples As"), ProposedName("csv"),
                                            QStringLiteral("CSV Files (*.csv)"));
    if (path.isEmpty())
        return;
    QString reason;
    if (!SaveCsv(path, reason))
        desktop.showError(this, QStringLiteral("The samples could not be saved to %1:\n%2").arg(path, reason));
}
