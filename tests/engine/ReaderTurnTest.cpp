// "Whoever waits reads" must never lose the reading: a waiter handed the turn may find its
// own answer as well and leave without reading, and then it has to pass the turn on, or a
// waiter blocked only on its eventfd waits for ever (three hosts at once on the probe's
// pair hung that way). Checked on the turn alone, step by step; and ProbeClient with many
// threads over a stand-in probe that answers every request at once gives each its own.
#include "engine/StopSignal.h"
#include "engine/posix/ProbeClient.h"
#include "engine/posix/ProbeProtocol.h"
#include "engine/posix/ReaderTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Waiters {
    explicit Waiters(size_t count) : all(count)
    {
        for (TurnWaiter& w : all)
            w.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~Waiters()
    {
        for (TurnWaiter& w : all)
            close(w.wake);
    }
    Waiters(const Waiters&) = delete;
    Waiters& operator=(const Waiters&) = delete;

    static bool WakePending(const TurnWaiter& w)
    {
        pollfd p{w.wake, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }

    std::vector<TurnWaiter> all;
};

TEST(ReaderTurn, AWaiterHandedTheTurnThatLeavesWithItsOwnAnswerPassesItOn)
{
    Waiters w(3);
    TurnWaiter& a = w.all[0];
    TurnWaiter& b = w.all[1];
    TurnWaiter& c = w.all[2];
    ReaderTurn turn;
    EXPECT_TRUE(turn.Block(a));
    EXPECT_FALSE(turn.Block(c));
    EXPECT_FALSE(turn.Block(b));
    ReaderTurn::Notify(b);  // the reader queued an answer for b; b is woken
    turn.Unblock(a);        // and a has its own: it leaves, handing the turn to b
    turn.Leave(a);
    turn.Unblock(b);  // b takes its wake (both) and leaves with its answer
    turn.Leave(b);
    EXPECT_TRUE(Waiters::WakePending(c)) << "nobody reads and c sleeps on its eventfd alone";
    turn.Unblock(c);
    EXPECT_TRUE(turn.Block(c)) << "woken, c takes the reading";
}

// Waiters as threads would move: block, wake when their eventfd is written (or, for the
// reader, when the shared descriptor has data; or at a deadline), take the lock, then
// leave or block again. After every step: never is someone blocked while nobody reads,
// nobody is on their way back, and no blocked waiter has a wake pending.
TEST(ReaderTurn, RandomWaitsNeverLeaveTheBlockedWithoutAReader)
{
    enum State { IDLE, BLOCKED, WOKEN };
    for (const unsigned seed : {1u, 2u, 3u, 17u, 99u, 12345u}) {
        Waiters w(5);
        std::vector<State> state(w.all.size(), IDLE);
        std::vector<bool> reads(w.all.size(), false);
        ReaderTurn turn;
        std::mt19937 random(seed);
        for (int step = 0; step < 20000; ++step) {
            const size_t i = random() % w.all.size();
            TurnWaiter& waiter = w.all[i];
            switch (random() % 4) {
            case 0:  // starts (or goes on) waiting
                if (state[i] == IDLE) {
                    reads[i] = turn.Block(waiter);
                    state[i] = BLOCKED;
                }
                break;
            case 1:  // the reader queues an answer for i
                ReaderTurn::Notify(waiter);
                break;
            case 2:  // its ppoll returns: its wake, the descriptor (the reader), or a deadline
                if (state[i] == BLOCKED && (Waiters::WakePending(waiter) || reads[i] || random() % 8 == 0))
                    state[i] = WOKEN;
                break;
            case 3:  // back under the lock: leaves with what it waited for, or blocks again
                if (state[i] == WOKEN) {
                    turn.Unblock(waiter);
                    if (random() % 2 == 0) {
                        turn.Leave(waiter);
                        state[i] = IDLE;
                    } else {
                        reads[i] = turn.Block(waiter);
                        state[i] = BLOCKED;
                    }
                }
                break;
            }
            for (size_t k = 0; k < w.all.size(); ++k)
                reads[k] = turn.Reads(w.all[k]);
            bool anyBlocked = false;
            bool someoneMoves = false;
            for (size_t k = 0; k < w.all.size(); ++k) {
                anyBlocked = anyBlocked || state[k] == BLOCKED;
                someoneMoves = someoneMoves || state[k] == WOKEN || (state[k] == BLOCKED && reads[k]) ||
                               (state[k] == BLOCKED && Waiters::WakePending(w.all[k]));
            }
            ASSERT_FALSE(anyBlocked && !someoneMoves) << "seed " << seed << ", step " << step;
        }
    }
}

// The probe's side for the tests below: every request is sent at once and answered at
// once with its own bytes, as loopback would; a request whose fifth byte is 0xee the
// kernel refuses as too long (EMSGSIZE), word on it coming after a stale word on the
// request before, which the client must not take for this one.
void StandInProbe(int channel)
{
    std::vector<uint8_t> record(PROBE_LARGEST_RECORD);
    for (;;) {
        const ssize_t n = recv(channel, record.data(), record.size(), 0);
        if (n <= 0)
            return;
        uint32_t type = 0;
        std::memcpy(&type, record.data(), sizeof type);
        if (type != PROBE_SEND || size_t(n) < sizeof(ProbeSend))
            continue;
        ProbeSend request;
        std::memcpy(&request, record.data(), sizeof request);
        if (request.messageLength > 4 && record[sizeof request + 4] == 0xee) {
            ProbeSent stale;
            stale.share = request.share;
            stale.error = EHOSTUNREACH;
            stale.sequence = request.sequence - 1;
            send(channel, &stale, sizeof stale, MSG_NOSIGNAL);
            ProbeSent refused;
            refused.share = request.share;
            refused.error = EMSGSIZE;
            refused.sequence = request.sequence;
            send(channel, &refused, sizeof refused, MSG_NOSIGNAL);
            continue;
        }
        ProbeAnswer answer;
        answer.share = request.share;
        answer.family = 4;
        answer.messageLength = request.messageLength;
        std::memcpy(answer.source, request.destination, 4);
        std::vector<uint8_t> reply(sizeof answer + request.messageLength);
        std::memcpy(reply.data(), &answer, sizeof answer);
        std::memcpy(reply.data() + sizeof answer, record.data() + sizeof request, request.messageLength);
        send(channel, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
}

uint64_t NowNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

TEST(ReaderTurn, ManyRunsOnTheProbesPairEachGetEveryWordAndAnswer)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::thread probe(StandInProbe, pair[1]);
    {
        ProbeClient client(pair[0], -1, 0, EAFNOSUPPORT);
        constexpr int RUNS = 8;
        constexpr int REQUESTS = 400;
        std::atomic<int> failures{0};
        std::vector<std::thread> runs;
        for (int r = 0; r < RUNS; ++r) {
            runs.emplace_back([&client, &failures, r] {
                int error = 0;
                const int handle = client.Open(FAMILY_IPV4, error);
                if (handle < 0) {
                    ++failures;
                    return;
                }
                StopSignal stop;
                NetAddress to;
                to.bytes[0] = 127;
                to.bytes[3] = 1;
                // Its own bytes: an answer credited to another run shows.
                const uint8_t message[16] = {8, 0, 0, 0, uint8_t(r), uint8_t(r), uint8_t(r)};
                for (int i = 0; i < REQUESTS; ++i) {
                    if (client.Send(handle, message, sizeof message, to, error) != SEND_OK) {
                        ++failures;
                        break;
                    }
                    // A lost hand-over shows as a wait that runs out although its answer came.
                    if (client.Wait(handle, stop, NowNanos() + 5000000000u, error) != WAIT_READABLE) {
                        ++failures;
                        break;
                    }
                    uint8_t buffer[64];
                    sockaddr_storage from{};
                    int hopLimit = 0;
                    uint64_t sentUs = 0;
                    uint64_t receivedUs = 0;
                    bool sendFailed = false;
                    if (client.Receive(handle, buffer, sizeof buffer, from, hopLimit, sentUs, receivedUs, sendFailed,
                                       error) != long(sizeof message) ||
                        std::memcmp(buffer, message, sizeof message) != 0) {
                        ++failures;
                        break;
                    }
                }
                client.Close(handle);
            });
        }
        for (std::thread& run : runs)
            run.join();
        EXPECT_EQ(failures.load(), 0);
    }
    // The client closed its end: the stand-in sees the end and returns.
    probe.join();
    close(pair[1]);
}

TEST(ReaderTurn, AFailedSendIsWhatTheRunsWaitFindsAndAStaleWordIsNot)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    std::thread probe(StandInProbe, pair[1]);
    {
        ProbeClient client(pair[0], -1, 0, EAFNOSUPPORT);
        int error = 0;
        const int handle = client.Open(FAMILY_IPV4, error);
        ASSERT_GE(handle, 0);
        StopSignal stop;
        NetAddress to;
        to.bytes[0] = 127;
        to.bytes[3] = 1;
        uint8_t buffer[64];
        sockaddr_storage from{};
        int hopLimit = 0;
        uint64_t sentUs = 0;
        uint64_t receivedUs = 0;
        bool sendFailed = false;
        const uint8_t refused[16] = {8, 0, 0, 0, 0xee};
        const uint8_t plain[16] = {8, 0, 0, 0, 1};
        for (int round = 0; round < 3; ++round) {
            // The send itself returns at once; the probe's refusal is what the wait finds.
            ASSERT_EQ(client.Send(handle, refused, sizeof refused, to, error), SEND_OK);
            ASSERT_EQ(client.Wait(handle, stop, NowNanos() + 5000000000u, error), WAIT_READABLE);
            EXPECT_EQ(client.Receive(handle, buffer, sizeof buffer, from, hopLimit, sentUs, receivedUs, sendFailed,
                                     error),
                      -1);
            EXPECT_TRUE(sendFailed);
            EXPECT_EQ(error, EMSGSIZE) << std::strerror(error) << ": the stale word on the request before was taken";
            // Once taken it is gone, and the next request gets its own answer.
            EXPECT_EQ(client.Receive(handle, buffer, sizeof buffer, from, hopLimit, sentUs, receivedUs, sendFailed,
                                     error),
                      -1);
            EXPECT_FALSE(sendFailed);
            EXPECT_EQ(error, EAGAIN);
            ASSERT_EQ(client.Send(handle, plain, sizeof plain, to, error), SEND_OK);
            ASSERT_EQ(client.Wait(handle, stop, NowNanos() + 5000000000u, error), WAIT_READABLE);
            EXPECT_EQ(client.Receive(handle, buffer, sizeof buffer, from, hopLimit, sentUs, receivedUs, sendFailed,
                                     error),
                      long(sizeof plain));
            EXPECT_FALSE(sendFailed);
        }
        client.Close(handle);
    }
    probe.join();
    close(pair[1]);
}

}  // namespace
