// Every request of a run, as a record for the round-trip graph and its CSV file; a new run
// (Resolved, BadHost) or Clear starts it afresh.
// The run calls the listener on its worker thread; a reader on another thread takes what is
// new since its last look. Both hold the lock only to append or to copy the new part.
// The record is always kept (a graph opened mid-run shows the whole run), so it is compact:
// 16 bytes a request, the source as an index into the run's table of distinct sources, the
// address and request number as runs of consecutive requests. It is kept once: the graph
// shares the run's SampleLog instead of copying it, and a new run or Clear lets go of it,
// so the last of the two to let go frees it.
#pragma once
#include "run/RunEvents.h"
#include "run/RunStatistics.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct RoundTripSample {
    int64_t timeUs = 0;  // when it was sent, since the run started
    int32_t addressIndex = 0;
    int32_t number = 0;  // within its address, from 1
    RequestOutcome outcome = OUTCOME_REPLY;
    int32_t ttl = 0;    // answers only
    int64_t rttUs = 0;  // answers only
    std::string from;   // answers only
};

// One run's requests, appended by one thread and read by others; every call takes the
// log's own lock, for as long as it appends one request or copies the part asked for.
class SampleLog {
public:
    // Requests a block holds: 64 KiB, allocated when the first of them comes.
    static constexpr size_t BLOCK = 4096;

    SampleLog() = default;
    // A large log hands the memory it held back to the system (see the source).
    ~SampleLog();
    SampleLog(const SampleLog&) = delete;
    SampleLog& operator=(const SampleLog&) = delete;

    void Append(const RoundTripSample& sample) { Append(sample, sample.from); }
    // The same, the source given apart (the run's event holds it already).
    void Append(const RoundTripSample& sample, const std::string& from);

    size_t Size() const;
    // Requests the blocks held have room for: 0 until the first comes.
    size_t Capacity() const;
    // Samples [begin, end) as the readers see them, into `out` (emptied first); an end
    // beyond the last stops there.
    void Read(size_t begin, size_t end, std::vector<RoundTripSample>& out) const;

private:
    // One request as kept. A value that does not fit (a time beyond 32 bits, a TTL beyond a
    // byte, the 65535th distinct source) sets FLAG_WIDE and sits whole in `wideValues`.
    struct Packed {
        int64_t timeUs = 0;
        int32_t rttUs = 0;
        uint16_t from = 0;  // index into `sources`
        uint8_t outcome = 0;
        uint8_t ttl = 0;
    };
    static_assert(sizeof(Packed) == 16, "a request's record stays 16 bytes");
    static constexpr uint8_t FLAG_WIDE = 0x80;
    struct Wide {
        int64_t rttUs = 0;
        int32_t ttl = 0;
        uint32_t from = 0;
    };
    // Consecutive requests of one address with numbers counting up by one.
    struct Stretch {
        size_t first = 0;  // index of its first sample
        int32_t addressIndex = 0;
        int32_t firstNumber = 0;
    };

    uint32_t SourceIndexLocked(const std::string& from);
    const Packed& At(size_t k) const { return blocks[k / BLOCK][k % BLOCK]; }

    mutable std::mutex lock;
    // Blocks of BLOCK requests: appending never moves what is there, and nothing grows
    // beyond the block it fills.
    std::vector<std::unique_ptr<Packed[]>> blocks;
    size_t size = 0;
    std::vector<Stretch> stretches;
    std::vector<std::string> sources{std::string()};  // distinct `from` texts; [0] is ""
    std::unordered_map<std::string, uint32_t> sourceIndex{{std::string(), 0}};
    uint32_t lastSource = 0;
    std::unordered_map<size_t, Wide> wideValues;
};

// What a reader takes: on a new run, `restarted` is set and everything of that run comes.
struct SamplesUpdate {
    // A take brings at most this many samples; the reader takes again for the rest.
    static constexpr size_t MAX_SAMPLES = 4096;

    bool restarted = false;
    std::vector<std::string> addresses;    // every address of the run so far (always complete)
    std::vector<RoundTripSample> samples;  // new since the last take, in the order they came
    std::vector<AddressFigures> figures;   // one per address, as of this take
    bool more = false;                     // more samples wait than this take brought
    // The run's log, which holds the samples of every take of this run: the reader may keep
    // it instead of a copy of its own. Null when the update was made by hand.
    std::shared_ptr<const SampleLog> log;
};

class RunSamples final : public RunListener {
public:
    // The reader's place in the record.
    struct Cursor {
        uint64_t run = 0;
        size_t taken = 0;
        size_t addresses = 0;
    };

    void BadHost(const BadHostEvent& event) override;
    void Resolved(const ResolvedEvent& event) override;
    void AddressStarted(const AddressStartedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void RunEnded(const RunEndEvent& event) override;

    // Forgets the requests and the figures, as a new run does; a run under way keeps its
    // addresses (its requests from now on are kept again), an ended one forgets them too.
    void Clear();
    // Fills `update` with what is new since `cursor` (at most MAX_SAMPLES samples); false
    // when nothing is.
    bool TakeNew(Cursor& cursor, SamplesUpdate& update);
    // Called, under the store's lock, when a sample arrives and the reader has taken all
    // before it: it should only schedule a take (post an event), never take itself.
    void SetNewSamplesNotice(std::function<void()> notice);

    // A copy of the whole record (for tests and exports outside a window).
    std::vector<std::string> Addresses() const;
    std::vector<RoundTripSample> Samples() const;
    // The current run's log, and what its blocks have room for.
    std::shared_ptr<const SampleLog> Log() const;
    size_t Capacity() const;

private:
    // A new run over `resolved` (`running`: one that goes on to send), or Clear (null).
    void StartRun(const std::vector<std::string>* resolved, bool running);
    void NoteAddressLocked(int32_t addressIndex, const std::string& address);
    void NotifyLocked();

    mutable std::mutex lock;
    uint64_t run = 1;
    std::vector<std::string> addresses;
    bool underWay = false;  // between Resolved and the run's end
    std::shared_ptr<SampleLog> log = std::make_shared<SampleLog>();
    std::vector<StatisticsCalculator> counters;
    std::function<void()> notice;
    bool noticePending = false;
};
