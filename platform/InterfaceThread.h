// What the platform offers for threads. The Qt host and the Win32 host implement these.
#pragma once
#include <cstdint>
#include <functional>
#include <thread>

// Queues a call to the interface thread's message loop. Callable from any thread; never
// waits. Qt: a queued call on the application object. Win32: PostMessage to a message-only window.
class InterfaceThread {
public:
    virtual ~InterfaceThread() = default;
    virtual void Post(std::function<void()> call) = 0;
    // Interface thread only: runs `call` there once `ms` milliseconds have passed, once.
    // Nothing stays armed after it: a window that waits for nothing never wakes for it.
    // Qt: a single-shot timer. Win32: a timer of the message-only window.
    virtual void PostAfter(uint32_t ms, std::function<void()> call) = 0;
};

// Starts `body` on a thread of its own. Nobody waits for it: it must own or share
// everything it touches. False when no thread could be had. The default uses std::thread
// and, before it starts the next one, joins the previous thread, whose body the caller
// knows to have ended, so that no finished thread lingers beside a new one; the last one
// is left to itself when the starter goes (it may still be blocked).
class ThreadStarter {
public:
    ThreadStarter() = default;
    ThreadStarter(const ThreadStarter&) = delete;
    ThreadStarter& operator=(const ThreadStarter&) = delete;
    virtual ~ThreadStarter();
    virtual bool StartThread(std::function<void()> body);

private:
    std::thread last;
};

// Blocks the calling thread; no window messages are served meanwhile.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(uint32_t ms);
};
