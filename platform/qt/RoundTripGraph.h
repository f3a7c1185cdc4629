// The live round-trip graph window over Qt: one line per address of the current run,
// round-trip time against request number, timeouts and failures marked at the top, a
// legend and each address's figures. It reads the run's RunSamples on the interface
// thread, at most FRAME_MS apart and only when something new came, into a RoundTripModel
// (graph/), and paints what the model lays out.
#pragma once
#include "graph/RoundTripModel.h"
#include "run/RunSamples.h"

#include <QColor>
#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QTableWidget;

class RoundTripPlot : public QWidget {
    Q_OBJECT
public:
    // Draws `model` (the graph window's), which it tells its width.
    explicit RoundTripPlot(RoundTripModel& model, QWidget* parent = nullptr);

    static QColor ColourOf(size_t address);

    int32_t RequestsPerBucket() const { return model.Buckets().RequestsPerBucket(); }
    int32_t LastNumber() const { return model.Buckets().LastNumber(); }
    int FramesPainted() const { return frames; }
    // Draws the plot as it would be on screen, into `target` (the benchmark's frame).
    void Draw(QPaintDevice& target);

    // The context menu's actions; the graph window fills them in.
    std::function<void()> savePng;
    std::function<void()> saveCsv;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void DrawAxes(const GraphLayout& layout);

    RoundTripModel& model;
    // The background, grid and labels, kept until the scales or the look change.
    GraphLayout axesLayout;
    qint64 axesPalette = 0;
    QString axesFont;
    QImage axes;
    // Kept between frames so that a frame allocates nothing.
    GraphSeriesShape shape;
    std::vector<GraphMarkLine> marks;
    std::vector<QRect> columns;
    QPolygonF line;
    int frames = 0;
};

class RoundTripGraph : public QWidget {
    Q_OBJECT
public:
    static constexpr int FRAME_MS = 33;  // at most about 30 frames a second

    // `parent` (the main window) owns it: it closes and goes with it, and stays across runs.
    // One graph reads a record: it takes the record's notice for itself.
    explicit RoundTripGraph(RunSamples& record, QWidget* parent = nullptr);
    ~RoundTripGraph() override;

    // Shows it (beside its owner the first time) and brings it to the front.
    void Open();

    // Takes what is new now instead of at the next frame; true when something came.
    bool Refresh();

    QStringList LegendTexts() const;
    QColor LegendColour(int address) const;
    QTableWidget* FiguresTable() const { return figuresTable; }
    RoundTripPlot* Plot() const { return plot; }
    size_t SampleCount() const { return model.Samples().size(); }
    const RoundTripModel& Model() const { return model; }

    // Writes the window as PNG, or the samples as CSV; on failure false with the reason.
    bool SavePng(const QString& path, QString& reason);
    bool SaveCsv(const QString& path, QString& reason);

    // What a save asks of the desktop; tests put their own in place of the file dialog.
    struct Desktop {
        std::function<QString(QWidget* owner, const QString& title, const QString& proposedName, const QString& filter)>
            chooseFile;
        std::function<void(QWidget* owner, const QString& text)> showError;
    };
    void SetDesktop(Desktop replacement) { desktop = std::move(replacement); }
    static Desktop RealDesktop();

    // Asks for a file name and saves; a failure is shown with its reason.
    void AskAndSavePng();
    void AskAndSaveCsv();

    // Starts the frame timer unless it runs; what the record's notice asks for.
    Q_INVOKABLE void ScheduleFrame();

private:
    void RebuildLegend();
    void ShowFigures();

    RunSamples& store;
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    RoundTripModel model;
    std::vector<std::pair<bool, AddressFigures>> shownFigures;  // what each row shows, once filled
    QTimer frameTimer;
    RoundTripPlot* plot = nullptr;
    QWidget* legend = nullptr;
    QHBoxLayout* legendLayout = nullptr;
    QTableWidget* figuresTable = nullptr;
    Desktop desktop;
    bool placed = false;
};
