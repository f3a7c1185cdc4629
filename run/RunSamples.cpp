#include "run/RunSamples.h"

#include <algorithm>
#include <climits>
#include <cmath>

void RunSamples::BadHost(const BadHostEvent& event)
{
    (void)event;
    std::lock_guard<std::mutex> guard(lock);
    StartRunLocked({});
}

void RunSamples::Resolved(const ResolvedEvent& event)
{
    std::lock_guard<std::mutex> guard(lock);
    StartRunLocked(event.addresses);
}

void RunSamples::AddressStarted(const AddressStartedEvent& event)
{
    std::lock_guard<std::mutex> guard(lock);
    NoteAddressLocked(event.addressIndex, event.address);
}

void RunSamples::RequestDone(const RequestEvent& event)
{
    RoundTripSample sample;
    sample.timeUs = event.sentUs;
    sample.addressIndex = event.addressIndex;
    sample.number = event.number + 1;
    sample.outcome = event.outcome;
    if (IsAnswer(sample.outcome)) {
        sample.ttl = event.ttl;
        sample.rttUs = event.rttUs;
    }
    std::lock_guard<std::mutex> guard(lock);
    NoteAddressLocked(event.addressIndex, event.address);
    if (sample.addressIndex < 0)
        return;
    counters[size_t(sample.addressIndex)].Add(sample.outcome, event.rttMs, sample.rttUs);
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
        s.outcome = RequestOutcome(p.outcome & ~FLAG_WIDE);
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
    for (const StatisticsCalculator& counter : counters)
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
