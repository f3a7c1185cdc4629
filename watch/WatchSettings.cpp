/*
 * Checks host settings against one table of names and limits, both as typed text and in lists of
 * hosts already made. Settings with an input box take their upper limit from NUMBER_RULES, the
 * rest from the table. ParseSetting refuses bad text with a message that states the allowed range;
 * SaneHosts instead replaces bad values and leaves a note.
 */
#include "watch/WatchSettings.h"

#include "res/Resource.h"
#include "run/RunTables.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace watch {

// RuleOf uses the setting's number as the position, so the rows must stay in the order of
// HostSetting. A zero box means the high column holds the limit; otherwise HighestOf looks the box
// up first.
const SettingRule SETTING_RULES[int(HostSetting::COUNT)] = {
    {HostSetting::INTERVAL, "Interval (ms)", IDC_INTERVAL, 100, 0, true},
    {HostSetting::BYTES, "Data size", IDC_BYTES, 0, 0, true},
    {HostSetting::TTL, "TTL", IDC_TTL, 1, 0, true},
    {HostSetting::DOWN_AFTER, "Down after (timeouts in a row)", 0, 1, 1000, true},
    {HostSetting::LOSS_PERCENT, "Degraded at loss (%)", 0, 1, 100, false},
    {HostSetting::AVERAGE_MS, "Degraded at average (ms)", 0, 1, 60000, false},
};

const SettingRule& RuleOf(HostSetting setting)
{
    return SETTING_RULES[int(setting)];
}

double LowestOf(HostSetting setting)
{
    return RuleOf(setting).low;
}

double HighestOf(HostSetting setting)
{
    const SettingRule& rule = RuleOf(setting);
    if (rule.box == 0)
        return rule.high;
    for (const NumberRule& number : NUMBER_RULES)
        if (number.box == rule.box)
            return double(number.upperBound);
    return rule.high;
}

bool InRange(HostSetting setting, double value)
{
    return std::isfinite(value) && value >= LowestOf(setting) && value <= HighestOf(setting) &&
           (!RuleOf(setting).whole || value == std::floor(value));
}

namespace {

std::string Number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

std::optional<double> ParseSetting(HostSetting setting, const std::string& text, std::string& message)
{
    const SettingRule& rule = RuleOf(setting);
    const std::string allowed = std::string(rule.whole ? "a whole number" : "a number") + " from " +
                                Number(LowestOf(setting)) + " to " + Number(HighestOf(setting));
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // Blank text has no first character, so it must leave before the subtraction below, which
    // needs both positions.
    if (first == std::string::npos) {
        message = std::string(rule.name) + " is empty: enter " + allowed + ".";
        return std::nullopt;
    }
    const std::string trimmed = text.substr(first, last - first + 1);
    // Digits, one point and a leading minus only: no hex, exponents, "inf" or "nan".
    bool plain = true;
    int points = 0;
    for (size_t i = 0; i < trimmed.size() && plain; ++i) {
        const char c = trimmed[i];
        if (c == '.')
            plain = ++points == 1;
        else
            plain = (c >= '0' && c <= '9') || (c == '-' && i == 0);
    }
    // These pass the loop, yet hold no digit.
    plain = plain && trimmed != "-" && trimmed != "." && trimmed != "-.";
    // strtod sets errno on overflow but does not clear it, so an earlier error would otherwise
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double value = plain ? std::strtod(trimmed.c_str(), &end) : 0;
    if (!plain || errno != 0 || end != trimmed.c_str() + trimmed.size()) {
        message = std::string(rule.name) + ": \"" + trimmed + "\" is not a number; enter " + allowed + ".";
        return std::nullopt;
    }
    // A 2.5 typed for a whole setting ends here too, which is why the message names the kind of
    // number as well as the range.
    if (!InRange(setting, value)) {
        message = std::string(rule.name) + ": " + trimmed + " is out of range; enter " + allowed + ".";
        return std::nullopt;
    }
    return value;
}

double ValueOf(const WatchedHost& host, const AlertThresholds& defaults, HostSetting setting)
{
    // A host's own thresholds replace the defaults as a set. The average is kept in microseconds
    // and returned in milliseconds: 1500 becomes 1.5.
    const AlertThresholds& limits = host.thresholds ? *host.thresholds : defaults;
    switch (setting) {
    case HostSetting::INTERVAL:
        return host.intervalMs;
    case HostSetting::BYTES:
        return host.bytes;
    case HostSetting::TTL:
        return host.ttl;
    case HostSetting::DOWN_AFTER:
        return limits.downAfter;
    case HostSetting::LOSS_PERCENT:
        return limits.degradedLossPercent;
    case HostSetting::AVERAGE_MS:
        return double(limits.degradedAverageUs) / 1000.0;
    default:
        return 0;
    }
}

// Keeps every host, in order, and repairs only values. The replacements from fresh are not checked
// themselves, so it must hold values in range.
std::vector<WatchedHost> SaneHosts(std::vector<WatchedHost> hosts, const WatchedHost& fresh,
                                   std::vector<std::string>& notes)
{
    struct Field {
        HostSetting setting;
        int32_t WatchedHost::*member;
    };
    static const Field FIELDS[] = {{HostSetting::INTERVAL, &WatchedHost::intervalMs},
                                   {HostSetting::BYTES, &WatchedHost::bytes},
                                   {HostSetting::TTL, &WatchedHost::ttl}};
    for (WatchedHost& host : hosts) {
        for (const Field& field : FIELDS) {
            int32_t& value = host.*field.member;
            if (InRange(field.setting, value))
                continue;
            // Written before the assignment because it quotes the old value: a TTL of 0 with 64 in
            // fresh reads "TTL 0 is out of range, 64 is used".
            notes.push_back(host.host + ": " + RuleOf(field.setting).name + " " + std::to_string(value) +
                            " is out of range, " + std::to_string(fresh.*field.member) + " is used");
            value = fresh.*field.member;
        }
        if (!host.thresholds)
            continue;
        const AlertThresholds& own = *host.thresholds;
        // One bad threshold discards all three, after which ValueOf falls back to the defaults.
        if (!InRange(HostSetting::DOWN_AFTER, own.downAfter) ||
            !InRange(HostSetting::LOSS_PERCENT, own.degradedLossPercent) ||
            !InRange(HostSetting::AVERAGE_MS, double(own.degradedAverageUs) / 1000.0)) {
            notes.push_back(host.host + ": its alert thresholds are out of range, the defaults are used");
            host.thresholds.reset();
        }
    }
    return hosts;
}

}  // namespace watch
