// The least window that shows what a resting pointer costs under wine: one push button and
// one edit box, each with a tooltip (TTF_SUBCLASS), common controls 6, and nothing of
// Nelvar's. Run under wine with the pointer resting on the button or the box and count the
// process's wake-ups (bench/win32/nelvar-win-wakeups does).
//   nelvar-tip-repro.exe            the controls as they come
//   nelvar-tip-repro.exe --fixed    with the two measures the Nelvar window takes: the
//                                   button's tracking armed at the system's hover time, and
//                                   the tooltip told that the pointer is gone once its tip
//                                   was taken down
#include <windows.h>
#include <commctrl.h>

#include <cwchar>

namespace {

constexpr int BUTTON_ID = 100;
constexpr int EDIT_ID = 101;

bool fixed = false;
HWND toolTip = nullptr;
bool parked = false;
POINT parkedAt = {};

LRESULT CALLBACK ArmTracking(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_MOUSEMOVE) {
        TRACKMOUSEEVENT tracking = {sizeof tracking, TME_QUERY, nullptr, 0};
        if (!TrackMouseEvent(&tracking) || tracking.hwndTrack != control || !(tracking.dwFlags & TME_LEAVE)) {
            tracking = {sizeof tracking, TME_HOVER | TME_LEAVE, control, HOVER_DEFAULT};
            TrackMouseEvent(&tracking);
        }
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

LRESULT CALLBACK ForgetRestingPointer(HWND tip, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == TTM_WINDOWFROMPOINT && parked) {
        const POINT at = *reinterpret_cast<const POINT*>(lParam);
        if (at.x == parkedAt.x && at.y == parkedAt.y)
            return 0;
        parked = false;
    }
    return DefSubclassProc(tip, message, wParam, lParam);
}

void AddTip(HWND owner, HWND control, const wchar_t* text)
{
    TOOLINFOW info = {};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = owner;
    info.uId = reinterpret_cast<UINT_PTR>(control);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        HWND button = CreateWindowExW(0, L"Button", L"Button", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 120, 40,
                                      window, reinterpret_cast<HMENU>(BUTTON_ID), instance, nullptr);
        HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE, 20, 100, 120, 24, window,
                                    reinterpret_cast<HMENU>(EDIT_ID), instance, nullptr);
        toolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, instance, nullptr);
        AddTip(window, button, L"A button's tip");
        AddTip(window, edit, L"A box's tip");
        if (fixed) {
            SetWindowSubclass(button, ArmTracking, 0, 0);
            SetWindowSubclass(toolTip, ForgetRestingPointer, 0, 0);
        }
        return 0;
    }
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        POINT at = {};
        if (fixed && header->hwndFrom == toolTip && header->code == TTN_POP && GetCursorPos(&at) &&
            WindowFromPoint(at) == reinterpret_cast<HWND>(header->idFrom)) {
            parked = true;
            parkedAt = at;
        }
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show)
{
    fixed = std::wcsstr(commandLine, L"--fixed") != nullptr;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"NelvarTipRepro";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, fixed ? L"Tip repro (fixed)" : L"Tip repro",
                                  WS_OVERLAPPEDWINDOW, 100, 100, 200, 180, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, show);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
