// A run on its own thread: given up when the stop comes while it resolves, waited for
// otherwise; nothing it reports after being given up reaches the listener.
#include "cli/GiveUpRun.h"
#include "engine/StopSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

// Records the events' names; used from the run's thread and the test's, one at a time.
class Recorder final : public RunListener {
public:
    void Resolved(const std::vector<std::string>&) override { events.push_back("resolved"); }
    void RunEnded(RunEnd end) override { events.push_back("end " + std::to_string(int(end))); }
    std::vector<std::string> events;
};

// A run whose resolver blocks until `release` is set, then reports a finished run.
struct BlockingResolver {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> returned = std::make_shared<std::promise<void>>();
    RunFunction Run(bool resolveFirst)
    {
        auto released = release->get_future().share();
        auto done = returned;
        return [released, done, resolveFirst](const PingParameters&, RunListener& listener) {
            if (resolveFirst)
                listener.Resolved({"198.18.0.2"});
            released.wait();
            if (!resolveFirst)
                listener.Resolved({"198.18.0.2"});
            listener.RunEnded(RUN_FINISHED);
            done->set_value();
        };
    }
};

TEST(GiveUpRunTest, StopWhileResolvingGivesTheRunUp)
{
    StopSignal stop;
    Recorder recorder;
    BlockingResolver resolver;
    auto stopper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetStopSignal(stop);
    });
    EXPECT_TRUE(RunOrGiveUp({}, recorder, stop, resolver.Run(false)));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"end 1"});
    // The resolver comes back later: what the run says then is dropped.
    resolver.release->set_value();
    resolver.returned->get_future().wait();
    EXPECT_EQ(recorder.events, std::vector<std::string>{"end 1"});
}

TEST(GiveUpRunTest, StopAfterResolvingWaitsForTheRunsOwnEnd)
{
    StopSignal stop;
    Recorder recorder;
    BlockingResolver resolver;
    auto stopper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetStopSignal(stop);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        resolver.release->set_value();
    });
    EXPECT_FALSE(RunOrGiveUp({}, recorder, stop, resolver.Run(true)));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"resolved", "end 0"}));
}

TEST(GiveUpRunTest, WithoutAStopTheRunIsWaitedFor)
{
    StopSignal stop;
    Recorder recorder;
    BlockingResolver resolver;
    resolver.release->set_value();
    EXPECT_FALSE(RunOrGiveUp({}, recorder, stop, resolver.Run(false)));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"resolved", "end 0"}));
}

}  // namespace
