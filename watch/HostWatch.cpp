/*
 * Sorts each finished request into a queue of the last minute, a ring of ten-second buckets and
 * the last-request values. The alert rules then see the request together with the minute it
 * completes, and a change they report is stamped with time and host. Reading changes nothing: the
 * caller passes its own time, so figures age even when no request arrives. No lock is taken, so
 * calls on one object must not overlap.
 */
#include "watch/HostWatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace watch {
namespace {

// Floor division: times before 1970 still land in the right bucket.
int64_t BucketIndex(int64_t timeUs, int64_t widthUs)
{
    int64_t index = timeUs / widthUs;
    // Division truncates toward zero, so a negative remainder needs one step down: -5 over 10
    // gives 0, corrected to -1, while -10 gives -1 as it is.
    return (timeUs % widthUs < 0) ? index - 1 : index;
}

}  // namespace

HostWatch::HostWatch(std::string name, AlertThresholds thresholds) : host(std::move(name)), rules(thresholds) {}

std::optional<StateChange> HostWatch::Add(const WatchRequest& request)
{
    // A reached outcome that carries no round trip counts as missed, which keeps an invented 0 out
    // of the averages.
    bool reached = Reached(request.outcome) && request.rttUs.has_value();
    int64_t rtt = reached ? *request.rttUs : 0;
    recent.push_back({request.timeUs, reached, rtt});
    while (!recent.empty() && recent.front().timeUs <= request.timeUs - MINUTE_US)
        recent.pop_front();

    int64_t index = BucketIndex(request.timeUs, SPARK_BUCKET_US);
    // The second remainder keeps the slot non-negative: index -1 gives 59. Indexes 65 and 125
    // share slot 5, so the stored index shows whether the slot holds an older round and must be
    // cleared.
    Spark& spark = sparks[static_cast<size_t>(((index % SPARK_BUCKETS) + SPARK_BUCKETS) % SPARK_BUCKETS)];
    if (spark.index != index)
        spark = Spark{index, 0, 0, 0, 0};
    ++spark.sent;
    if (reached) {
        ++spark.received;
        spark.sumUs += rtt;
        spark.maxUs = std::max(spark.maxUs, rtt);
    }

    lastAddress = request.address;
    lastRttUs = reached ? std::optional<int64_t>(rtt) : std::nullopt;
    missedInARow = reached ? 0 : missedInARow + 1;

    Minute minute = MinuteUpTo(request.timeUs);
    AlertInput input;
    input.timeUs = request.timeUs;
    input.reached = reached;
    input.missedInARow = missedInARow;
    input.minuteRequests = minute.requests;
    input.minuteReplies = minute.replies;
    input.minuteLossPercent = minute.lossPercent;
    input.minuteAverageUs = minute.averageUs;
    return Changed(request.timeUs, rules.Request(input));
}

std::optional<StateChange> HostWatch::Unresolved(int64_t timeUs)
{
    return Changed(timeUs, rules.Unresolved());
}

std::optional<StateChange> HostWatch::Changed(int64_t timeUs, std::optional<StateTransition> transition) const
{
    if (!transition)
        return std::nullopt;
    return StateChange{timeUs, host, transition->from, transition->to, std::move(transition->reason)};
}

HostWatch::Minute HostWatch::MinuteUpTo(int64_t nowUs) const
{
    Minute minute;
    double sum = 0;
    double sumOfSquares = 0;
    for (const Recent& one : recent) {
        // The queue is trimmed only when a request is added, so the window is checked again here.
        // A request exactly 60 seconds old is out.
        if (one.timeUs <= nowUs - MINUTE_US || one.timeUs > nowUs)
            continue;
        ++minute.requests;
        if (one.reached) {
            ++minute.replies;
            auto rtt = static_cast<double>(one.rttUs);
            sum += rtt;
            sumOfSquares += rtt * rtt;
        }
    }
    if (minute.requests > 0)
        minute.lossPercent = 100.0 * (minute.requests - minute.replies) / minute.requests;
    if (minute.replies > 0) {
        double mean = sum / minute.replies;
        // Round trips of 10, 20 and 30 give 466.7 - 400 = 66.7, a jitter of 8. With equal values
        // rounding can fall slightly below zero, and the root of that would be NaN.
        double variance = std::max(0.0, sumOfSquares / minute.replies - mean * mean);
        minute.averageUs = std::llround(mean);
        minute.jitterUs = std::llround(std::sqrt(variance));
    }
    return minute;
}

LiveFigures HostWatch::Figures(int64_t nowUs) const
{
    LiveFigures figures;
    figures.address = lastAddress;
    figures.state = rules.State();
    figures.lastRttUs = lastRttUs;
    figures.missedInARow = missedInARow;
    Minute minute = MinuteUpTo(nowUs);
    figures.requests = minute.requests;
    figures.replies = minute.replies;
    figures.lossPercent = minute.lossPercent;
    figures.averageUs = minute.averageUs;
    figures.jitterUs = minute.jitterUs;
    return figures;
}

std::vector<SparkBucket> HostWatch::Sparkline(int64_t nowUs) const
{
    std::vector<SparkBucket> line;
    line.reserve(SPARK_BUCKETS);
    int64_t last = BucketIndex(nowUs, SPARK_BUCKET_US);
    for (int64_t index = last - SPARK_BUCKETS + 1; index <= last; ++index) {
        SparkBucket bucket;
        bucket.startUs = index * SPARK_BUCKET_US;
        const Spark& spark = sparks[static_cast<size_t>(((index % SPARK_BUCKETS) + SPARK_BUCKETS) % SPARK_BUCKETS)];
        if (spark.index == index) {
            bucket.sent = spark.sent;
            bucket.received = spark.received;
            bucket.maxUs = spark.maxUs;
            // Half the divisor is added to round to nearest: 11 over 3 becomes 12 / 3 = 4.
            if (spark.received > 0)
                bucket.averageUs = (spark.sumUs + spark.received / 2) / spark.received;
        }
        line.push_back(bucket);
    }
    return line;
}

}  // namespace watch
