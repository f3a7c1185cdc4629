// The one statistics calculator of a run: each address's counts, the report's whole
// milliseconds (sums of the tick counter's milliseconds, truncated average, as the report
// has always shown them) and the measured microseconds (min, average, max, mean deviation,
// 95th percentile). The report, the JSON lines and the graph all read its figures.
#pragma once
#include "run/RequestOutcome.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>

// One address's figures. Round-trip figures cover the answers and are 0 while there is none.
struct AddressFigures {
    int32_t sent = 0;  // answered or timed out
    int32_t received = 0;
    int32_t lost = 0;
    int32_t failed = 0;      // errors and needs-fragment, not counted as sent
    double lossPercent = 0;  // of the sent, as the graph shows it (one decimal)
    // Measured.
    int64_t minUs = 0;
    int64_t maxUs = 0;
    double averageUs = 0;
    double mdevUs = 0;  // sqrt(mean of squares - square of mean), as iputils' mdev
    int64_t p95Us = 0;  // nearest rank: the smallest time with 95 % of answers at or below it
    // The report's figures, from the tick counter's whole milliseconds.
    int32_t reportLossPercent = 0;  // LossPercentage(lost, sent)
    int32_t minMs = 0;
    int32_t maxMs = 0;
    int32_t averageMs = 0;  // sum of the whole milliseconds (wrapping at 32 bits) / received
};

// lost / sent * 100 in double precision, truncated; 0 when nothing was sent.
int32_t LossPercentage(int32_t lost, int32_t sent);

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

// Keeps one address's figures as requests end: O(log n) a request with the percentile,
// O(1) without; O(1) to read. Times are held as 32 bits (4 bytes an answer) until one does
// not fit. Moved, never copied.
class StatisticsCalculator {
public:
    // Without the percentile nothing is kept per request (p95Us stays 0).
    explicit StatisticsCalculator(bool withPercentile = true) : percentile(withPercentile) {}

    // `rttMs` is the tick counter's milliseconds, `rttUs` the measured time; both count
    // for answers only.
    void Add(RequestOutcome outcome, int32_t rttMs, int64_t rttUs);
    AddressFigures Figures() const;

private:
    bool percentile;
    AddressFigures counts;
    uint32_t sumMs = 0;  // wraps, never undefined, however long a run counts
    bool anyMs = false;
    __int128 sum = 0;
    __int128 sumOfSquares = 0;
    // Made at the first answer: a calculator without the percentile, or with no answer yet,
    // holds no heaps (their deques take a block each at once; a thousand hosts keep several).
    std::unique_ptr<Percentile95<int32_t>> narrow;
    std::unique_ptr<Percentile95<int64_t>> wide;  // after a time beyond 32 bits
};
