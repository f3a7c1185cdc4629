// The watch's history: every request and every change of state of the watched hosts, in
// one SQLite file (WAL mode; the layout is in docs/history-schema.md). The caller never
// waits for the disk: Record() queues, a writer thread writes the queue about once a second
// in one transaction. Raw requests older than a week become per-minute and per-hour figures kept for a
// year; older ones go. A second Nelvar on the same file shares it (WAL, busy timeout).
#pragma once
#include "watch/AlertRules.h"
#include "watch/WatchTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace watch {

struct HistorySample {
    int64_t timeUs = 0;  // UTC, microseconds since 1970, when it was sent
    std::string host;
    std::string address;
    Outcome outcome = Outcome::TIMEOUT;
    std::optional<int64_t> rttUs;  // when an answer came
    bool operator==(const HistorySample& other) const
    {
        return timeUs == other.timeUs && host == other.host && address == other.address && outcome == other.outcome &&
               rttUs == other.rttUs;
    }
};

// One minute of one host and address, as thinning keeps it. Round-trip figures cover the
// echo replies and are 0 without one.
struct MinuteFigures {
    std::string host;
    std::string address;
    int64_t minute = 0;  // whole minutes since 1970, UTC
    int32_t sent = 0;
    int32_t received = 0;
    int64_t minUs = 0;
    int64_t averageUs = 0;
    int64_t maxUs = 0;
};

// One bucket of a timeline. Round-trip figures cover the echo replies and are 0 without one.
struct TimelineBucket {
    int64_t startUs = 0;
    int32_t sent = 0;
    int32_t received = 0;
    int64_t minUs = 0;
    int64_t averageUs = 0;
    int64_t maxUs = 0;
};

// A watched host and its settings. Thresholds left empty follow the defaults for all.
struct WatchedHost {
    std::string host;
    int32_t intervalMs = 1000;
    int32_t bytes = 32;  // the main dialog's start values for data size and TTL
    int32_t ttl = 128;
    std::optional<AlertThresholds> thresholds;
    bool operator==(const WatchedHost& other) const
    {
        return host == other.host && intervalMs == other.intervalMs && bytes == other.bytes && ttl == other.ttl &&
               thresholds == other.thresholds;
    }
};

enum class HistoryState {
    RECORDING,
    PAUSED,  // writes fail (disk full, file locked too long); retried each period, nothing lost up to the queue's limit
};

struct HistoryStatus {
    HistoryState state = HistoryState::RECORDING;
    std::string message;      // "history paused: the disk is full" while paused, else empty
    size_t queued = 0;        // waiting to be written
    uint64_t written = 0;     // requests and changes written since the store opened
    uint64_t dropped = 0;     // the oldest queued while paused, beyond the queue's limit
    int64_t lastWriteUs = 0;  // the clock's time of the last written batch
};

// The words the window shows while writes fail.
constexpr const char* HISTORY_PAUSED = "history paused";

struct HistoryOptions {
    std::string path;  // empty: DefaultHistoryPath()
    int64_t flushPeriodUs = 1'000'000;
    int64_t thinPeriodUs = 3'600'000'000;                // thinning runs at open and then this often
    int64_t rawKeepUs = 7LL * 24 * 3'600'000'000;        // raw requests kept this long
    int64_t minutesKeepUs = 365LL * 24 * 3'600'000'000;  // per-minute figures and changes
    size_t queueLimit = 600'000;                         // ten minutes of 1000 hosts at 1 s
    int32_t busyTimeoutMs = 5000;
    std::function<int64_t()> clock;  // UTC microseconds; empty: the system clock
};

// $XDG_DATA_HOME/nelvar/history.sqlite, or ~/.local/share/nelvar/history.sqlite when
// XDG_DATA_HOME is unset, empty or relative (as the XDG base directory rules say).
std::string DefaultHistoryPath(const char* xdgDataHome, const char* home);
std::string DefaultHistoryPath();

class HistoryStore {
public:
    static constexpr int SCHEMA_VERSION = 1;

    // Opens (or creates) the file. Refuses, with a message in `error` and leaving the file
    // as it is, a file of a newer schema or one that is not a Nelvar history.
    static std::unique_ptr<HistoryStore> Open(HistoryOptions options, std::string& error);
    // Writes what is queued (one last try) and stops the writer.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::string& Path() const { return options.path; }

    // Queue for the writer; never waits for the disk.
    void Record(HistorySample sample);
    void RecordChange(StateChange change);
    // Waits until everything queued before the call is written; false when the writer
    // tried and failed (the status says why; it keeps the queue and tries again).
    bool Flush();
    HistoryStatus Status() const;
    // Called on the writer's thread whenever the state changes (RECORDING, PAUSED).
    void SetStatusNotice(std::function<void(const HistoryStatus&)> callback);

    // Writes a batch now, on the calling thread, in one transaction (imports, synthetic data).
    bool WriteNow(const std::vector<HistorySample>& samples, std::string& error);
    bool WriteMinutesNow(const std::vector<MinuteFigures>& minutes, std::string& error);
    // Thins now (the writer also does it every thinPeriodUs).
    bool Thin(std::string& error);

    // One host's timeline over [fromUs, toUs) in buckets of `bucketUs` from `fromUs`, from
    // raw requests and thinned figures alike. Whole hours on hour marks read per-hour totals,
    // whole minutes on minute marks per-minute totals; finer buckets read the raw requests
    // (thinned minutes fall into the bucket where they begin). At most MAX_BUCKETS buckets.
    static constexpr int64_t MAX_BUCKETS = 1'000'000;
    std::vector<TimelineBucket> Timeline(const std::string& host, int64_t fromUs, int64_t toUs, int64_t bucketUs) const;
    // The raw requests over [fromUs, toUs) in time order, of one host or (host empty) of all.
    std::vector<HistorySample> Samples(int64_t fromUs, int64_t toUs, const std::string& host = {}) const;
    bool ForEachSample(int64_t fromUs, int64_t toUs, const std::string& host,
                       const std::function<void(const HistorySample&)>& each, std::string& error) const;
    // The per-minute figures kept by thinning over [fromUs, toUs), of one host or of all.
    std::vector<MinuteFigures> Minutes(int64_t fromUs, int64_t toUs, const std::string& host = {}) const;
    // Changes of state over [fromUs, toUs), oldest first, of one host or of all.
    std::vector<StateChange> Changes(int64_t fromUs, int64_t toUs, const std::string& host = {}) const;
    // The raw requests of [fromUs, toUs) as CSV (time,host,address,outcome,rtt_us; CR LF) and
    // as JSON lines; time in RFC 3339, UTC, with microseconds.
    bool ExportCsv(int64_t fromUs, int64_t toUs, std::ostream& out, std::string& error) const;
    bool ExportJsonLines(int64_t fromUs, int64_t toUs, std::ostream& out, std::string& error) const;

    // The watched hosts in their order, and the thresholds for hosts without their own.
    std::vector<WatchedHost> WatchList() const;
    bool SaveWatchList(const std::vector<WatchedHost>& hosts, std::string& error);
    AlertThresholds DefaultThresholds() const;
    bool SaveDefaultThresholds(const AlertThresholds& thresholds, std::string& error);
    // What a newly added host gets: interval, size and TTL (its name and thresholds empty).
    // A file without them (an older one) gives WatchedHost's own.
    WatchedHost NewHostSettings() const;
    bool SaveNewHostSettings(const WatchedHost& settings, std::string& error);
    // Whether a change of state sounds; off in a file that never said.
    bool Sound() const;
    bool SaveSound(bool on, std::string& error);

private:
    struct Connection;
    explicit HistoryStore(HistoryOptions settings);
    bool Start(std::string& error);
    std::map<std::string, int64_t> WholeSettings() const;
    bool SaveWholeSettings(const std::vector<std::pair<std::string, int64_t>>& values, const std::string& what,
                           std::string& error);
    void WriterLoop();
    // Writes under writeLock, in one transaction; false with `error` (and `full` on SQLITE_FULL).
    bool WriteBatchLocked(const std::vector<HistorySample>& samples, const std::vector<StateChange>& changes,
                          std::string& error, int& code);
    bool ThinLocked(std::string& error);
    int64_t Now() const;
    void SetState(HistoryState state, const std::string& message);

    HistoryOptions options;
    std::unique_ptr<Connection> writer;  // the writer thread's and WriteNow's, under writeLock
    std::unique_ptr<Connection> reader;  // reads, under readLock
    std::mutex writeLock;
    mutable std::mutex readLock;

    mutable std::mutex queueLock;
    std::condition_variable wake;      // the writer waits on it
    std::condition_variable progress;  // Flush() waits on it
    std::vector<HistorySample> queuedSamples;
    std::vector<StateChange> queuedChanges;
    uint64_t enqueued = 0;  // items ever queued
    uint64_t through = 0;   // items written or dropped, in queue order
    uint64_t failedAttempts = 0;
    bool flushWanted = false;
    bool stopping = false;
    bool writerDone = false;
    HistoryStatus status;
    std::function<void(const HistoryStatus&)> notice;
    std::thread thread;
};

// One time as RFC 3339 in UTC with microseconds: 2026-12-24T07:32:32.000123Z
std::string Rfc3339(int64_t timeUs);
// A CSV line (CR LF) and a JSON line (LF) of one request.
std::string CsvLine(const HistorySample& sample);
std::string JsonLine(const HistorySample& sample);
constexpr const char* CSV_HEADER = "time,host,address,outcome,rtt_us\r\n";

}  // namespace watch
