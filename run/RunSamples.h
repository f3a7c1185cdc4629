// Every request of a run, as a record for the round-trip graph and its CSV file; a new run
// (Resolved, BadHost) or Clear starts it afresh.
// The run calls the listener on its worker thread; a reader on another thread takes what is
// new since its last look. Both hold the lock only to append or to copy the new part.
// The record is always kept (a graph opened mid-run shows the whole run), so it is compact:
// 16 bytes a request, the source as an index into the run's table of distinct sources, the
// address and request number as runs of consecutive requests.
#pragma once
#include "run/RunEvents.h"
#include "run/RunStatistics.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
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

// What a reader takes: on a new run, `restarted` is set and everything of that run comes.
struct SamplesUpdate {
    bool restarted = false;
    std::vector<std::string> addresses;    // every address of the run so far (always complete)
    std::vector<RoundTripSample> samples;  // new since the last take, in the order they came
    std::vector<AddressFigures> figures;   // one per address, as of this take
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

    // Forgets everything, as a new run does.
    void Clear();
    // Fills `update` with what is new since `cursor`; false when nothing is.
    bool TakeNew(Cursor& cursor, SamplesUpdate& update);
    // Called, under the store's lock, when a sample arrives and the reader has taken all
    // before it: it should only schedule a take (post an event), never take itself.
    void SetNewSamplesNotice(std::function<void()> notice);

    // A copy of the whole record (for tests and exports outside a window).
    std::vector<std::string> Addresses() const;
    std::vector<RoundTripSample> Samples() const;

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

    void StartRunLocked(const std::vector<std::string>& resolved);
    void NoteAddressLocked(int32_t addressIndex, const std::string& address);
    void NotifyLocked();
    uint32_t SourceIndexLocked(const std::string& from);
    void AppendLocked(const RoundTripSample& sample);
    // Samples [begin, end) as the readers see them.
    void UnpackLocked(size_t begin, size_t end, std::vector<RoundTripSample>& out) const;

    mutable std::mutex lock;
    uint64_t run = 1;
    std::vector<std::string> addresses;
    std::deque<Packed> samples;  // appending never moves what is there
    std::vector<Stretch> stretches;
    std::vector<std::string> sources;  // distinct `from` texts of the run; [0] is ""
    std::unordered_map<std::string, uint32_t> sourceIndex;
    uint32_t lastSource = 0;
    std::unordered_map<size_t, Wide> wideValues;
    std::vector<StatisticsCalculator> counters;
    std::function<void()> notice;
    bool noticePending = false;
};

// The samples as CSV (RFC 4180: CR LF line ends, a field with a comma, quote, CR or LF
// quoted, quotes doubled), with a header line:
// time_us,address,request,outcome,from,ttl,rtt_us
// `from`, `ttl` and `rtt_us` are empty unless an answer came.
std::string SamplesCsv(const std::vector<std::string>& addresses, const std::vector<RoundTripSample>& samples);
// One field as RFC 4180 wants it.
std::string CsvField(const std::string& text);
