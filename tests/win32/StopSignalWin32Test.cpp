// The named stop event and the wait on socket and stop together, without a network.
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "engine/win32/WinsockIo.h"

#include <gtest/gtest.h>

#include <windows.h>
#undef WAIT_TIMEOUT
#undef WAIT_FAILED

#include <chrono>
#include <string>
#include <thread>

namespace {

using win32::SocketWait;

// Handle() yields the event as an integer, with -1 for none; this casts it back for the Win32
// wait. The result is borrowed: no test closes it.
HANDLE EventOf(StopSignal& stop)
{
    return reinterpret_cast<HANDLE>(stop.Handle());
}

// Whole milliseconds, rounded down: 99.9 ms counts as 99.
uint64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(Win32StopSignal, NameCarriesTheProcessId)
{
    EXPECT_EQ(win32::StopEventName(), std::to_wstring(GetCurrentProcessId()) + L"_STOP");
}

// Has to run before anything else in the process calls ProcessStopSignal(), as the next two tests
// do: the first check needs the name still free.
TEST(Win32StopSignal, TheProcessSignalIsTheNamedManualResetEvent)
{
    // Before the process's signal exists, no event has its name.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, win32::StopEventName().c_str()), nullptr);
    StopSignal& stop = ProcessStopSignal();
    ASSERT_NE(stop.Handle(), -1);
    EXPECT_EQ(&ProcessStopSignal(), &stop);
    EXPECT_FALSE(IsStopRequested(stop));
    SetStopSignal(stop);
    SetStopSignal(stop);
    // An auto-reset event would be cleared by the first successful wait, and the second pass would
    // fail.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsStopRequested(stop)) << "a test must not clear the signal";
    // A handle opened by the name sees the same event.
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, win32::StopEventName().c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    ResetStopSignal(stop);
    ResetStopSignal(stop);
    EXPECT_FALSE(IsStopRequested(stop));
    // With WAIT_TIMEOUT undefined above, "not set" is checked as any result but WAIT_OBJECT_0.
    EXPECT_NE(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    CloseHandle(other);
}

TEST(Win32StopSignal, FurtherSignalsAreSeparate)
{
    // If these shared one named event, setting a would show in b as well.
    StopSignal a, b;
    SetStopSignal(a);
    EXPECT_TRUE(IsStopRequested(a));
    EXPECT_FALSE(IsStopRequested(b));
    EXPECT_FALSE(IsStopRequested(ProcessStopSignal()));
}

TEST(Win32StopSignal, TestsLeaveNoHandleBehind)
{
    // Fetched before the first count, so an event created on first use is not taken for a leak.
    StopSignal& stop = ProcessStopSignal();
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 2000; ++i) {
        IsStopRequested(stop);
        // True for i = 0, 100, ... 1900: 20 set and reset pairs among the 2000 checks.
        if (i % 100 == 0) {
            SetStopSignal(stop);
            ResetStopSignal(stop);
        }
    }
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

TEST(WaitOrStop, BlocksUntilTheTickPassesTheDuration)
{
    StopSignal stop;
    EngineIo& io = SystemEngineIo();
    const uint32_t start = io.TickCount();
    EXPECT_EQ(WaitOrStop(300, io, stop), 0);
    // Unsigned subtraction survives a tick wrap: from 0xFFFFFFF0 to 0x00000130 is 0x140, or 320
    // ms.
    EXPECT_GT(io.TickCount() - start, 300u);
    SetStopSignal(stop);
    const uint32_t stopStart = io.TickCount();
    EXPECT_EQ(WaitOrStop(5000, io, stop), 1);
    EXPECT_LT(io.TickCount() - stopStart, 50u);
}

TEST(WaitReadableOrStop, ASetStopReturnsAtOnce)
{
    StopSignal stop;
    SetStopSignal(stop);
    // Never opened, so only the event or the timeout can end the wait.
    win32::IcmpSocket closed;
    // Starts at -1 so that the final 0 must have been written by the call.
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, EventOf(stop), 5000, error), SocketWait::Stop);
    EXPECT_LT(MsSince(start), 100u);
    EXPECT_EQ(error, 0);
}

TEST(WaitReadableOrStop, RunsOutItsTimeWithoutAStop)
{
    StopSignal stop;
    win32::IcmpSocket closed;
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, EventOf(stop), 200, error), SocketWait::Timeout);
    EXPECT_GE(MsSince(start), 190u);
}

TEST(WaitReadableOrStop, AStopFromAnotherThreadEndsTheWait)
{
    StopSignal stop;
    win32::IcmpSocket closed;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        SetStopSignal(stop);
    });
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, EventOf(stop), 10000, error), SocketWait::Stop);
    // Read before join(), so the thread's exit is not timed.
    const uint64_t took = MsSince(start);
    setter.join();
    // Below the thread's 100 ms because its sleep may begin before start is taken.
    EXPECT_GE(took, 90u);
    EXPECT_LT(took, 2000u);
}

TEST(TickCount, FollowsTheClockInMilliseconds)
{
    // The tick moves in steps of up to 16 ms on Windows (and under wine): compare with that slack.
    const auto start = std::chrono::steady_clock::now();
    const uint32_t first = win32::TickCount();
    Sleep(200);
    // Subtracted as uint32_t and only then widened, which keeps the difference right across a
    // wrap.
    const int64_t ticks = static_cast<int64_t>(win32::TickCount() - first);
    const int64_t real = static_cast<int64_t>(MsSince(start));
    // Two steps of 16 ms, one for each tick reading.
    EXPECT_NEAR(ticks, real, 32);
}

}  // namespace
