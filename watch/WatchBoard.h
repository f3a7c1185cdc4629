// The watched hosts together: each request of any host's run goes to its HostWatch and to
// the history, each change of state to the history and to a listener (the window's event
// list, the desktop notifier). Runs report on their own threads and the window reads the
// rows on its own: every call takes the board's lock, briefly.
#pragma once
#include "watch/HistoryStore.h"
#include "watch/HostWatch.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace watch {

// One row of the watch window.
struct WatchRow {
    WatchedHost settings;
    LiveFigures figures;
    std::vector<SparkBucket> sparkline;
};

class WatchBoard {
public:
    // `store` may be null (no history file); it must outlive the board.
    explicit WatchBoard(HistoryStore* store = nullptr);

    // The list, in its order, with the thresholds of hosts without their own. Hosts that stay
    // keep their figures and state; removed ones are forgotten.
    void SetHosts(const std::vector<WatchedHost>& hosts, const AlertThresholds& defaults);
    std::vector<WatchedHost> Hosts() const;

    // A request of `host`'s run is done. Requests of a host not on the list are ignored.
    std::optional<StateChange> Request(const std::string& host, const WatchRequest& request);
    // `host`'s name did not resolve.
    std::optional<StateChange> Unresolved(const std::string& host, int64_t timeUs);
    // Called with each change of state, on the thread that reported the request, outside the lock.
    void SetChangeListener(std::function<void(const StateChange&)> listener);

    std::vector<WatchRow> Rows(int64_t nowUs) const;

private:
    struct Entry {
        WatchedHost settings;
        std::unique_ptr<HostWatch> watch;
    };
    std::optional<StateChange> Tell(std::optional<StateChange> change);

    HistoryStore* history;
    mutable std::mutex lock;
    std::vector<Entry> entries;
    std::map<std::string, size_t> index;  // host → its entry
    std::function<void(const StateChange&)> changed;
};

}  // namespace watch
