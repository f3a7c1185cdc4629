/*
 * Counts echo requests per host and address and renders the counts as Prometheus text.
 * MetricsListener passes a run's events to MetricsRegistry, which finds or creates the pair's
 * series and updates it under its lock. Render copies the series under that lock, then writes one
 * metric family after another from the copy. Label text is escaped once, when a series is created,
 * and times stay integer microseconds until they are written as seconds.
 */
#include "cli/Metrics.h"

#include "engine/EchoProbe.h"

#include <charconv>

namespace {

// The `kind` label of nelvar_errors_total for every outcome but the echo reply, in the
// order the series are written; the label is the JSON event's name.
const RequestOutcome ERROR_KINDS[] = {
    OUTCOME_TIMEOUT,      OUTCOME_TTL_EXPIRED,    OUTCOME_UNREACHABLE, OUTCOME_REASSEMBLY_EXPIRED,
    OUTCOME_OTHER_ANSWER, OUTCOME_NEEDS_FRAGMENT, OUTCOME_ERROR,
};

void AppendInteger(std::string& out, int64_t value)
{
    // An int64_t takes at most 20 characters with its sign, so the buffer cannot run out. to_chars
    // writes no terminator, hence the explicit length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, size_t(end - digits));
}

// Microseconds as seconds, exactly and without trailing zeros: 2500 -> "0.0025".
void AppendSeconds(std::string& out, int64_t us)
{
    // The sign is written apart: the whole part of -0.5 s is 0 and would lose it.
    if (us < 0) {
        out += '-';
        us = -us;
    }
    AppendInteger(out, us / 1000000);
    int64_t rest = us % 1000000;
    if (rest == 0)
        return;
    char decimals[7];
    for (int i = 5; i >= 0; --i, rest /= 10)
        decimals[i] = char('0' + rest % 10);
    // 2500 us fills the six digits with 002500, which the loop cuts to 0025. It must stop, as
    // `rest` was not zero and so some digit is not '0'.
    size_t length = 6;
    while (decimals[length - 1] == '0')
        --length;
    out += '.';
    out.append(decimals, length);
}

// Length of the UTF-8 sequence at `i` by the byte ranges of RFC 3629; 0 when invalid.
size_t Utf8Length(const std::string& s, size_t i)
{
    // Past the end this gives 0, which no continuation range below admits, so a sequence cut short
    // by the end of the text is invalid and nothing is read out of bounds.
    const auto at = [&](size_t k) { return i + k < s.size() ? uint8_t(s[i + k]) : 0u; };
    const unsigned b = at(0);
    const auto cont = [&](size_t k, unsigned lo, unsigned hi) { return at(k) >= lo && at(k) <= hi; };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1, 0x80, 0xBF) ? 2 : 0;
    // Here and below the second byte's range is narrower after E0 and F0 to refuse overlong forms,
    // after ED to refuse surrogates, and after F4 to stop at U+10FFFF.
    if (b == 0xE0)
        return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (b == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if (b == 0xF0)
        return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (b == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
}

// One metric family: its HELP and TYPE lines, then a line per series.
void AppendHeader(std::string& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void AppendSample(std::string& out, const char* name, const std::string& labels, int64_t value)
{
    out += name;
    out += '{';
    out += labels;
    out += "} ";
    AppendInteger(out, value);
    out += '\n';
}

}  // namespace

std::string PrometheusLabelValue(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so that valid text right after it is kept: E2 82 followed
            // by 'z' gives two replacement characters and then the 'z'.
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

// Finds the pair's series or appends one with zero counts. The caller must hold `lock` and be done
// with the reference before releasing it: a later push_back may move the elements.
MetricsRegistry::Series& MetricsRegistry::SeriesOf(const std::string& host, const std::string& address)
{
    std::string key = host;
    // The NUL keeps pairs apart that would otherwise join to the same key, such as "ab" with "c"
    // and "a" with "bc".
    key += '\0';
    key += address;
    const auto found = index.find(key);
    if (found != index.end())
        return series[found->second];
    Series added;
    added.labels = "host=\"" + PrometheusLabelValue(host) + "\",address=\"" + PrometheusLabelValue(address) + "\"";
    index.emplace(std::move(key), series.size());
    series.push_back(std::move(added));
    return series.back();
}

void MetricsRegistry::AddAddress(const std::string& host, const std::string& address)
{
    const std::lock_guard<std::mutex> guard(lock);
    SeriesOf(host, address);
}

void MetricsRegistry::RecordRequest(const std::string& host, const std::string& address, RequestOutcome outcome,
                                    int64_t rttUs)
{
    const std::lock_guard<std::mutex> guard(lock);
    Series& s = SeriesOf(host, address);
    ++s.requests;
    // The array ends before OUTCOME_CANCELLED, so the range check guards the index. An outcome
    // outside it still counts in `requests`.
    if (outcome >= 0 && outcome < OUTCOME_CANCELLED)
        ++s.outcomes[outcome];
    s.up = outcome == OUTCOME_REPLY;
    if (!s.up)
        return;
    // A negative time would make the histogram's sum go down.
    rttUs = rttUs < 0 ? 0 : rttUs;
    size_t bucket = 0;
    // Bounds are inclusive, as `le` demands: 500 us falls in bucket 0, 501 us in bucket 1, and
    // 3000000 us passes all twelve bounds into bucket 12, the one for +Inf.
    while (bucket < RTT_BUCKET_COUNT && rttUs > RTT_BUCKETS_US[bucket])
        ++bucket;
    ++s.buckets[bucket];
    s.rttSumUs += rttUs;
    s.lastRttUs = rttUs;
}

std::string MetricsRegistry::Render() const
{
    std::vector<Series> copy;
    {
        const std::lock_guard<std::mutex> guard(lock);
        copy = series;
    }
    std::string out;
    size_t labelBytes = 0;
    for (const Series& s : copy)
        labelBytes += s.labels.size();
    // About 26 lines a series of some 40 bytes beside the labels.
    out.reserve(2048 + 26 * (labelBytes + 48 * copy.size()));

    AppendHeader(out, "nelvar_requests_total", "counter", "Echo requests sent and counted.");
    for (const Series& s : copy)
        AppendSample(out, "nelvar_requests_total", s.labels, s.requests);
    AppendHeader(out, "nelvar_replies_total", "counter", "Echo replies received.");
    for (const Series& s : copy)
        AppendSample(out, "nelvar_replies_total", s.labels, s.outcomes[OUTCOME_REPLY]);
    AppendHeader(out, "nelvar_errors_total", "counter", "Requests without an echo reply, by what came instead.");
    for (const Series& s : copy) {
        for (const RequestOutcome k : ERROR_KINDS)
            AppendSample(out, "nelvar_errors_total", s.labels + ",kind=\"" + OutcomeJsonEvent(k) + "\"", s.outcomes[k]);
    }

    // Built once, on the first rendering. Position b belongs to buckets[b], so +Inf must come
    // last; the first text is ,le="0.0005" with its comma, ready to follow a series' labels.
    static const std::vector<std::string> bounds = [] {
        std::vector<std::string> texts;
        for (const int64_t us : RTT_BUCKETS_US) {
            std::string text = ",le=\"";
            AppendSeconds(text, us);
            texts.push_back(text + "\"");
        }
        texts.emplace_back(",le=\"+Inf\"");
        return texts;
    }();
    AppendHeader(out, "nelvar_rtt_seconds", "histogram", "Round-trip times of the echo replies.");
    for (const Series& s : copy) {
        // Stored buckets count separately, but the format wants running totals: 3, 2, 0 is written
        // as 3, 5, 5. The last total is the +Inf bucket and serves as _count too, so the two
        // agree.
        int64_t cumulative = 0;
        for (size_t b = 0; b <= RTT_BUCKET_COUNT; ++b) {
            cumulative += s.buckets[b];
            out += "nelvar_rtt_seconds_bucket{";
            out += s.labels;
            out += bounds[b];
            out += "} ";
            AppendInteger(out, cumulative);
            out += '\n';
        }
        out += "nelvar_rtt_seconds_sum{";
        out += s.labels;
        out += "} ";
        AppendSeconds(out, s.rttSumUs);
        out += '\n';
        AppendSample(out, "nelvar_rtt_seconds_count", s.labels, cumulative);
    }
    AppendHeader(out, "nelvar_last_rtt_seconds", "gauge", "Round-trip time of the latest echo reply.");
    for (const Series& s : copy) {
        // Without a reply there is no time to show; the series is left out rather than written
        // with its -1 marker.
        if (s.lastRttUs < 0)
            continue;
        out += "nelvar_last_rtt_seconds{";
        out += s.labels;
        out += "} ";
        AppendSeconds(out, s.lastRttUs);
        out += '\n';
    }
    AppendHeader(out, "nelvar_up", "gauge", "1 when the latest request had an echo reply, else 0.");
    for (const Series& s : copy)
        AppendSample(out, "nelvar_up", s.labels, s.up ? 1 : 0);
    return out;
}

MetricsListener::MetricsListener(MetricsRegistry& metricsRegistry, std::string runHost)
    : registry(metricsRegistry), host(std::move(runHost))
{
}

void MetricsListener::Resolved(const ResolvedEvent& event)
{
    for (const std::string& address : event.addresses)
        registry.AddAddress(host, address);
}

void MetricsListener::RequestDone(const RequestEvent& event)
{
    // An outcome that passes neither test leaves the registry untouched, `up` included.
    if (IsCounted(event.outcome) || IsFailure(event.outcome))
        registry.RecordRequest(host, event.address, event.outcome, event.rttUs);
}
