// The "Nelvar watch" window: many hosts pinged side by side, each row live (state, last
// round trip, the last minute's loss, average and jitter, ten minutes of sparkline), the
// changes of state as a list and as desktop notifications, and a timeline of the selected
// host read from the history, with its export. The rows are read from the WatchBoard once
// a second: a request never repaints anything by itself.
#pragma once
#include "platform/qt/DesktopNotifier.h"
#include "platform/qt/RoundTripGraph.h"
#include "watch/HistoryStore.h"
#include "watch/WatchBoard.h"
#include "watch/WatchRuns.h"
#include "watch/WatchSettings.h"

#include <QAbstractTableModel>
#include <QDBusConnection>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class EngineIo;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QPushButton;
class QTableView;

// The rows as the table shows them. A row dragged to another place asks for the move
// (HostDropped); the window reorders its list and the rows follow.
class WatchTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { HOST, ADDRESS, STATE, LAST, LOSS, AVERAGE, JITTER, SPARKLINE, COLUMN_COUNT };
    static constexpr const char* ROW_MIME_TYPE = "application/x-nelvar-watch-host";
    using QAbstractTableModel::QAbstractTableModel;

    // The same hosts in the same order only change the cells; anything else resets.
    void SetRows(std::vector<watch::WatchRow> next);
    const watch::WatchRow* RowAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

signals:
    // `host` goes before the row now at `before` (the row count: to the end).
    void HostDropped(const QString& host, int before);

private:
    std::vector<watch::WatchRow> rows;
};

// The settings of one host (interval, data size, TTL, its own alert thresholds or the
// defaults) or the defaults for all hosts. OK takes them only when every field is in
// range; otherwise the message says what is wrong and the dialog stays as typed.
class HostSettingsDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { HOST, DEFAULTS };
    // `host`: the values shown; `defaults`: the thresholds of a host without its own.
    HostSettingsDialog(QWidget* parent, Kind which, const watch::WatchedHost& host,
                       const watch::AlertThresholds& forAll);

    QLineEdit* Field(watch::HostSetting setting) const { return fields[int(setting)]; }
    QCheckBox* OwnThresholds() const { return own; }
    QLabel* Message() const { return message; }
    QPushButton* OkButton() const { return okButton; }
    // The values taken by OK (the host's name and, for DEFAULTS, thresholds left empty).
    const watch::WatchedHost& Settings() const { return result; }
    const watch::AlertThresholds& Thresholds() const { return thresholds; }

    void accept() override;

private:
    Kind kind;
    QLineEdit* fields[int(watch::HostSetting::COUNT)] = {};
    QCheckBox* own = nullptr;
    QLabel* message = nullptr;
    QPushButton* okButton = nullptr;
    watch::WatchedHost result;
    watch::AlertThresholds thresholds;
    watch::AlertThresholds defaults;
};

// What a change of state sounds like, when sound is on.
class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void Play() = 0;
};

// Paints a row's sixty ten-second buckets: a bar as high as the average round trip against
// the row's highest, red for the share lost, nothing where nothing was sent.
class SparklineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    SparklineDelegate(const WatchTableModel& rows, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const WatchTableModel& model;
};

// One host's timeline from the history: loss in red from the top, the average round trip
// as a line, over a span from ten minutes to a year (the buttons or the wheel).
class WatchTimeline : public QWidget {
    Q_OBJECT
public:
    struct Span {
        const char* label;
        int64_t spanUs;
        int64_t bucketUs;  // whole minutes or hours on their marks read the history's totals
    };
    static const Span SPANS[6];

    explicit WatchTimeline(QWidget* parent = nullptr);
    // Reads the host's buckets for the span ending at `nowUs`; an empty host or no store clears.
    void Show(const watch::HistoryStore* store, const std::string& host, int64_t nowUs);
    void SetSpan(int index);
    int SpanIndex() const { return span; }
    const std::vector<watch::TimelineBucket>& Buckets() const { return buckets; }
    const std::string& Host() const { return shownHost; }
    int64_t FromUs() const { return fromUs; }
    int64_t ToUs() const { return toUs; }

signals:
    void SpanChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    int span = 0;
    std::string shownHost;
    int64_t fromUs = 0;
    int64_t toUs = 0;
    std::vector<watch::TimelineBucket> buckets;
};

class WatchWindow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        EngineIo* io = nullptr;          // null: the system's network
        watch::HistoryOptions history;   // its path empty: the default history file
        std::function<int64_t()> clock;  // UTC microseconds; empty: the system clock
        QDBusConnection bus = QDBusConnection::sessionBus();
        int refreshMs = 1000;
        AlertSound* sound = nullptr;  // outlives the window; null: the desktop's bell
    };
    static constexpr int MIN_INTERVAL_MS = 100;

    explicit WatchWindow(QWidget* owner, Options settings);
    explicit WatchWindow(QWidget* owner = nullptr);
    ~WatchWindow() override;

    // Adds the hosts not yet watched, at the end.
    void AddHosts(const std::vector<std::string>& names);
    // Shows it (beside its owner the first time) and brings it to the front.
    void Open();

    // What the tests look at and press.
    QLineEdit* HostEdit() const { return hostEdit; }
    QPushButton* AddButton() const { return addButton; }
    QPushButton* RemoveButton() const { return removeButton; }
    QPushButton* UpButton() const { return upButton; }
    QPushButton* DownButton() const { return downButton; }
    QPushButton* ExportCsvButton() const { return exportCsvButton; }
    QPushButton* ExportJsonButton() const { return exportJsonButton; }
    QPushButton* SettingsButton() const { return settingsButton; }
    QPushButton* DefaultsButton() const { return defaultsButton; }
    QCheckBox* SoundBox() const { return soundBox; }
    // The settings dialog open now (of the selected host or of the defaults), or null.
    HostSettingsDialog* SettingsDialog() const { return settingsDialog.data(); }
    const watch::AlertThresholds& DefaultThresholds() const { return defaults; }
    const watch::WatchedHost& NewHostSettings() const { return fresh; }
    QTableView* Table() const { return table; }
    const WatchTableModel& Model() const { return *model; }
    QListWidget* EventList() const { return events; }
    QLabel* StatusLine() const { return status; }
    WatchTimeline* Timeline() const { return timeline; }
    const std::vector<watch::WatchedHost>& Hosts() const { return hosts; }
    watch::HistoryStore* History() const { return store.get(); }
    watch::WatchRuns& Runs() const { return *runs; }
    RoundTripGraph* GraphOf(const std::string& host) const;
    int NotificationsSent() const { return notificationsSent; }
    // Reads the rows, the history's status and the timeline now instead of at the next tick.
    void Refresh();

    // What an export asks of the desktop; tests put their own in place of the file dialog.
    RoundTripGraph::Desktop desktop = RoundTripGraph::RealDesktop();
    // Writes the timeline's range as CSV or JSON lines through a QSaveFile: a failed write
    // leaves the old file as it was. False with the reason.
    bool Export(const QString& path, bool json, QString& reason);

private:
    void Build();
    void Apply();  // the list to the board, the runs and the history file
    void AddTyped();
    void RemoveSelected();
    void Move(int by);
    void OpenGraph(int row);
    void EditSelected();
    void EditDefaults();
    void HostEdited(const std::string& name, const watch::WatchedHost& settings);
    void DefaultsEdited(const watch::WatchedHost& settings, const watch::AlertThresholds& thresholds);
    void SoundToggled(bool on);
    void MoveHost(const QString& name, int before);
    void ShowSelectedSettings();
    void OnChange(const watch::StateChange& change);
    void ShowHistoryStatus();
    void AskAndExport(bool json);
    int SelectedRow() const;
    void SelectHost(const std::string& host);
    std::string SelectedHost() const;

    Options options;
    std::unique_ptr<watch::HistoryStore> store;
    QString historyProblem;  // why there is no history, if there is none
    std::unique_ptr<watch::WatchBoard> board;
    std::unique_ptr<watch::WatchRuns> runs;
    watch::AlertThresholds defaults;
    watch::WatchedHost fresh;  // what a new host gets
    std::vector<watch::WatchedHost> hosts;
    DesktopNotifier notifier;
    bool notifyFailureShown = false;
    int notificationsSent = 0;
    watch::HistoryState shownState = watch::HistoryState::RECORDING;
    int resumedShown = 0;
    QString listProblem;

    WatchTableModel* model = nullptr;
    QTableView* table = nullptr;
    QLineEdit* hostEdit = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* removeButton = nullptr;
    QPushButton* upButton = nullptr;
    QPushButton* downButton = nullptr;
    QPushButton* settingsButton = nullptr;
    QPushButton* defaultsButton = nullptr;
    QCheckBox* soundBox = nullptr;
    QPointer<HostSettingsDialog> settingsDialog;
    QListWidget* events = nullptr;
    QLabel* status = nullptr;
    WatchTimeline* timeline = nullptr;
    QPushButton* exportCsvButton = nullptr;
    QPushButton* exportJsonButton = nullptr;
    QTimer refresh;
    int ticks = 0;
    bool placed = false;
    struct Graph {
        std::shared_ptr<RunSamples> record;
        QPointer<RoundTripGraph> window;
        const QObject* shown = nullptr;  // the same window, still known while it is destroyed
    };
    void CloseGraph(const std::string& host);
    std::map<std::string, Graph> graphs;
};
