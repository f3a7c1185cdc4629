// The gate between a worker and the interface thread: calls run there and are waited
// for; once shut, queued and later calls are dropped and their callers go on.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/CrossThreadGate.h"
#include "tests/runcontrol/ManualInterface.h"

namespace {

TEST(CrossThreadGate, ACallFromAnotherThreadRunsOnTheInterfaceThreadAndIsWaitedFor)
{
    ManualInterface ui;
    auto gate = CrossThreadGate::Create(ui);
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    bool ran = false;
    std::thread worker([&] {
        ran = gate->Call([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());  // waits until the interface thread has run it
    ASSERT_TRUE(ui.PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(CrossThreadGate, ShuttingFreesAWaitingCallerWithoutRunningItsCall)
{
    ManualInterface ui;
    auto gate = CrossThreadGate::Create(ui);
    std::atomic<bool> queued{false};
    std::atomic<int> results{-1};
    bool ran = false;
    std::thread worker([&] {
        queued = true;
        results = gate->Call([&] { ran = true; }) ? 1 : 0;
    });
    while (!queued.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate->Close();
    worker.join();
    ui.Pump();  // the wake-up that was posted finds nothing to run
    EXPECT_EQ(results.load(), 0);
    EXPECT_FALSE(ran);
    // Later calls and posts are refused at once, on any thread, and post nothing.
    bool later = false;
    std::thread again([&] { later = gate->Call([] {}) || gate->Post([] {}); });
    again.join();
    EXPECT_FALSE(later);
    EXPECT_FALSE(gate->Call([] {}));
}

TEST(CrossThreadGate, ACallAlreadyRunningWhenTheGateShutsRunsToItsEnd)
{
    ManualInterface ui;
    auto gate = CrossThreadGate::Create(ui);
    std::atomic<bool> returned{false};
    bool result = false;
    bool finishedCall = false;
    std::thread worker([&] {
        // A message box: the interface thread shuts the gate while the call is on its stack.
        result = gate->Call([&] {
            gate->Close();
            finishedCall = true;
        });
        returned = true;
    });
    ASSERT_TRUE(ui.PumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(finishedCall);
    EXPECT_TRUE(result);
}

TEST(CrossThreadGate, PostsRunInOrderAndOutliveNoShut)
{
    ManualInterface ui;
    auto gate = CrossThreadGate::Create(ui);
    std::vector<int> order;
    std::thread worker([&] {
        gate->Post([&] { order.push_back(1); });
        gate->Post([&] { order.push_back(2); });
    });
    worker.join();
    ui.Pump();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    std::thread late([&] { gate->Post([&] { order.push_back(3); }); });
    late.join();
    gate->Close();
    ui.Pump();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
