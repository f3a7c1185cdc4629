// One watched host's live figures, fed a request at a time: the last round trip, loss,
// average and jitter over the last minute, a sparkline of the last ten minutes, and its
// state by the alert rules. Plain data in, plain data out; the caller keeps it on one thread.
#pragma once
#include "watch/AlertRules.h"
#include "watch/WatchTypes.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace watch {

// One request as the watch sees it.
struct WatchRequest {
    int64_t timeUs = 0;  // UTC, microseconds since 1970, when it was sent
    std::string address;
    Outcome outcome = Outcome::TIMEOUT;
    std::optional<int64_t> rttUs;  // when an answer came
};

struct LiveFigures {
    std::string address;  // of the last request
    HostState state = HostState::WAITING;
    std::optional<int64_t> lastRttUs;  // of the last request, when it had an echo reply
    int32_t missedInARow = 0;
    // Over the last minute:
    int32_t requests = 0;
    int32_t replies = 0;
    double lossPercent = 0;
    int64_t averageUs = 0;  // 0 while there is no reply
    int64_t jitterUs = 0;   // mean deviation, sqrt(mean of squares - square of mean), as ping's mdev
};

// Ten seconds of the sparkline. Round-trip figures cover the echo replies, 0 without one.
struct SparkBucket {
    int64_t startUs = 0;
    int32_t sent = 0;
    int32_t received = 0;
    int64_t averageUs = 0;
    int64_t maxUs = 0;
};

class HostWatch {
public:
    static constexpr int64_t MINUTE_US = 60'000'000;
    static constexpr int SPARK_BUCKETS = 60;
    static constexpr int64_t SPARK_BUCKET_US = 10'000'000;  // 60 of them: ten minutes

    explicit HostWatch(std::string name, AlertThresholds thresholds = {});

    const std::string& Host() const { return host; }
    HostState State() const { return rules.State(); }
    void SetThresholds(const AlertThresholds& thresholds) { rules.SetThresholds(thresholds); }

    // A request is done (in the order they were sent); the change of state it brings.
    std::optional<StateChange> Add(const WatchRequest& request);
    // The name did not resolve at `timeUs`.
    std::optional<StateChange> Unresolved(int64_t timeUs);

    // The figures as of `nowUs`: requests older than a minute have left them.
    LiveFigures Figures(int64_t nowUs) const;
    // SPARK_BUCKETS buckets on the clock's ten-second marks, oldest first, the last holding `nowUs`.
    std::vector<SparkBucket> Sparkline(int64_t nowUs) const;

private:
    struct Recent {
        int64_t timeUs = 0;
        bool reached = false;
        int64_t rttUs = 0;
    };
    struct Spark {
        int64_t index = -1;  // which ten seconds since 1970
        int32_t sent = 0;
        int32_t received = 0;
        int64_t sumUs = 0;
        int64_t maxUs = 0;
    };
    struct Minute {
        int32_t requests = 0;
        int32_t replies = 0;
        double lossPercent = 0;
        int64_t averageUs = 0;
        int64_t jitterUs = 0;
    };

    Minute MinuteUpTo(int64_t nowUs) const;
    std::optional<StateChange> Changed(int64_t timeUs, std::optional<StateTransition> transition) const;

    std::string host;
    AlertRules rules;
    std::deque<Recent> recent;  // the last minute, oldest first
    std::array<Spark, SPARK_BUCKETS> sparks{};
    std::string lastAddress;
    std::optional<int64_t> lastRttUs;
    int32_t missedInARow = 0;
};

}  // namespace watch
