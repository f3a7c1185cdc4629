/*
 * Shows a run's round-trip times in a window with a plot, a legend and a table of figures, and
 * saves them as PNG or CSV. The sample store gives notice on the run's thread, which queues
 * ScheduleFrame; the frame timer then calls Refresh on the window's thread. Refresh takes the new
 * samples into the model, rebuilds the legend when addresses were added, updates the table and
 * asks the plot to repaint. Plot and window share one model, which is changed and drawn on the
 * window's thread. The store must outlive the window, whose destructor still calls it.
 */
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

namespace {

// Decides whether ShowFigures may skip a row. A figure added to the table must be compared here
// too, or a change in it alone would leave the old text standing.
bool SameFigures(const AddressFigures& a, const AddressFigures& b)
{
    return a.sent == b.sent && a.received == b.received && a.lost == b.lost && a.failed == b.failed &&
           a.lossPercent == b.lossPercent && a.minUs == b.minUs && a.maxUs == b.maxUs && a.averageUs == b.averageUs &&
           a.mdevUs == b.mdevUs && a.p95Us == b.p95Us;
}

QColor ToQColor(const GraphColour& c)
{
    return {c.red, c.green, c.blue};
}

QString ProposedName(const char* suffix)
{
    return QStringLiteral("Nelvar round-trip graph %1.%2")
        .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd (HH-mm-ss)")), QLatin1String(suffix));
}

// QSaveFile writes to a temporary file, and the commit puts it in place of the target. When that
// fails, the file that was there before stays and reason is filled in.
bool Commit(QSaveFile& file, QString& reason)
{
    if (file.commit())
        return true;
    reason = file.errorString();
    return false;
}

}  // namespace

// ---- the plot

RoundTripPlot::RoundTripPlot(RoundTripModel& model_, QWidget* parent) : QWidget(parent), model(model_)
{
    setMinimumSize(320, 180);
    // Qt does not clear the background under this attribute, so Draw must cover the whole widget;
    // the axes picture, as large as the target, does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    model.SetPictureWidth(width());
}

QColor RoundTripPlot::ColourOf(size_t address)
{
    return ToQColor(GraphColourOf(address));
}

void RoundTripPlot::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    model.SetPictureWidth(width());
}

void RoundTripPlot::paintEvent(QPaintEvent* event)
{
    (void)event;
    Draw(*this);
    ++frames;
}

// Draws into the kept picture, not onto the widget: background, grid, labels and border. Times are
// labelled down the left side, numbers along the bottom.
void RoundTripPlot::DrawAxes(const GraphLayout& layout)
{
    const int w = layout.width;
    const int h = layout.height;
    const QRect area(layout.area.left, layout.area.top, layout.area.width, layout.area.height);
    axes = QImage(w, h, QImage::Format_RGB32);
    QPainter a(&axes);
    a.fillRect(0, 0, w, h, palette().base());
    const QFontMetrics metrics(font());
    const QColor text = palette().color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(40);
    std::vector<GraphTick> times, numbers;
    RoundTripModel::Ticks(layout, times, numbers);
    for (const GraphTick& t : times) {
        a.setPen(grid);
        a.drawLine(area.left(), t.position, area.right(), t.position);
        a.setPen(text);
        a.drawText(QRect(0, t.position - metrics.height() / 2, PLOT_LEFT - TIME_LABEL_GAP, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(t.label));
    }
    for (const GraphTick& t : numbers) {
        a.setPen(grid);
        a.drawLine(t.position, area.top(), t.position, area.bottom());
        a.setPen(text);
        a.drawText(QRect(t.labelLeft, area.bottom() + 4, NUMBER_LABEL_WIDTH, metrics.height()),
                   static_cast<int>((t.centred ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignTop),
                   QString::fromStdString(t.label));
    }
    a.setPen(text);
    // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
    // height: an area 400 wide needs 399 to stay inside.
    a.drawRect(area.adjusted(0, 0, -1, -1));
}

void RoundTripPlot::Draw(QPaintDevice& target)
{
    const GraphLayout layout = model.Layout(target.width(), target.height());
    const QRect area(layout.area.left, layout.area.top, layout.area.width, layout.area.height);

    // Laying out text is most of a frame's cost, so the axes' picture is kept until the
    // size, the scales or the look change.
    const qint64 paletteKey = palette().cacheKey();
    const QString fontKey = font().key();
    // The layout and both keys are stored with the picture they describe. Anything new that
    // DrawAxes depends on needs its own check here, or an outdated picture would be shown.
    if (axes.isNull() || !layout.SameAxes(axesLayout) || paletteKey != axesPalette || fontKey != axesFont) {
        axesLayout = layout;
        axesPalette = paletteKey;
        axesFont = fontKey;
        DrawAxes(layout);
    }
    QPainter p(&target);
    p.drawImage(0, 0, axes);

    const size_t addresses = model.Buckets().AddressCount();
    // Later addresses are painted over earlier ones where they meet. The buffers shape, line and
    // columns are members refilled for each address, so nothing in them may be relied on after its
    // turn.
    for (size_t a = 0; a < addresses; ++a) {
        const QColor colour = ColourOf(a);
        model.SeriesShape(a, layout, shape);
        if (shape.sparse) {
            // Few points: a polyline through them, dotted.
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(QPen(colour, 1));
            p.setBrush(colour);
            for (size_t s = 0; s < shape.segmentStarts.size(); ++s) {
                const size_t begin = shape.segmentStarts[s];
                // A segment runs to the start of the next, the last one to the end of the points.
                // Starts 0 and 4 with 7 points give 0 to 3 and 4 to 6, and no line joins points 3
                // and 4. A segment of one point shows as its dot alone.
                const size_t end = s + 1 < shape.segmentStarts.size() ? shape.segmentStarts[s + 1]
                                                                      : shape.points.size();
                line.clear();
                for (size_t i = begin; i < end; ++i)
                    line << QPointF(shape.points[i].x, shape.points[i].y);
                if (line.size() > 1)
                    p.drawPolyline(line);
                for (const QPointF& point : line)
                    p.drawEllipse(point, 2.0, 2.0);
            }
            p.setBrush(Qt::NoBrush);
            continue;
        }
        p.setRenderHint(QPainter::Antialiasing, false);
        columns.clear();
        for (const GraphRect& r : shape.columns)
            columns.emplace_back(r.left, r.top, r.width, r.height);
        // One call for all: the raster engine fills a list of rectangles far faster than
        // as many separate fills.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRects(columns.data(), int(columns.size()));
        p.setBrush(Qt::NoBrush);
    }

    // Marks: a row for each address above the plot, red for a timeout, orange for a failure.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor timeout = ToQColor(TIMEOUT_COLOUR), failure = ToQColor(FAILURE_COLOUR);
    for (size_t a = 0; a < addresses; ++a) {
        const int top = RoundTripModel::MarkRowTop(a);
        p.fillRect(PLOT_LEFT - 6, top + 1, 4, MARK_ROW - 2, ColourOf(a));
        model.MarkLines(a, layout, marks);
        for (const GraphMarkLine& m : marks) {
            // A line with both marks takes the timeout colour, as that is tested first.
            p.setPen(m.marks & MARK_TIMEOUT ? timeout : failure);
            p.drawLine(m.x, top, m.x, top + MARK_ROW - 2);
        }
    }
    if (model.Empty()) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(area, Qt::AlignCenter, QString::fromLatin1(NO_REQUESTS_TEXT));
    }
}

void RoundTripPlot::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* png = menu.addAction(QStringLiteral("Save as &PNG..."));
    QAction* csv = menu.addAction(QStringLiteral("Save samples as &CSV..."));
    // exec waits for the choice and gives null when the menu is dismissed, which matches neither
    // action. The window sets the two callbacks; while one is empty, its entry does nothing.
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

    plot = new RoundTripPlot(model, this);
    plot->savePng = [this] { AskAndSavePng(); };
    plot->saveCsv = [this] { AskAndSaveCsv(); };
    layout->addWidget(plot, 1);

    figuresTable = new QTableWidget(0, FIGURE_COLUMNS, this);
    figuresTable->setObjectName(QStringLiteral("figures"));
    QStringList headers;
    for (const char* header : FIGURE_HEADERS)
        headers << QString::fromLatin1(header);
    figuresTable->setHorizontalHeaderLabels(headers);
    figuresTable->verticalHeader()->hide();
    figuresTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    figuresTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for the whole header, which would otherwise set this column back to the
    // width of its contents.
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
    // Takes the samples recorded before the window existed. It comes after SetNewSamplesNotice, so
    // that a sample arriving between the two is not missed.
    Refresh();
}

// The notice holds a pointer to this window, so it is removed first; a ScheduleFrame call already
// queued is dropped by Qt with the object.
RoundTripGraph::~RoundTripGraph()
{
    // After this returns no notice can post to this window any more.
    store.SetNewSamplesNotice(nullptr);
}

void RoundTripGraph::Open()
{
    // Placed only once, so a window the user has moved opens again where it was left. The right
    // edge of a QRect is left + width - 1: an owner at 100 and 400 wide puts this window at 499 +
    // 8 = 507.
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

// The notice calls this by name, so renaming it here alone would fail only at run time. A running
// timer is left alone: restarting it at each notice would push the frame back for as long as
// samples keep coming. Notices during the wait share the one Refresh at its end.
void RoundTripGraph::ScheduleFrame()
{
    if (!frameTimer.isActive())
        frameTimer.start();
}

// Returns false and redraws nothing when the store has nothing new for cursor, this window's place
// in the record. Besides the frame timer, Open and SaveCsv call it to catch up at once.
bool RoundTripGraph::Refresh()
{
    if (!store.TakeNew(cursor, update))
        return false;
    model.SetPictureWidth(plot->width());
    // In the loop below, Apply must stand on the left of ||, or the pieces after one with new
    // addresses would not be applied. The flag also keeps a new address from an early piece in
    // mind through the later ones.
    bool newAddresses = model.Apply(update);
    // A take brings a bounded piece: a long run opened late comes in several.
    while (update.more && store.TakeNew(cursor, update))
        newAddresses = model.Apply(update) || newAddresses;
    // The legend comes first because RebuildLegend makes the table rows that ShowFigures fills.
    if (newAddresses)
        RebuildLegend();
    ShowFigures();
    plot->update();
    return true;
}

// Builds legend and table anew rather than adding to them, so that one index stands for the same
// address in the swatches, the rows and shownFigures. Resetting shownFigures makes ShowFigures
// fill the new cells even if the figures have not changed.
void RoundTripGraph::RebuildLegend()
{
    // takeAt hands over the layout item, which does not own its widget, so both are deleted.
    // Spacers have no widget, and deleting null does nothing.
    while (QLayoutItem* item = legendLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<std::string>& addresses = model.Addresses();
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
    auto* key = new QLabel(QString::fromLatin1(MARKS_KEY_TEXT), legend);
    key->setObjectName(QStringLiteral("legendKey"));
    legendLayout->addStretch(1);
    legendLayout->addWidget(key);

    figuresTable->setRowCount(int(addresses.size()));
    shownFigures.assign(addresses.size(), {false, AddressFigures()});  // the new rows are empty
    for (size_t a = 0; a < addresses.size(); ++a) {
        for (int c = 0; c < FIGURE_COLUMNS; ++c) {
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
    const std::vector<AddressFigures>& now = model.Figures();
    // Entries added here have first = false, so their rows are filled even when the figures equal
    // the defaults.
    shownFigures.resize(model.Addresses().size());
    for (size_t a = 0; a < model.Addresses().size(); ++a) {
        // Most frames change the figures of one address at most: the others keep their text.
        const AddressFigures f = a < now.size() ? now[a] : AddressFigures();
        if (shownFigures[a].first && SameFigures(shownFigures[a].second, f))
            continue;
        shownFigures[a] = {true, f};
        const std::vector<std::string> texts = model.FigureRow(a);
        // Starts at COL_SENT, as RebuildLegend wrote the address. Cells whose text stays the same
        // are not set again, which spares the table their repaint.
        for (int c = COL_SENT; c < FIGURE_COLUMNS; ++c) {
            QTableWidgetItem* item = figuresTable->item(int(a), c);
            const QString text = QString::fromStdString(texts[size_t(c)]);
            if (item != nullptr && item->text() != text)
                item->setText(text);
        }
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
    // An index outside the legend gives an invalid colour. Otherwise the pixel at 7, 7 is read, in
    // the middle of the 14 by 14 swatch.
    if (address < 0 || address >= swatches.size())
        return {};
    return swatches[address]->pixmap().toImage().pixelColor(7, 7);
}

bool RoundTripGraph::SavePng(const QString& path, QString& reason)
{
    // The picture is the window's whole content, with legend, table and buttons but without the
    // frame. Unlike SaveCsv, this does not call Refresh, so samples still waiting for the next
    // frame are not in it.
    const QImage image = grab().toImage();
    QSaveFile file(path);
    // Unbuffered: Qt 6.4's commit() misses a failed flush and puts an empty file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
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
    const std::string csv = model.Csv();
    QSaveFile file(path);
    // Unbuffered: Qt 6.4's commit() misses a failed flush and puts an empty file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
        return false;
    }
    // A failed write gives -1 and an incomplete one a smaller count; both differ from the size and
    // end the save, leaving a file already at path as it was.
    if (file.write(csv.data(), qint64(csv.size())) != qint64(csv.size())) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return Commit(file, reason);
}

// The saving code reaches both dialogs through these function objects and relies on their contract
// alone: chooseFile gives an empty path when the user cancels, and showError returns once the
// message is closed.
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
        // exec runs an event loop of its own, so notices and frames go on while the user chooses.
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
    // Both texts go in with one arg call, so a %2 inside the path is not taken for the place of
    // the reason.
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
    // SaveCsv refreshes the model only now, after the dialog has closed, so the file also holds
    // samples that came while the user was choosing.
    if (!SaveCsv(path, reason))
        desktop.showError(this, QStringLiteral("The samples could not be saved to %1:\n%2").arg(path, reason));
}
