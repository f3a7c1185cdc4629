#include "engine/win32/Win32StopSignal.h"

#include <windows.h>

#include <cwchar>

namespace win32 {

std::wstring Win32StopSignal::EventName()
{
    wchar_t name[32];
    std::swprintf(name, 32, L"%d_STOP", static_cast<int>(GetCurrentProcessId()));
    return name;
}

Win32StopSignal::Win32StopSignal()
{
    // Manual reset, not set when new; an existing event of the name is opened as it is.
    event_ = CreateEventW(nullptr, TRUE, FALSE, EventName().c_str());
}

Win32StopSignal::~Win32StopSignal()
{
    if (event_)
        CloseHandle(event_);
}

void Win32StopSignal::Reset()
{
    // Create-or-open by name each time, so a signal whose handle was lost still works.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, EventName().c_str());
    if (!event)
        return;
    ResetEvent(event);
    CloseHandle(event);
}

void Win32StopSignal::Set()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, EventName().c_str());
    if (!event)
        return;
    SetEvent(event);
    CloseHandle(event);
}

bool Win32StopSignal::IsStopRequested() const
{
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, EventName().c_str());
    if (!event)
        return false;  // no event of that name: no stop
    const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

}  // namespace win32
