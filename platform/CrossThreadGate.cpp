/*
 * Carries calls to the interface thread through a queue guarded by one mutex. Call and Post both
 * use Queue, whose wake-up makes RunQueued drain the entries, while Call waits until its own is
 * done or dropped. Close empties the queue and releases the callers of dropped entries.
 */
#include "platform/CrossThreadGate.h"

#include "platform/InterfaceThread.h"

std::shared_ptr<CrossThreadGate> CrossThreadGate::Create(InterfaceThread& ui)
{
    return std::shared_ptr<CrossThreadGate>(new CrossThreadGate(ui));
}

CrossThreadGate::CrossThreadGate(InterfaceThread& ui_) : ui(ui_), owner(std::this_thread::get_id()) {}

bool CrossThreadGate::Queue(const std::shared_ptr<Pending>& pending)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!open)
        return false;
    queue.push_back(pending);
    // Posted under the lock: once Close has run, nobody posts to the interface any more.
    std::weak_ptr<CrossThreadGate> weak = weak_from_this();
    // The wake-up holds only a weak pointer, so one that runs after the gate is gone does nothing.
    ui.Post([weak] {
        if (auto gate = weak.lock())
            gate->RunQueued();
    });
    return true;
}

bool CrossThreadGate::Call(const std::function<void()>& call)
{
    // Waiting here for a queued call would block the very thread that has to run it.
    if (OnInterfaceThread()) {
        if (!IsOpen())
            return false;
        call();
        return true;
    }
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    if (!Queue(pending))
        return false;
    std::unique_lock<std::mutex> lock(mutex);
    // Close clears the call of a queued entry but not of a running one, so a running call's caller
    // still waits for it to finish.
    finished.wait(lock, [&] { return pending->done || (!open && !pending->call); });
    return pending->done;
}

bool CrossThreadGate::Post(std::function<void()> call)
{
    auto pending = std::make_shared<Pending>();
    pending->call = std::move(call);
    return Queue(pending);
}

void CrossThreadGate::RunQueued()
{
    for (;;) {
        std::shared_ptr<Pending> next;
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!open || queue.empty())
                return;
            next = queue.front();
            queue.pop_front();
            call = next->call;  // kept in `next` too: a running call is not dropped by Close
        }
        // Run without the lock, so that the call may itself use the gate, even close it.
        call();
        {
            std::lock_guard<std::mutex> lock(mutex);
            next->done = true;
        }
        finished.notify_all();
    }
}

void CrossThreadGate::Close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = false;
        for (const auto& pending : queue)
            pending->call = nullptr;
        queue.clear();
    }
    finished.notify_all();
}

bool CrossThreadGate::IsOpen()
{
    std::lock_guard<std::mutex> lock(mutex);
    return open;
}
