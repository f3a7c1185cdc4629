// The system's one wait over many sockets, on descriptors of its own (pipes stand for
// plain sockets): which are readable, the stop winning, the wake, the deadline, a bad one.
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// Owns n pipes and closes both ends of each. The read ends are kept as SocketHandle so that the
// list can go to WaitAny as it is. Copying is deleted because two owners would close the same
// descriptors twice.
struct Pipes {
    explicit Pipes(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            read.push_back(ends[0]);
            write.push_back(ends[1]);
        }
    }
    ~Pipes()
    {
        for (size_t i = 0; i < read.size(); ++i) {
            close(int(read[i]));
            close(write[i]);
        }
    }
    Pipes(const Pipes&) = delete;
    Pipes& operator=(const Pipes&) = delete;

    // Makes read end i readable. Nothing here reads the byte back, so that end stays readable
    // until the pipes are closed.
    void Fill(size_t i) { ASSERT_EQ(::write(write[i], "x", 1), 1); }

    std::vector<SocketHandle> read;
    std::vector<int> write;
};

TEST(WaitAny, ReportsEveryReadableSocketByPositionSkippingInvalidOnes)
{
    EngineIo& io = SystemEngineIo();
    Pipes pipes(4);
    std::vector<SocketHandle> sockets = pipes.read;
    // The invalid handle takes position 1 and moves the later pipes up by one: pipes 0, 1, 2 and 3
    // now stand at 0, 2, 3 and 4. It is skipped but still counts as a position.
    sockets.insert(sockets.begin() + 1, INVALID_SOCKET_HANDLE);
    pipes.Fill(2);  // position 3
    pipes.Fill(0);  // position 0
    StopSignal stop;
    // The stale 99 shows that WaitAny replaces the list rather than appending to it.
    std::vector<size_t> readable = {99};
    int error = 0;
    EXPECT_EQ(io.WaitAny(sockets, stop, nullptr, io.TickCount() + 1000, readable, error), WAIT_READABLE);
    EXPECT_EQ(readable, (std::vector<size_t>{0, 3}));
}

TEST(WaitAny, StopWinsOverReadableAndTheWakeEndsTheWait)
{
    EngineIo& io = SystemEngineIo();
    Pipes pipes(2);
    pipes.Fill(1);
    std::vector<size_t> readable;
    int error = 0;
    {
        StopSignal stop;
        SetStopSignal(stop);
        EXPECT_EQ(io.WaitAny(pipes.read, stop, nullptr, io.TickCount() + 1000, readable, error), WAIT_STOP);
        EXPECT_TRUE(readable.empty());
    }
    StopSignal stop;
    StopSignal wake;
    SetStopSignal(wake);
    // Only the pipe that was never filled, so nothing but the wake or the deadline can end this
    // wait. Both give WAIT_TIMEOUT, which is why the elapsed time is checked as well.
    const std::vector<SocketHandle> quiet = {pipes.read[0]};
    const uint32_t start = io.TickCount();
    EXPECT_EQ(io.WaitAny(quiet, stop, &wake, start + 5000, readable, error), WAIT_TIMEOUT);
    EXPECT_LT(io.TickCount() - start, 5000u) << "the wake, not the deadline, ended it";
}

TEST(WaitAny, TimesOutAtTheDeadlineTickAndAtOnceForOneReached)
{
    EngineIo& io = SystemEngineIo();
    Pipes pipes(2);
    StopSignal stop;
    std::vector<size_t> readable;
    int error = 0;
    const uint32_t start = io.TickCount();
    EXPECT_EQ(io.WaitAny(pipes.read, stop, nullptr, start + 30, readable, error), WAIT_TIMEOUT);
    EXPECT_GE(io.TickCount() - start, 30u);
    // A tick already reached still reports what is readable, without waiting.
    pipes.Fill(1);
    EXPECT_EQ(io.WaitAny(pipes.read, stop, nullptr, io.TickCount(), readable, error), WAIT_READABLE);
    EXPECT_EQ(readable, (std::vector<size_t>{1}));
}

TEST(WaitAny, ClosedDescriptorFailsWithEbadf)
{
    EngineIo& io = SystemEngineIo();
    StopSignal stop;  // first: its descriptor must not take the closed one's number
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    close(ends[1]);
    std::vector<size_t> readable;
    int error = 0;
    // A closed descriptor fails the whole wait, unlike INVALID_SOCKET_HANDLE, which is passed
    // over.
    EXPECT_EQ(io.WaitAny({SocketHandle(ends[0])}, stop, nullptr, io.TickCount() + 1000, readable, error), WAIT_FAILED);
    EXPECT_EQ(error, EBADF);
}

}  // namespace
