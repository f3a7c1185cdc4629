/*
 * Turns request outcomes into one address's figures without going back over earlier requests. Add
 * updates counts, sums and the percentile's two heaps; Figures derives averages, deviation and
 * percentages from them on demand.
 */
#include "run/RunStatistics.h"

#include <climits>
#include <cmath>

int32_t LossPercentage(int32_t lost, int32_t sent)
{
    // Avoids 0 / 0, whose NaN has no defined conversion to an integer. Otherwise the result is
    // cut, not rounded: 2 lost of 3 gives 66.
    if (sent == 0)
        return 0;
    return int32_t(double(lost) / double(sent) * 100.0);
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
    // Rounds up in integers: n = 20 gives 1999 / 100 = 19, n = 21 gives 2094 / 100 = 20.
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
    // Sizes and order do not change, so an empty `wider` needs no rebalancing.
    for (; !lower.empty(); lower.pop())
        wider.lower.push(lower.top());
    for (; !upper.empty(); upper.pop())
        wider.upper.push(upper.top());
}

template class Percentile95<int32_t>;
template class Percentile95<int64_t>;

void StatisticsCalculator::Add(RequestOutcome outcome, int32_t rttMs, int64_t rttUs)
{
    if (IsFailure(outcome))
        ++counts.failed;
    if (!IsCounted(outcome))
        return;
    ++counts.sent;
    if (!IsAnswer(outcome)) {
        ++counts.lost;
        return;
    }
    // The milliseconds as the report has always counted them: the maximum starts at 0.
    sumMs += uint32_t(rttMs);
    if (rttMs > counts.maxMs)
        counts.maxMs = rttMs;
    if (!anyMs || rttMs < counts.minMs)
        counts.minMs = rttMs;
    anyMs = true;

    if (counts.received == 0 || rttUs < counts.minUs)
        counts.minUs = rttUs;
    if (counts.received == 0 || rttUs > counts.maxUs)
        counts.maxUs = rttUs;
    ++counts.received;
    sum += rttUs;
    // Widened before multiplying, or the square could overflow 64 bits.
    sumOfSquares += __int128(rttUs) * rttUs;

    if (!percentile)
        return;
    if (!wide && rttUs >= INT32_MIN && rttUs <= INT32_MAX) {
        if (!narrow)
            narrow = std::make_unique<Percentile95<int32_t>>();
        narrow->Add(int32_t(rttUs));
        return;
    }
    // The first time beyond 32 bits moves all earlier ones over; from then on small times go to
    // `wide` too.
    if (!wide) {
        wide = std::make_unique<Percentile95<int64_t>>();
        if (narrow)
            narrow->MoveInto(*wide);
    }
    wide->Add(rttUs);
}

AddressFigures StatisticsCalculator::Figures() const
{
    AddressFigures f = counts;
    f.reportLossPercent = LossPercentage(f.lost, f.sent);
    if (f.sent > 0)
        f.lossPercent = double(f.lost) * 100.0 / double(f.sent);
    if (f.received > 0) {
        f.averageMs = int32_t(sumMs) / f.received;
        const long double n = f.received;
        const long double mean = (long double)sum / n;
        const long double variance = (long double)sumOfSquares / n - mean * mean;
        f.averageUs = double(mean);
        // Rounding can push the variance of equal times just below 0, where sqrt would give NaN.
        // Times of 10 and 20 give 250 - 225 = 25, so 5.
        f.mdevUs = variance > 0 ? double(std::sqrt(variance)) : 0.0;
        if (percentile)
            f.p95Us = wide ? wide->Value() : narrow->Value();
    }
    return f;
}
