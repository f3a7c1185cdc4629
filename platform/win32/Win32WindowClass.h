// Our top-level windows (the round-trip graph, the watch window): the object comes with
// WM_NCCREATE as CreateWindowExW's last argument and gets every later message through its
// OnMessage; until then, and once it has cleared GWLP_USERDATA, the default procedure
// answers. And where such a window first shows.
#pragma once
#include "res/Resource.h"

#include <windows.h>

namespace win32 {

template <typename Window>
LRESULT CALLBACK ObjectWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(w, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (window == nullptr)
        return DefWindowProcW(w, message, wParam, lParam);
    return window->OnMessage(w, message, wParam, lParam);
}

// The class of such windows, with the program's icon. A second window finds the class
// registered already; that failure is fine.
template <typename Window>
void RegisterObjectWindowClass(const wchar_t* name, HBRUSH background)
{
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = ObjectWindowProc<Window>;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    c.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    c.hbrBackground = background;
    c.lpszClassName = name;
    RegisterClassExW(&c);
}

// Beside the owner (to its right, at its top), kept inside the work area of the owner's
// screen. For a window's first showing; after that it stays where the user put it.
inline void PlaceBesideOwner(HWND window, HWND owner)
{
    RECT own, mine;
    if (!owner || !GetWindowRect(owner, &own) || !GetWindowRect(window, &mine))
        return;
    MONITORINFO screen = {};
    screen.cbSize = sizeof screen;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &screen);
    const LONG width = mine.right - mine.left;
    const LONG height = mine.bottom - mine.top;
    LONG x = own.right + 8;
    if (x + width > screen.rcWork.right)
        x = screen.rcWork.right - width > screen.rcWork.left ? screen.rcWork.right - width : screen.rcWork.left;
    LONG y = own.top;
    if (y + height > screen.rcWork.bottom)
        y = screen.rcWork.bottom - height > screen.rcWork.top ? screen.rcWork.bottom - height : screen.rcWork.top;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Shown (restored when minimised) and in front.
inline void ShowInFront(HWND window)
{
    ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window);
    BringWindowToTop(window);
}

}  // namespace win32
