// The settings of a watched host as a person types them: interval, data size and TTL of its
// run, and the thresholds of its alerts. Each is checked against its range; the upper bounds
// of interval, size and TTL are the main dialog's own (run/RunTables). The lower bounds are
// the watch's: a run that never ends needs a pause between requests, and Linux sends no TTL 0
// (the socket would quietly keep its default).
#pragma once
#include "watch/AlertRules.h"
#include "watch/HistoryStore.h"

#include <optional>
#include <string>

namespace watch {

enum class HostSetting { INTERVAL, BYTES, TTL, DOWN_AFTER, LOSS_PERCENT, AVERAGE_MS, COUNT };

struct SettingRule {
    HostSetting setting;
    const char* name;  // as a message names it
    int box;           // the main dialog's box whose upper bound counts, or 0
    double low;        // inclusive
    double high;       // inclusive, when `box` is 0
    bool whole;        // only whole numbers
};

extern const SettingRule SETTING_RULES[int(HostSetting::COUNT)];

const SettingRule& RuleOf(HostSetting setting);
double LowestOf(HostSetting setting);
double HighestOf(HostSetting setting);

// The text (blanks around it allowed) as a value of `setting`; nothing, with a message
// saying what is allowed, when it is empty, not a number or out of range.
std::optional<double> ParseSetting(HostSetting setting, const std::string& text, std::string& message);
// Whether a stored value is one the window would take.
bool InRange(HostSetting setting, double value);

// A host's value of `setting` as the window shows it (thresholds: its own, else `defaults`).
double ValueOf(const WatchedHost& host, const AlertThresholds& defaults, HostSetting setting);

// The list as read from a file, with every value out of range replaced by the one new hosts
// get (a list saved by an older window may hold a TTL of 0). `notes` says what was replaced.
std::vector<WatchedHost> SaneHosts(std::vector<WatchedHost> hosts, const WatchedHost& fresh,
                                   std::vector<std::string>& notes);

}  // namespace watch
