// The only way a worker thread reaches the interface thread. A call is queued, the
// interface thread is woken through InterfaceThread::Post and runs it, and the caller
// waits until it has run. Once the gate is closed (the window is going), every queued and
// every later call is dropped at once: a worker that wakes after the window has gone
// touches nothing of it. Shared by the dialog and its workers (std::shared_ptr), so the
// gate itself lives as long as its last user.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class InterfaceThread;

class CrossThreadGate : public std::enable_shared_from_this<CrossThreadGate> {
public:
    // Made on the interface thread; `ui` must outlive the gate's open time.
    static std::shared_ptr<CrossThreadGate> Create(InterfaceThread& ui);

    // Runs `call` on the interface thread and returns when it has run (at once when the
    // caller is the interface thread). False, with `call` not run, once the gate is closed.
    bool Call(const std::function<void()>& call);
    // Queues `call` without waiting. False once the gate is closed.
    bool Post(std::function<void()> call);
    // Interface thread only. Drops what is queued and frees every waiting caller; a call
    // that is running already (a message box) runs to its end.
    void Close();
    bool IsOpen();
    bool OnInterfaceThread() const { return std::this_thread::get_id() == owner; }

private:
    struct Pending {
        std::function<void()> call;
        bool done = false;
    };
    explicit CrossThreadGate(InterfaceThread& ui);
    bool Queue(const std::shared_ptr<Pending>& pending);
    void RunQueued();

    InterfaceThread& ui;
    const std::thread::id owner;
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Pending>> queue;
    bool open = true;
};
