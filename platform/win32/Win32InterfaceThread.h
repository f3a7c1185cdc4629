// Calls queued to the interface thread through a hidden message-only window: Post adds
// the call and posts one message, and the thread's message loop (the dialog's, or a
// message box's) runs what is queued; PostAfter sets a timer of that window, killed when
// it first runs out. Made on the interface thread.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/InterfaceThread.h"

struct HWND__;

namespace win32 {

class Win32InterfaceThread final : public InterfaceThread {
public:
    Win32InterfaceThread();
    // Drops what is still queued.
    ~Win32InterfaceThread() override;
    Win32InterfaceThread(const Win32InterfaceThread&) = delete;
    Win32InterfaceThread& operator=(const Win32InterfaceThread&) = delete;

    void Post(std::function<void()> call) override;
    void PostAfter(uint32_t ms, std::function<void()> call) override;

private:
    static intptr_t __stdcall WindowProc(HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);
    void RunQueued();
    void RunTimer(uintptr_t timer);

    HWND__* window = nullptr;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool wakePosted = false;  // a wake message is on its way
    // Interface thread only: the calls of the timers that have not yet run out.
    std::map<uintptr_t, std::function<void()>> timers;
    uintptr_t lastTimer = 0;
};

}  // namespace win32
