// The live round-trip graph: one line per address of the current run, round-trip time
// against request number, timeouts and failures marked at the top, a legend and each
// address's figures. It reads the run's RunSamples on the interface thread, at most
// FRAME_MS apart and only when something new came. The plot keeps, per address, one
// min/max bucket per pixel column: a sample costs O(1), a frame O(width).
#pragma once
#include "run/RunSamples.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

class QHBoxLayout;
class QTableWidget;

class RoundTripPlot : public QWidget {
    Q_OBJECT
public:
    explicit RoundTripPlot(QWidget* parent = nullptr);

    // Forgets the lines; `addresses` lines follow.
    void Reset(size_t addresses);
    void SetAddressCount(size_t addresses);
    void Add(const RoundTripSample& sample);
    // Buckets built again from every sample, for the current width.
    void Rebuild(const std::vector<RoundTripSample>& samples);
    static QColor ColourOf(size_t address);
    // Every sample of the run, for building the buckets again after a resize.
    void SetSource(const std::vector<RoundTripSample>* samples) { source = samples; }

    int32_t RequestsPerBucket() const { return perBucket; }
    int32_t LastNumber() const { return lastNumber; }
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
    enum Mark : uint8_t { MARK_TIMEOUT = 1, MARK_FAILURE = 2 };
    struct Bucket {
        int64_t minUs = -1;  // -1: no echo reply in this bucket
        int64_t maxUs = -1;
        uint8_t marks = 0;
    };
    struct Series {
        std::vector<Bucket> buckets;
    };

    // Columns the buckets may take: one per pixel of the plot area.
    int ColumnLimit() const;
    // Twice the requests per bucket: neighbouring buckets merge, exactly.
    void Coarsen();
    void Place(const RoundTripSample& sample);

    struct AxesKey {
        QSize size;
        int rows = 0;
        double yTop = 0;
        int32_t xLast = 0;
        qint64 palette = 0;
        QString font;
        bool operator==(const AxesKey& o) const
        {
            return size == o.size && rows == o.rows && yTop == o.yTop && xLast == o.xLast && palette == o.palette &&
                   font == o.font;
        }
    };

    std::vector<Series> series;
    AxesKey axesKey;
    QImage axes;
    std::vector<QRect> columns;  // kept between frames so that a frame allocates nothing
    int32_t perBucket = 1;
    int32_t lastNumber = 0;
    int64_t highestUs = 0;
    int frames = 0;
    const std::vector<RoundTripSample>* source = nullptr;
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
    size_t SampleCount() const { return samples.size(); }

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
    void Apply(SamplesUpdate& taken);
    void RebuildLegend();
    void ShowFigures();

    RunSamples& store;
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    std::vector<std::string> addresses;
    std::vector<RoundTripSample> samples;
    std::vector<AddressFigures> figures;
    QTimer frameTimer;
    RoundTripPlot* plot = nullptr;
    QWidget* legend = nullptr;
    QHBoxLayout* legendLayout = nullptr;
    QTableWidget* figuresTable = nullptr;
    Desktop desktop;
    bool placed = false;
};

// "12.345" for 12345 µs: milliseconds with microsecond precision.
QString MillisecondsText(double microseconds);
