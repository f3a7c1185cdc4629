// The named stop event and the wait on socket and stop together, without a network.
#include "engine/win32/Win32StopSignal.h"
#include "engine/win32/WinsockIo.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using win32::SocketWait;
using win32::Win32StopSignal;

uint64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(Win32StopSignal, NameCarriesTheProcessId)
{
    EXPECT_EQ(Win32StopSignal::EventName(), std::to_wstring(GetCurrentProcessId()) + L"_STOP");
}

TEST(Win32StopSignal, IsAManualResetEventReachedByName)
{
    // Before the signal exists no test finds it; afterwards it stays as set or reset.
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, Win32StopSignal::EventName().c_str()), nullptr);
    Win32StopSignal stop;
    ASSERT_NE(stop.Handle(), nullptr);
    EXPECT_FALSE(stop.IsStopRequested());
    stop.Set();
    stop.Set();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stop.IsStopRequested()) << "a test must not clear the signal";
    // Another handle to the same name sees the same event.
    HANDLE other = OpenEventW(EVENT_ALL_ACCESS, FALSE, Win32StopSignal::EventName().c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    stop.Reset();
    stop.Reset();
    EXPECT_FALSE(stop.IsStopRequested());
    EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(other);
}

TEST(Win32StopSignal, TestsLeaveNoHandleBehind)
{
    Win32StopSignal stop;
    DWORD before = 0, after = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
    for (int i = 0; i < 2000; ++i) {
        stop.IsStopRequested();
        if (i % 100 == 0) {
            stop.Set();
            stop.Reset();
        }
    }
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
    EXPECT_EQ(after, before);
}

TEST(WaitReadableOrStop, ASetStopReturnsAtOnce)
{
    Win32StopSignal stop;
    stop.Set();
    win32::IcmpSocket closed;
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, stop.Handle(), 5000, error), SocketWait::Stop);
    EXPECT_LT(MsSince(start), 100u);
    EXPECT_EQ(error, 0);
    stop.Reset();
}

TEST(WaitReadableOrStop, RunsOutItsTimeWithoutAStop)
{
    Win32StopSignal stop;
    stop.Reset();
    win32::IcmpSocket closed;
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, stop.Handle(), 200, error), SocketWait::Timeout);
    EXPECT_GE(MsSince(start), 190u);
}

TEST(WaitReadableOrStop, AStopFromAnotherThreadEndsTheWait)
{
    Win32StopSignal stop;
    stop.Reset();
    win32::IcmpSocket closed;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Set();
    });
    int error = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(win32::WaitReadableOrStop(closed, stop.Handle(), 10000, error), SocketWait::Stop);
    const uint64_t took = MsSince(start);
    setter.join();
    EXPECT_GE(took, 90u);
    EXPECT_LT(took, 2000u);
    stop.Reset();
}

TEST(TickCount, FollowsTheClockInMilliseconds)
{
    // The tick moves in steps of up to 16 ms on Windows (and under wine): compare with that slack.
    const auto start = std::chrono::steady_clock::now();
    const uint32_t first = win32::TickCount();
    Sleep(200);
    const int64_t ticks = static_cast<int64_t>(win32::TickCount() - first);
    const int64_t real = static_cast<int64_t>(MsSince(start));
    EXPECT_NEAR(ticks, real, 32);
}

}  // namespace
