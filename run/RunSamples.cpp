/*
 * Records a run's requests and running figures on the run's thread while a reader elsewhere takes
 * them in portions. A new run or Clear swaps in an empty log and fresh counters and raises the run
 * number, which tells a reader's cursor to start over. Each finished request goes to its address's
 * counter and to the log, then raises at most one notice until the next take. The locks nest one
 * way, the record's first and then the log's.
 */
#include "run/RunSamples.h"

#include <algorithm>
#include <climits>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// ---- the log

SampleLog::~SampleLog()
{
    // Measured before the blocks go, since clear() sets their count to 0. A block is 4096 * 16 =
    // 65536 bytes, so 16 blocks reach the megabyte below.
    const size_t held = blocks.size() * BLOCK * sizeof(Packed);
    // Emptied here by hand because members are otherwise destroyed only after this body, too late
    // for the trim.
    blocks.clear();
    stretches.clear();
    wideValues.clear();
#if defined(__GLIBC__)
    // glibc keeps what a program frees for its next allocations, in the middle of its
    // heaps too, where no trim at the top reaches it: a long run's log (and the report
    // box's text, cleared just before) would stay resident after Clear or a new run.
    // A megabyte or more freed is worth the walk through the heaps.
    constexpr size_t WORTH_TRIMMING = size_t(1) << 20;
    if (held >= WORTH_TRIMMING) {
        sources.clear();
        sourceIndex.clear();
        malloc_trim(0);
    }
#else
    (void)held;
#endif
}

// Gives the index of a source text, adding it if new. Entries are never removed or reordered while
// the log lives, so indices already packed stay valid.
uint32_t SampleLog::SourceIndexLocked(const std::string& from)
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

void SampleLog::Append(const RoundTripSample& sample, const std::string& from)
{
    std::lock_guard<std::mutex> guard(lock);
    const size_t at = size;
    // A stretch goes on only while address and number both fit: one that starts at sample 10 with
    // number 1 expects number 5 at sample 14. Anything else opens a new stretch, from which Read
    // works the numbers out again.
    if (stretches.empty() || stretches.back().addressIndex != sample.addressIndex ||
        stretches.back().firstNumber + int32_t(at - stretches.back().first) != sample.number)
        stretches.push_back(Stretch{at, sample.addressIndex, sample.number});
    // True for the very first sample too, so blocks.back() below always exists.
    if (at % BLOCK == 0)
        blocks.push_back(std::make_unique<Packed[]>(BLOCK));

    Packed& p = blocks.back()[at % BLOCK];
    p.timeUs = sample.timeUs;
    p.outcome = uint8_t(sample.outcome);
    // For other outcomes the remaining fields stay zero, as make_unique value-initialises the
    // block.
    if (IsAnswer(sample.outcome)) {
        const uint32_t source = lastSource = SourceIndexLocked(from);
        if (sample.rttUs >= INT32_MIN && sample.rttUs <= INT32_MAX && sample.ttl >= 0 && sample.ttl <= 255 &&
            source < UINT16_MAX) {
            p.rttUs = int32_t(sample.rttUs);
            p.ttl = uint8_t(sample.ttl);
            p.from = uint16_t(source);
        } else {
            // The flag shares the byte with the outcome, so outcomes must stay below 0x80. All
            // three values go to the wide entry even if just one did not fit.
            p.outcome |= FLAG_WIDE;
            wideValues.emplace(at, Wide{sample.rttUs, sample.ttl, source});
        }
    }
    ++size;
}

size_t SampleLog::Size() const
{
    std::lock_guard<std::mutex> guard(lock);
    return size;
}

size_t SampleLog::Capacity() const
{
    std::lock_guard<std::mutex> guard(lock);
    return blocks.size() * BLOCK;
}

void SampleLog::Read(size_t begin, size_t end, std::vector<RoundTripSample>& out) const
{
    out.clear();
    std::lock_guard<std::mutex> guard(lock);
    end = std::min(end, size);
    // Past this point the log holds a sample and its first stretch starts at 0, so stepping back
    // one from the search result stays in range. With stretches at 0, 10 and 14 and begin 12, the
    // search finds 14 and the step back gives 10.
    if (begin >= end)
        return;
    out.reserve(end - begin);
    // The stretch holding `begin`: the last that starts at or before it.
    auto stretch = std::upper_bound(stretches.begin(), stretches.end(), begin,
                                    [](size_t index, const Stretch& s) { return index < s.first; }) -
                   1;
    for (size_t k = begin; k < end; ++k) {
        // One step is enough: every stretch holds at least one sample and k rises by one.
        if (stretch + 1 != stretches.end() && (stretch + 1)->first <= k)
            ++stretch;
        const Packed& p = At(k);
        RoundTripSample s;
        s.timeUs = p.timeUs;
        s.addressIndex = stretch->addressIndex;
        s.number = stretch->firstNumber + int32_t(k - stretch->first);
        s.outcome = RequestOutcome(p.outcome & ~FLAG_WIDE);
        if (IsAnswer(s.outcome)) {
            uint32_t source = p.from;
            if ((p.outcome & FLAG_WIDE) != 0) {
                const Wide& w = wideValues.at(k);
                s.rttUs = w.rttUs;
                s.ttl = w.ttl;
                source = w.from;
            } else {
                s.rttUs = p.rttUs;
                s.ttl = p.ttl;
            }
            s.from = sources[source];
        }
        out.push_back(std::move(s));
    }
}

// ---- the record

void RunSamples::BadHost(const BadHostEvent& event)
{
    (void)event;
    // An empty list, not null: null would mean Clear and could keep the old addresses.
    const std::vector<std::string> none;
    StartRun(&none, false);
}

void RunSamples::Resolved(const ResolvedEvent& event)
{
    StartRun(&event.addresses, true);
}

void RunSamples::RunEnded(const RunEndEvent& event)
{
    (void)event;
    std::lock_guard<std::mutex> guard(lock);
    underWay = false;
}

void RunSamples::Clear()
{
    StartRun(nullptr, false);
}

void RunSamples::StartRun(const std::vector<std::string>* resolved, bool running)
{
    // What the last run held goes once the lock is given up, and only here if no reader
    // shares its log any more (the reader lets go when it takes the new run).
    std::shared_ptr<SampleLog> old;
    std::vector<StatisticsCalculator> oldCounters;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Makes every cursor out of date. The count starts at 1 and a new cursor holds 0, so a
        // reader's first take is a restart as well.
        ++run;
        if (resolved != nullptr) {
            addresses = *resolved;
            underWay = running;
        } else if (!underWay) {
            addresses.clear();
        }
        old = std::exchange(log, std::make_shared<SampleLog>());
        oldCounters.swap(counters);  // a counter holds its times only: it is moved, never copied
        // The swap left counters empty, so each address gets a fresh calculator here.
        counters.resize(addresses.size());
        NotifyLocked();
    }
    // Freed outside the lock, so that releasing a long run's memory holds up neither the worker
    // nor the reader.
    oldCounters.clear();
    old.reset();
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
    // NoteAddressLocked skips a negative index, which as size_t would point far outside the
    // counters.
    if (sample.addressIndex < 0)
        return;
    counters[size_t(sample.addressIndex)].Add(sample.outcome, event.rttMs, sample.rttUs);
    log->Append(sample, event.from);
    NotifyLocked();
}

void RunSamples::NoteAddressLocked(int32_t addressIndex, const std::string& address)
{
    // Resolved names every address first; this only covers a listener added late.
    if (addressIndex < 0 || size_t(addressIndex) < addresses.size())
        return;
    // Indices skipped on the way get an empty name: index 3 after two known addresses leaves entry
    // 2 blank.
    addresses.resize(size_t(addressIndex) + 1);
    addresses[size_t(addressIndex)] = address;
    counters.resize(addresses.size());
    NotifyLocked();
}

void RunSamples::NotifyLocked()
{
    // The flag stays set until TakeNew, so a burst of samples causes one call. The lock is held
    // and not recursive: a notice that took samples itself would deadlock.
    if (noticePending || !notice)
        return;
    noticePending = true;
    notice();
}

bool RunSamples::TakeNew(Cursor& cursor, SamplesUpdate& update)
{
    std::lock_guard<std::mutex> guard(lock);
    // Cleared even if nothing is new, so the next sample raises a notice again.
    noticePending = false;
    update.restarted = cursor.run != run;
    if (update.restarted)
        cursor = Cursor{run, 0, 0};
    const size_t total = log->Size();
    update.samples.clear();
    update.more = false;
    // A restart is reported even with no samples, so the reader drops the old run. When this
    // returns false, the addresses, figures and log in the update are left as they were.
    if (!update.restarted && cursor.taken == total && cursor.addresses == addresses.size())
        return false;
    update.addresses = addresses;
    // With 10000 samples waiting, three takes bring 4096, 4096 and 1808. The rest raises no notice
    // of its own, so the reader goes on while `more` is set.
    const size_t end = std::min(total, cursor.taken + SamplesUpdate::MAX_SAMPLES);
    log->Read(cursor.taken, end, update.samples);
    update.more = end < total;
    update.log = log;
    cursor.taken = end;
    cursor.addresses = addresses.size();
    update.figures.clear();
    update.figures.reserve(counters.size());
    // These cover every request so far, and so run ahead of the samples while `more` is set.
    for (const StatisticsCalculator& counter : counters)
        update.figures.push_back(counter.Figures());
    return true;
}

void RunSamples::SetNewSamplesNotice(std::function<void()> newNotice)
{
    std::lock_guard<std::mutex> guard(lock);
    notice = std::move(newNotice);
    // Lets the new notice fire at the next change; samples already waiting do not trigger it.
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
    log->Read(0, SIZE_MAX, all);
    return all;
}

std::shared_ptr<const SampleLog> RunSamples::Log() const
{
    std::lock_guard<std::mutex> guard(lock);
    return log;
}

size_t RunSamples::Capacity() const
{
    std::lock_guard<std::mutex> guard(lock);
    return log->Capacity();
}
