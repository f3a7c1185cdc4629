#include "engine/posix/ReaderTurn.h"

#include <sys/eventfd.h>

bool ReaderTurn::Block(TurnWaiter& waiter)
{
    if (!waiter.blocked) {
        waiter.blocked = true;
        waiter.slot = blocked_.size();
        blocked_.push_back(&waiter);
    }
    if (reader_ == nullptr)
        reader_ = &waiter;
    return reader_ == &waiter;
}

void ReaderTurn::Unblock(TurnWaiter& waiter)
{
    eventfd_t value;
    eventfd_read(waiter.wake, &value);
    Forget(waiter);
}

void ReaderTurn::Leave(TurnWaiter& waiter)
{
    Forget(waiter);
    if (reader_ == &waiter)
        reader_ = nullptr;
    // Also when this waiter never read: it may have taken the wake that handed the turn to
    // it, and nobody else would pass the turn on.
    if (reader_ == nullptr && !blocked_.empty())
        eventfd_write(blocked_.front()->wake, 1);
}

void ReaderTurn::Notify(TurnWaiter& waiter)
{
    if (waiter.blocked)
        eventfd_write(waiter.wake, 1);
}

void ReaderTurn::Forget(TurnWaiter& waiter)
{
    if (!waiter.blocked)
        return;
    waiter.blocked = false;
    TurnWaiter* last = blocked_.back();
    blocked_[waiter.slot] = last;
    last->slot = waiter.slot;
    blocked_.pop_back();
}
