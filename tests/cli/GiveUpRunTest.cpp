// A run on its own thread: given up when the stop comes while it resolves, waited for
// otherwise; nothing it reports after being given up reaches the listener.
#include "cli/GiveUpRun.h"
#include "engine/StopSignal.h"
#include "tests/support/RunEventMaker.h"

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
    void Resolved(const ResolvedEvent&) override { events.push_back("resolved"); }
    void RunEnded(const RunEndEvent& e) override
    {
        events.push_back("end " + std::to_string(int(e.end)));
        endRun = e.runId;
    }
    std::vector<std::string> events;
    uint64_t endRun = 0;
};

// A run whose resolver blocks until `release` is set, then reports a finished run.
struct BlockingResolver {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::promise<void>> returned = std::make_shared<std::promise<void>>();
    RunFunction Run(bool resolveFirst)
    {
        auto released = release->get_future().share();
        auto done = returned;
        return [released, done, resolveFirst](RunAssembly& run, StopSignal&) {
            RunListener& listener = run.Listeners();
            if (resolveFirst)
                listener.Resolved(ResolvedOf({"198.18.0.2"}));
            released.wait();
            if (!resolveFirst)
                listener.Resolved(ResolvedOf({"198.18.0.2"}));
            RunEndEvent end = EndOf(RUN_FINISHED);
            end.runId = run.Identity().runId;
            listener.RunEnded(end);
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
    RunAssembly run{PingParameters{}};
    run.Listen(recorder);
    EXPECT_TRUE(RunOrGiveUp(run, stop, resolver.Run(false)));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"end 1"});
    EXPECT_EQ(recorder.endRun, run.Identity().runId) << "the end names the run given up";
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
    RunAssembly run{PingParameters{}};
    run.Listen(recorder);
    EXPECT_FALSE(RunOrGiveUp(run, stop, resolver.Run(true)));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"resolved", "end 0"}));
}

TEST(GiveUpRunTest, WithoutAStopTheRunIsWaitedFor)
{
    StopSignal stop;
    Recorder recorder;
    BlockingResolver resolver;
    resolver.release->set_value();
    RunAssembly run{PingParameters{}};
    run.Listen(recorder);
    EXPECT_FALSE(RunOrGiveUp(run, stop, resolver.Run(false)));
    EXPECT_EQ(recorder.endRun, run.Identity().runId);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"resolved", "end 0"}));
}

}  // namespace
