// The Win32 window tests' message loop: dispatches what the thread's queue holds until
// `done` holds or `limitMs` passes (false then), sleeping between looks until input comes
// or `sliceMs` passes.
#pragma once
#include <windows.h>

template <typename Done>
bool Pump(Done done, DWORD limitMs = 10000, DWORD sliceMs = 5)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > limitMs)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, sliceMs, QS_ALLINPUT);
    }
    return true;
}
