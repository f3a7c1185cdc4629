#include "run/RunSamples.h"

#include "engine/EchoProbe.h"

#include <algorithm>
#include <climits>
#include <cmath>

const char* OutcomeName(SampleOutcome outcome)
{
    switch (outcome) {
    case OUTCOME_REPLY:
        return "reply";
    case OUTCOME_UNREACHABLE:
        return "unreachable";
    case OUTCOME_TTL_EXPIRED:
        return "ttl_expired";
    case OUTCOME_REASSEMBLY_EXPIRED:
        return "reassembly_expired";
    case OUTCOME_OTHER_ANSWER:
        return "other_answer";
    case OUTCOME_TIMEOUT:
        return "timeout";
    case OUTCOME_NEEDS_FRAGMENT:
        return "needs_fragment";
    case OUTCOME_ERROR:
        return "error";
    case OUTCOME_CANCELLED:
        return "cancelled";
    }
    return "error";
}

SampleOutcome OutcomeOf(const RequestEvent& event)
{
    switch (event.result) {
    case RESULT_REPLY:
        switch (event.kind) {
        case REPLY_ECHO:
            return OUTCOME_REPLY;
        case REPLY_UNREACHABLE:
            return OUTCOME_UNREACHABLE;
        case REPLY_TTL_EXPIRED:
            return OUTCOME_TTL_EXPIRED;
        case REPLY_REASSEMBLY_EXPIRED:
            return OUTCOME_REASSEMBLY_EXPIRED;
        case REPLY_OTHER:
            return OUTCOME_OTHER_ANSWER;
        }
        return OUTCOME_OTHER_ANSWER;
    case RESULT_TIMED_OUT:
        return OUTCOME_TIMEOUT;
    case RESULT_NEEDS_FRAGMENT:
        return OUTCOME_NEEDS_FRAGMENT;
    case RESULT_CANCELLED:
        return OUTCOME_CANCELLED;
    default:
        return OUTCOME_ERROR;
    }
}

bool IsAnswer(SampleOutcome outcome)
{
    return outcome <= OUTCOME_OTHER_ANSWER;
}

bool IsCounted(SampleOutcome outcome)
{
    return IsAnswer(outcome) || outcome == OUTCOME_TIMEOUT;
}

bool IsFailure(SampleOutcome outcome)
{
    return outcome == OUTCOME_NEEDS_FRAGMENT || outcome == OUTCOME_ERROR;
}

template <class Time>
void Percentile95<Time>::Add(Time time)
{
    // Keep |lower| = ceil(0.95 n) with every time in `lower` at or below every one in `upper`.
    if (lower.empty() || time <= lower.top())
        lower.push(time);
    else
        upper.push(time);
    const size_t n = lower.size() + upper.size();
    const size_t wanted = (n * 95 + 99) / 100;
    while (lower.size() > wanted) {
        upper.push(lower.top());
        lower.pop();
    }
    while (lower.size() < wanted) {
        lower.push(upper.top());
        upper.pop();
    }
}

template <class Time>
template <class Wider>
void Percentile95<Time>::MoveInto(Percentile95<Wider>& wider)
{
    for (; !lower.empty(); lower.pop())
        wider.lower.push(lower.top());
    for (; !upper.empty(); upper.pop())
        wider.upper.push(upper.top());
}

template class Percentile95<int32_t>;
template class Percentile95<int64_t>;

void FiguresCounter::Add(const RoundTripSample& sample)
{
    if (IsFailure(sample.outcome))
        ++counts.failed;
    if (!IsCounted(sample.outcome))
        return;
    ++counts.sent;
    if (!IsAnswer(sample.outcome)) {
        ++counts.lost;
        return;
    }
    const int64_t rtt = sample.rttUs;
    if (counts.received == 0 || rtt < counts.minUs)
        counts.minUs = rtt;
    if (counts.received == 0 || rtt > counts.maxUs)
        counts.maxUs = rtt;
    ++counts.received;
    sum += rtt;
    sumOfSquares += __int128(rtt) * rtt;

    if (!wide && rtt >= INT32_MIN && rtt <= INT32_MAX) {
        narrow.Add(int32_t(rtt));
        return;
    }
    if (!wide) {
        wide = std::make_unique<Percentile95<int64_t>>();
        narrow.MoveInto(*wide);
    }
    wide->Add(rtt);
}

AddressFigures FiguresCounter::Figures() const
{
    AddressFigures f = counts;
    if (f.sent > 0)
        f.lossPercent = double(f.lost) * 100.0 / double(f.sent);
    if (f.received > 0) {
        const long double n = f.received;
        const long double mean = (long double)sum / n;
        const long double variance = (long double)sumOfSquares / n - mean * mean;
        f.averageUs = double(mean);
        f.mdevUs = variance > 0 ? double(std::sqrt(variance)) : 0.0;
        f.p95Us = wide ? wide->Value() : narrow.Value();
    }
    return f;
}

void RunSamples::BadHost(const std::string& host)
{
    (void)host;
    std::lock_guard<std::mutex> guard(lock);
    StartRunLocked({});
}

void RunSamples::Resolved(const std::vector<std::string>& resolved)
{
    std::lock_guard<std::mutex> guard(lock);
    StartRunLocked(resolved);
}

void RunSamples::AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes)
{
    (void)bytes;
    std::lock_guard<std::mutex> guard(lock);
    NoteAddressLocked(addressIndex, address);
}

void RunSamples::RequestDone(const RequestEvent& event)
{
    RoundTripSample sample;
    sample.timeUs = event.sentUs;
    sample.addressIndex = event.addressIndex;
    sample.number = event.number + 1;
    sample.outcome = OutcomeOf(event);
    if (IsAnswer(sample.outcome)) {
        sample.ttl = event.ttl;
        sample.rttUs = event.rttUs;
    }
    std::lock_guard<std::mutex> guard(lock);
    NoteAddressLocked(event.addressIndex, event.address);
    if (sample.addressIndex < 0)
        return;
    counters[size_t(sample.addressIndex)].Add(sample);
    if (IsAnswer(sample.outcome))
        lastSource = SourceIndexLocked(event.from);
    AppendLocked(sample);
    NotifyLocked();
}

uint32_t RunSamples::SourceIndexLocked(const std::string& from)
{
    // Nearly every answer comes from the source of the one before.
    if (lastSource < sources.size() && sources[lastSource] == from)
        return lastSource;
    const auto found = sourceIndex.find(from);
    if (found != sourceIndex.end())
        return found->second;
    const uint32_t index = uint32_t(sources.size());
    sources.push_back(from);
    sourceIndex.emplace(from, index);
    return index;
}

void RunSamples::AppendLocked(const RoundTripSample& sample)
{
    const size_t at = samples.size();
    if (stretches.empty() || stretches.back().addressIndex != sample.addressIndex ||
        stretches.back().firstNumber + int32_t(at - stretches.back().first) != sample.number)
        stretches.push_back(Stretch{at, sample.addressIndex, sample.number});

    Packed p;
    p.timeUs = sample.timeUs;
    p.outcome = uint8_t(sample.outcome);
    if (IsAnswer(sample.outcome)) {
        const uint32_t from = lastSource;
        if (sample.rttUs >= INT32_MIN && sample.rttUs <= INT32_MAX && sample.ttl >= 0 && sample.ttl <= 255 &&
            from < UINT16_MAX) {
            p.rttUs = int32_t(sample.rttUs);
            p.ttl = uint8_t(sample.ttl);
            p.from = uint16_t(from);
        } else {
            p.outcome |= FLAG_WIDE;
            wideValues.emplace(at, Wide{sample.rttUs, sample.ttl, from});
        }
    }
    samples.push_back(p);
}

void RunSamples::UnpackLocked(size_t begin, size_t end, std::vector<RoundTripSample>& out) const
{
    out.clear();
    if (begin >= end)
        return;
    out.reserve(end - begin);
    // The stretch holding `begin`: the last that starts at or before it.
    auto stretch = std::upper_bound(stretches.begin(), stretches.end(), begin,
                                    [](size_t index, const Stretch& s) { return index < s.first; }) -
                   1;
    for (size_t k = begin; k < end; ++k) {
        if (stretch + 1 != stretches.end() && (stretch + 1)->first <= k)
            ++stretch;
        const Packed& p = samples[k];
        RoundTripSample s;
        s.timeUs = p.timeUs;
        s.addressIndex = stretch->addressIndex;
        s.number = stretch->firstNumber + int32_t(k - stretch->first);
        s.outcome = SampleOutcome(p.outcome & ~FLAG_WIDE);
        if (IsAnswer(s.outcome)) {
            uint32_t from = p.from;
            if ((p.outcome & FLAG_WIDE) != 0) {
                const Wide& w = wideValues.at(k);
                s.rttUs = w.rttUs;
                s.ttl = w.ttl;
                from = w.from;
            } else {
                s.rttUs = p.rttUs;
                s.ttl = p.ttl;
            }
            s.from = sources[from];
        }
        out.push_back(std::move(s));
    }
}

void RunSamples::Clear()
{
    std::lock_guard<std::mutex> guard(lock);
    StartRunLocked({});
}

void RunSamples::StartRunLocked(const std::vector<std::string>& resolved)
{
    ++run;
    addresses = resolved;
    samples.clear();
    stretches.clear();
    sources.assign(1, std::string());
    sourceIndex.clear();
    sourceIndex.emplace(std::string(), 0);
    lastSource = 0;
    wideValues.clear();
    counters.clear();  // a counter holds its times only: it is moved, never copied
    counters.resize(addresses.size());
    NotifyLocked();
}

void RunSamples::NoteAddressLocked(int32_t addressIndex, const std::string& address)
{
    // Resolved names every address first; this only covers a listener added late.
    if (addressIndex < 0 || size_t(addressIndex) < addresses.size())
        return;
    addresses.resize(size_t(addressIndex) + 1);
    addresses[size_t(addressIndex)] = address;
    counters.resize(addresses.size());
    NotifyLocked();
}

void RunSamples::NotifyLocked()
{
    if (noticePending || !notice)
        return;
    noticePending = true;
    notice();
}

bool RunSamples::TakeNew(Cursor& cursor, SamplesUpdate& update)
{
    std::lock_guard<std::mutex> guard(lock);
    noticePending = false;
    update.restarted = cursor.run != run;
    if (update.restarted)
        cursor = Cursor{run, 0, 0};
    update.samples.clear();
    if (!update.restarted && cursor.taken == samples.size() && cursor.addresses == addresses.size())
        return false;
    update.addresses = addresses;
    UnpackLocked(cursor.taken, samples.size(), update.samples);
    cursor.taken = samples.size();
    cursor.addresses = addresses.size();
    update.figures.clear();
    update.figures.reserve(counters.size());
    for (const FiguresCounter& counter : counters)
        update.figures.push_back(counter.Figures());
    return true;
}

void RunSamples::SetNewSamplesNotice(std::function<void()> newNotice)
{
    std::lock_guard<std::mutex> guard(lock);
    notice = std::move(newNotice);
    noticePending = false;
}

std::vector<std::string> RunSamples::Addresses() const
{
    std::lock_guard<std::mutex> guard(lock);
    return addresses;
}

std::vector<RoundTripSample> RunSamples::Samples() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<RoundTripSample> all;
    UnpackLocked(0, samples.size(), all);
    return all;
}

std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string SamplesCsv(const std::vector<std::string>& addresses, const std::vector<RoundTripSample>& samples)
{
    std::string csv = "time_us,address,request,outcome,from,ttl,rtt_us\r\n";
    csv.reserve(csv.size() + samples.size() * 48);
    for (const RoundTripSample& s : samples) {
        const bool answered = IsAnswer(s.outcome);
        const bool known = s.addressIndex >= 0 && size_t(s.addressIndex) < addresses.size();
        csv += std::to_string(s.timeUs);
        csv += ',';
        csv += CsvField(known ? addresses[size_t(s.addressIndex)] : std::string());
        csv += ',';
        csv += std::to_string(s.number);
        csv += ',';
        csv += OutcomeName(s.outcome);
        csv += ',';
        if (answered) {
            csv += CsvField(s.from);
            csv += ',';
            csv += std::to_string(s.ttl);
            csv += ',';
            csv += std::to_string(s.rttUs);
        } else {
            csv += ",,";
        }
        csv += "\r\n";
    }
    return csv;
}
