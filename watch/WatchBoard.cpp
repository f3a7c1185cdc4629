/*
 * Finds the HostWatch for a request by host name, updates it under the lock, then releases the
 * lock before writing to the history and calling the listener, so neither holds up a reader of the
 * rows. The entries keep the list's order and the index holds positions in them, so both are
 * replaced together.
 */
#include "watch/WatchBoard.h"

#include <utility>

namespace watch {

WatchBoard::WatchBoard(HistoryStore* store) : history(store) {}

void WatchBoard::SetHosts(const std::vector<WatchedHost>& hosts, const AlertThresholds& defaults)
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Entry> next;
    std::map<std::string, size_t> nextIndex;
    for (const WatchedHost& host : hosts) {
        if (nextIndex.count(host.host) != 0)
            continue;  // listed twice: the first one counts
        Entry entry;
        entry.settings = host;
        auto kept = index.find(host.host);
        // Moving the watch out leaves a null pointer in the old entry, which no other call sees,
        // as the lock is held until the new list is in place.
        if (kept != index.end())
            entry.watch = std::move(entries[kept->second].watch);
        else
            entry.watch = std::make_unique<HostWatch>(host.host);
        entry.watch->SetThresholds(host.thresholds ? *host.thresholds : defaults);
        // The size before the push is the position this entry gets.
        nextIndex.emplace(host.host, next.size());
        next.push_back(std::move(entry));
    }
    entries = std::move(next);
    index = std::move(nextIndex);
}

std::vector<WatchedHost> WatchBoard::Hosts() const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<WatchedHost> hosts;
    for (const Entry& entry : entries)
        hosts.push_back(entry.settings);
    return hosts;
}

std::optional<StateChange> WatchBoard::Request(const std::string& host, const WatchRequest& request)
{
    std::optional<StateChange> change;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = index.find(host);
        // A host taken off the list while its run still reports stops here, before the history, so
        // its late requests are not recorded.
        if (found == index.end())
            return std::nullopt;
        change = entries[found->second].watch->Add(request);
    }
    if (history)
        history->Record({request.timeUs, host, request.address, request.outcome, request.rttUs});
    return Tell(std::move(change));
}

std::optional<StateChange> WatchBoard::Unresolved(const std::string& host, int64_t timeUs)
{
    std::optional<StateChange> change;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = index.find(host);
        if (found == index.end())
            return std::nullopt;
        change = entries[found->second].watch->Unresolved(timeUs);
    }
    return Tell(std::move(change));
}

std::optional<StateChange> WatchBoard::Tell(std::optional<StateChange> change)
{
    if (!change)
        return change;
    if (history)
        history->RecordChange(*change);
    std::function<void(const StateChange&)> listener;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Copied under the lock and called without it: the mutex is not recursive, so a listener
        // that reads the rows would otherwise deadlock.
        listener = changed;
    }
    if (listener)
        listener(*change);
    return change;
}

void WatchBoard::SetChangeListener(std::function<void(const StateChange&)> listener)
{
    std::lock_guard<std::mutex> hold(lock);
    changed = std::move(listener);
}

std::vector<WatchRow> WatchBoard::Rows(int64_t nowUs) const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<WatchRow> rows;
    rows.reserve(entries.size());
    for (const Entry& entry : entries)
        rows.push_back({entry.settings, entry.watch->Figures(nowUs), entry.watch->Sparkline(nowUs)});
    return rows;
}

}  // namespace watch
