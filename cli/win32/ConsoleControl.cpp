#include "cli/win32/ConsoleControl.h"

#include "engine/StopSignal.h"

#include <atomic>

namespace {

// The program's stop signal, for the handler. Set before it is installed.
StopSignal* consoleStop = nullptr;
std::atomic<bool> interrupted{false};

}  // namespace

void CatchConsoleControl(StopSignal& stop)
{
    consoleStop = &stop;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (interrupted.exchange(true) || consoleStop == nullptr)
        return FALSE;
    SetStopSignal(*consoleStop);
    return TRUE;
}
