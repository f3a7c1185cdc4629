// Every request of the current run, as a record for the round-trip graph and its CSV file.
// The run calls the listener on its worker thread; a reader on another thread takes what is
// new since its last look. Both hold the lock only to append or to copy the new part.
// The record is always kept (a graph opened mid-run shows the whole run), so it is compact:
// 16 bytes a request, the source as an index into the run's table of distinct sources, the
// address and request number as runs of consecutive requests.
#pragma once
#include "run/RunEvents.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

// What became of one request. Answers of any kind count as received, as the report counts them.
enum SampleOutcome : int32_t {
    OUTCOME_REPLY = 0,               // echo reply
    OUTCOME_UNREACHABLE = 1,         // destination unreachable, from `from`
    OUTCOME_TTL_EXPIRED = 2,         // time exceeded in transit, from `from`
    OUTCOME_REASSEMBLY_EXPIRED = 3,  // fragment reassembly time exceeded
    OUTCOME_OTHER_ANSWER = 4,        // an accepted answer of another kind
    OUTCOME_TIMEOUT = 5,
    OUTCOME_NEEDS_FRAGMENT = 6,  // too big to send with Don't Fragment
    OUTCOME_ERROR = 7,           // the send or the wait failed
    OUTCOME_CANCELLED = 8,       // the run was stopped during the request
};

// The outcome's name in the CSV file ("reply", "timeout", ...).
const char* OutcomeName(SampleOutcome outcome);
SampleOutcome OutcomeOf(const RequestEvent& event);
// An answer came (it has a round-trip time, a source and a TTL).
bool IsAnswer(SampleOutcome outcome);
// Counted among the sent requests: answered or timed out, as the report counts them.
bool IsCounted(SampleOutcome outcome);
// Neither an answer nor a timeout nor a stop: the request failed.
bool IsFailure(SampleOutcome outcome);

struct RoundTripSample {
    int64_t timeUs = 0;  // when it was sent, since the run started
    int32_t addressIndex = 0;
    int32_t number = 0;  // within its address, from 1
    SampleOutcome outcome = OUTCOME_REPLY;
    int32_t ttl = 0;    // answers only
    int64_t rttUs = 0;  // answers only
    std::string from;   // answers only
};

// One address's figures in microseconds. Round-trip figures cover the answers and are 0
// while there is none.
struct AddressFigures {
    int32_t sent = 0;
    int32_t received = 0;
    int32_t lost = 0;
    int32_t failed = 0;      // errors and needs-fragment, not counted as sent
    double lossPercent = 0;  // of the sent
    int64_t minUs = 0;
    int64_t maxUs = 0;
    double averageUs = 0;
    double mdevUs = 0;  // sqrt(mean of squares - square of mean), as iputils' mdev
    int64_t p95Us = 0;  // nearest rank: the smallest time with 95 % of answers at or below it
};

// The exact nearest-rank 95th percentile: the lower 95 % of the times sit in a max-heap, the
// rest in a min-heap. The heaps sit in deques: they grow without copying what they hold.
template <class Time>
class Percentile95 {
public:
    void Add(Time time);
    Time Value() const { return lower.top(); }
    bool Empty() const { return lower.empty(); }
    // Moves every time into `wider`, leaving this empty.
    template <class Wider>
    void MoveInto(Percentile95<Wider>& wider);

private:
    template <class>
    friend class Percentile95;
    std::priority_queue<Time, std::deque<Time>> lower;
    std::priority_queue<Time, std::deque<Time>, std::greater<Time>> upper;
};

// Keeps one address's figures as samples come: O(log n) a sample, O(1) to read. Times are
// held as 32 bits (4 bytes an answer) until one does not fit.
class FiguresCounter {
public:
    void Add(const RoundTripSample& sample);
    AddressFigures Figures() const;

private:
    AddressFigures counts;
    __int128 sum = 0;
    __int128 sumOfSquares = 0;
    Percentile95<int32_t> narrow;
    std::unique_ptr<Percentile95<int64_t>> wide;  // after a time beyond 32 bits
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

    void BadHost(const std::string& host) override;
    void Resolved(const std::vector<std::string>& resolved) override;
    void AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes) override;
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
    std::vector<FiguresCounter> counters;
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
