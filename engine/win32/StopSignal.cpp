// The stop signal on Windows: a manual-reset kernel event. The process's own signal is the
// named event "<pid>_STOP" (another instance has another id and so another event); its
// handle stays open until the process ends, so a stop once set cannot be lost. Further
// signals (tests) are unnamed events of their own.
#include "engine/StopSignal.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "engine/win32/WinsockIo.h"

namespace {

// Set only while ProcessStopSignal makes its signal, so that that one gets the name.
thread_local bool makingProcessSignal = false;

}  // namespace

std::wstring win32::StopEventName()
{
    wchar_t name[32];
    std::swprintf(name, 32, L"%d_STOP", static_cast<int>(GetCurrentProcessId()));
    return name;
}

StopSignal::StopSignal()
{
    // Not set when new; an existing event of the name is opened as it is.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, makingProcessSignal ? win32::StopEventName().c_str() : nullptr);
    handle = event ? reinterpret_cast<intptr_t>(event) : -1;
}

StopSignal::~StopSignal()
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

StopSignal& ProcessStopSignal()
{
    // Never destroyed: the handle must outlive every worker, also one still running at exit.
    static StopSignal* const signal = [] {
        makingProcessSignal = true;
        StopSignal* made = new StopSignal();
        makingProcessSignal = false;
        return made;
    }();
    return *signal;
}

void ResetStopSignal(StopSignal& stop)
{
    if (stop.Handle() != -1)
        ResetEvent(reinterpret_cast<HANDLE>(stop.Handle()));
}

void SetStopSignal(StopSignal& stop)
{
    if (stop.Handle() != -1)
        SetEvent(reinterpret_cast<HANDLE>(stop.Handle()));
}

bool IsStopRequested(StopSignal& stop)
{
    if (stop.Handle() == -1)
        return false;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(stop.Handle()), 0) == WAIT_OBJECT_0;
}
