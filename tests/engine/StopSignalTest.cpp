/*
 * Checks the stop signal and WaitOrStop, the wait that returns 1 when its signal is set and 0 once
 * the time has run out. Many cases run on a FakeEngineIo, whose clock moves with the wait, so they
 * can name the exact tick at which it ends; the others use the system's clock or a second thread.
 * The process-wide signal is state that a set leaves behind, so a case that needs it clear resets
 * it first.
 */
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Each test case runs in a process of its own, so "before any set" is this process's start.
TEST(StopSignal, IsNotSetBeforeAnySetOrReset)
{
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal()));
}

TEST(StopSignal, StaysSetUntilResetAndBothAreIdempotent)
{
    // The first reset may find the signal clear already and the second surely does; neither may
    // fail or set it.
    ResetStopSignal(ProcessStopSignal());
    ResetStopSignal(ProcessStopSignal());
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal()));
    SetStopSignal(ProcessStopSignal());
    SetStopSignal(ProcessStopSignal());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsStopRequested(ProcessStopSignal())) << "testing must not clear the signal";
    ResetStopSignal(ProcessStopSignal());
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal())) << "one reset clears a signal set twice";
    SetStopSignal(ProcessStopSignal());
    EXPECT_TRUE(IsStopRequested(ProcessStopSignal()));
}

TEST(StopSignal, SignalsStayApart)
{
    ResetStopSignal(ProcessStopSignal());
    // A new StopSignal starts clear: b is tested below without ever having been reset.
    StopSignal a, b;
    SetStopSignal(a);
    EXPECT_TRUE(IsStopRequested(a));
    EXPECT_FALSE(IsStopRequested(b));
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal())) << "the process's signal is another one";
    FakeEngineIo io;
    EXPECT_EQ(WaitOrStop(100, io, a), 1);
    EXPECT_EQ(WaitOrStop(100, io, b), 0);
    ResetStopSignal(a);
    EXPECT_FALSE(IsStopRequested(a));
    EXPECT_EQ(&ProcessStopSignal(), &ProcessStopSignal()) << "one process-wide signal";
}

TEST(WaitOrStop, ReturnsZeroOnlyOnceMoreThanTheDurationHasPassed)
{
    ResetStopSignal(ProcessStopSignal());
    for (const uint32_t duration : {0u, 1u, 500u, 65500u}) {
        FakeEngineIo io;
        EXPECT_EQ(WaitOrStop(duration, io, ProcessStopSignal()), 0) << duration;
        // The time passed must exceed the duration, not just equal it, so the wait ends one tick
        // later: 0 ends at tick 1 and 500 at tick 501.
        EXPECT_EQ(io.Now(), uint64_t(duration) + 1) << duration;
        EXPECT_EQ(io.WaitCalls(), 1) << "one blocking wait, not polling passes";
    }
}

TEST(WaitOrStop, MeasuresAcrossTheTickCounterWrap)
{
    ResetStopSignal(ProcessStopSignal());
    // This start lies 256 ticks below the 32-bit wrap, so a wait of 501 ticks runs past zero. A
    // deadline compared as a plain number would already seem reached.
    FakeEngineIo io(0xffffff00u);
    EXPECT_EQ(WaitOrStop(500, io, ProcessStopSignal()), 0);
    EXPECT_EQ(io.Now(), 501u);
}

TEST(WaitOrStop, ReturnsOneAtOnceWhenTheSignalIsSet)
{
    SetStopSignal(ProcessStopSignal());
    FakeEngineIo io;
    EXPECT_EQ(WaitOrStop(500, io, ProcessStopSignal()), 1);
    // The signal is looked at before the time, so even a zero duration gives 1 and the clock stays
    // at 0.
    EXPECT_EQ(WaitOrStop(0, io, ProcessStopSignal()), 1);
    EXPECT_EQ(io.Now(), 0u);
    EXPECT_EQ(io.WaitCalls(), 0);
    EXPECT_TRUE(IsStopRequested(ProcessStopSignal())) << "a wait does not clear the signal";
}

TEST(WaitOrStop, ReturnsOneWhenTheSignalIsSetDuringTheWait)
{
    ResetStopSignal(ProcessStopSignal());
    FakeEngineIo io;
    io.StopAt(200);
    EXPECT_EQ(WaitOrStop(500, io, ProcessStopSignal()), 1);
    // The wait ends at the tick of the stop, 200, and not at 501 where the duration would have
    // ended it.
    EXPECT_EQ(io.Now(), 200u);
}

TEST(WaitOrStop, SystemClockWaitsLongerThanTheDuration)
{
    ResetStopSignal(ProcessStopSignal());
    EngineIo& io = SystemEngineIo();
    for (const uint32_t duration : {0u, 30u}) {
        const uint32_t start = io.TickCount();
        EXPECT_EQ(WaitOrStop(duration, SystemEngineIo(), ProcessStopSignal()), 0);
        // Unsigned subtraction gives the right span even if the tick counter wraps between the two
        // readings.
        EXPECT_GT(io.TickCount() - start, duration);
    }
}

TEST(WaitOrStop, StopFromAnotherThreadWakesALongWait)
{
    ResetStopSignal(ProcessStopSignal());
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetStopSignal(ProcessStopSignal());
    });
    const auto start = std::chrono::steady_clock::now();
    const int32_t outcome = WaitOrStop(10000, SystemEngineIo(), ProcessStopSignal());
    // Taken before the join, so that the time the other thread needs to finish is not counted as
    // waiting.
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(outcome, 1);
    // Contract bound, generous: the stop is noticed long before the duration runs out.
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

}  // namespace

namespace {

TEST(WaitOrStop, PacedFakeClockTakesRealTimeAndStillWakesOnAStop)
{
    ResetStopSignal(ProcessStopSignal());
    FakeEngineIo io;
    io.pace = 1.0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitOrStop(20, io, ProcessStopSignal()), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));

    // The signal is still clear here, since the first wait ran out without a stop, so no second
    // reset is needed.
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetStopSignal(ProcessStopSignal());
    });
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitOrStop(10000, io, ProcessStopSignal()), 1);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(2000));
}

}  // namespace
