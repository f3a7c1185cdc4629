/*
 * Carries calls over to the thread that made a hidden window. Post fills a queue under the mutex,
 * and a posted message brings WindowProc to RunQueued, which empties it. PostAfter keeps its calls
 * in a map by timer number, outside the mutex, and WM_TIMER leads RunTimer to the right one. Both
 * ways need that thread to run a message loop, since the window's messages are delivered there.
 */
#include "platform/win32/Win32InterfaceThread.h"

#include <windows.h>

namespace win32 {

namespace {

constexpr UINT WM_NELVAR_RUN_QUEUED = WM_APP + 0x101;
constexpr const wchar_t* WINDOW_CLASS = L"NelvarInterfaceThread";

}  // namespace

Win32InterfaceThread::Win32InterfaceThread()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(WindowProc);
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WINDOW_CLASS;
    // A second registration (a second dialog in one process) fails harmlessly.
    RegisterClassExW(&windowClass);
    window = CreateWindowExW(0, WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32InterfaceThread::~Win32InterfaceThread()
{
    HWND gone = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Cleared under the lock, so that a Post that takes the lock next drops its call instead
        // of queuing it for a window that is going.
        gone = window;
        window = nullptr;
        queue.clear();
    }
    // The window's timers go with it.
    timers.clear();
    if (gone)
        DestroyWindow(gone);
}

void Win32InterfaceThread::Post(std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!window)
        return;
    queue.push_back(std::move(call));
    // If the message can't be posted, the flag stays false and the next Post tries again.
    if (!wakePosted)
        wakePosted = PostMessageW(window, WM_NELVAR_RUN_QUEUED, 0, 0) != FALSE;
}

void Win32InterfaceThread::PostAfter(uint32_t ms, std::function<void()> call)
{
    if (!window)
        return;
    const uintptr_t timer = ++lastTimer;
    if (SetTimer(window, timer, ms, nullptr) == 0) {
        // No timer to be had: the call runs at once rather than never.
        Post(std::move(call));
        return;
    }
    timers[timer] = std::move(call);
}

void Win32InterfaceThread::RunTimer(uintptr_t timer)
{
    // A Win32 timer repeats until it is killed, and the call is to run once.
    KillTimer(window, timer);
    auto found = timers.find(timer);
    if (found == timers.end())
        return;
    // Out of the map before it runs: the call may use PostAfter or pump messages, which can change
    // the map.
    std::function<void()> call = std::move(found->second);
    timers.erase(found);
    call();
}

void Win32InterfaceThread::RunQueued()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A call posted from now on wakes the thread anew: the call below may run a
            // message box, whose loop then serves it.
            wakePosted = false;
            if (queue.empty())
                return;
            call = std::move(queue.front());
            queue.pop_front();
        }
        // Outside the lock, as a call that posts another would otherwise lock the same mutex
        // twice.
        call();
    }
}

intptr_t __stdcall Win32InterfaceThread::WindowProc(HWND window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (message == WM_NELVAR_RUN_QUEUED) {
        if (auto* self = reinterpret_cast<Win32InterfaceThread*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->RunQueued();
        return 0;
    }
    if (message == WM_TIMER) {
        if (auto* self = reinterpret_cast<Win32InterfaceThread*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            self->RunTimer(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace win32
