// Whoever waits reads. Threads that wait on shares of one descriptor (a held raw socket,
// the probe helper's pair) do not each block on it: one of them, the reader, blocks on the
// descriptor and on its own eventfd, the others only on their eventfd, which is written
// when the reader queues something for them. ReaderTurn keeps who reads and who is
// blocked, under the owner's lock, and hands the reading on when the reader leaves.
//
// The hand-over must never be lost. A waiter woken for it may find an answer of its own
// as well and leave without ever reading; it then passes the turn on itself. So whenever
// nobody reads while someone is blocked, one of the blocked has a wake pending, and a
// wait without a deadline cannot hang on a descriptor that nobody watches.
#pragma once
#include <cstddef>
#include <vector>

struct TurnWaiter {
    int wake = -1;  // eventfd (non-blocking)
    bool blocked = false;
    size_t slot = 0;  // its place in the turn's list of blocked waiters
};

class ReaderTurn {
public:
    // Before the waiter blocks: it is now blocked; true when it reads, that is, blocks on
    // the shared descriptor too.
    bool Block(TurnWaiter& waiter);
    // Back from the block, with the lock held again: its wake taken, no longer blocked.
    void Unblock(TurnWaiter& waiter);
    // The waiter's wait ends (or its share goes): the reading passes to a blocked waiter.
    void Leave(TurnWaiter& waiter);
    // Something was queued for the waiter: it wakes if it blocks.
    static void Notify(TurnWaiter& waiter);

    bool Reads(const TurnWaiter& waiter) const { return reader_ == &waiter; }

private:
    void Forget(TurnWaiter& waiter);

    TurnWaiter* reader_ = nullptr;
    std::vector<TurnWaiter*> blocked_;
};
