// Our top-level windows (the round-trip graph, the watch window): the object comes with
// WM_NCCREATE as CreateWindowExW's last argument and gets every later message through its
// OnMessage; until then, and once it has cleared GWLP_USERDATA, the default procedure
// answers.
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

}  // namespace win32
