// What the platform offers for threads. The Qt host and the Win32 host implement these.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

// Queues a call to the interface thread's message loop. Callable from any thread; never
// waits. Qt: a queued call on the application object. Win32: PostMessage to a hidden window.
class InterfaceThread {
public:
    virtual ~InterfaceThread() = default;
    virtual void Post(std::function<void()> call) = 0;
};

// Starts `body` on a thread of its own, detached: nobody joins it, and it must own or share
// everything it touches. False when no thread could be had. The default uses std::thread.
class ThreadStarter {
public:
    virtual ~ThreadStarter() = default;
    virtual bool StartThread(std::function<void()> body);
};

// Blocks the calling thread; no window messages are served meanwhile.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(uint32_t ms);
};
