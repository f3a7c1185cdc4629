// The stop signal on Windows: the process's named manual-reset event "<pid>_STOP".
// The object keeps one handle open for as long as it lives (the application keeps it
// for the whole process), so a stop once set can never be lost with the event; every
// other handle is opened and closed within one call.
#pragma once
#include <cstdint>
#include <string>

namespace win32 {

class Win32StopSignal {
public:
    Win32StopSignal();
    ~Win32StopSignal();
    Win32StopSignal(const Win32StopSignal&) = delete;
    Win32StopSignal& operator=(const Win32StopSignal&) = delete;

    // "%d_STOP" with the current process id.
    static std::wstring EventName();

    void Reset();
    void Set();
    // Opens the event by name and tests it without waiting, as every test point does.
    bool IsStopRequested() const;
    // The long-lived handle (a HANDLE), for waits that block on the socket and the stop together.
    void* Handle() const { return event_; }

private:
    void* event_ = nullptr;
};

}  // namespace win32
