#include "platform/win32/Win32Dialog.h"

#include "platform/win32/DialogTemplateWin32.h"
#include "res/Resource.h"

#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

namespace win32 {

namespace {

// wParam 0, lParam: the std::function to run on the dialog's thread.
constexpr UINT WM_NELVAR_INVOKE = WM_APP + 0x100;

std::wstring Wide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Arms the leave (and hover) tracking of a push button or check box itself, at the system's
// hover time, before the control sees the move. The common controls' button asks for a 1 ms
// hover time for its hot look; wine polls the pointer at that rate (every 10 ms) for as long
// as it rests on the button, a hundred wake-ups of the window and its server a second. Armed
// here, the button finds the tracking on and leaves it; wine then polls every 400 ms.
LRESULT CALLBACK TrackWithHoverTime(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    if (message == WM_MOUSEMOVE) {
        TRACKMOUSEEVENT tracking = {};
        tracking.cbSize = sizeof tracking;
        tracking.dwFlags = TME_QUERY;
        if (!TrackMouseEvent(&tracking) || tracking.hwndTrack != control || !(tracking.dwFlags & TME_LEAVE)) {
            tracking = {};
            tracking.cbSize = sizeof tracking;
            tracking.dwFlags = TME_HOVER | TME_LEAVE;
            tracking.hwndTrack = control;
            tracking.dwHoverTime = HOVER_DEFAULT;
            TrackMouseEvent(&tracking);
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, TrackWithHoverTime, 0);
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

// Push buttons, check boxes and radio buttons track the pointer; group boxes let it through.
bool TracksPointer(HWND control)
{
    wchar_t name[16] = {};
    GetClassNameW(control, name, 16);
    return lstrcmpiW(name, L"Button") == 0 && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) != BS_GROUPBOX;
}

}  // namespace

Win32Dialog::Win32Dialog(const DialogTemplate& dialog, HINSTANCE instance)
    : template_(BuildDialogTemplate(dialog, IDR_MAINFRAME)), instance_(instance)
{
}

Win32Dialog::~Win32Dialog()
{
    if (window_)
        DestroyWindow(window_);
}

intptr_t Win32Dialog::DoModal(HWND owner)
{
    thread_ = GetCurrentThreadId();
    HWND window = window_;
    if (!window)
        window = CreateDialogIndirectParamW(instance_, reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), owner,
                                            DialogProc, reinterpret_cast<LPARAM>(this));
    if (!window)
        return -1;
    modeless_ = false;
    ended_ = false;
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    ShowWindow(window, SW_SHOW);
    while (!ended_) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            break;
        }
        if (got < 0)
            break;
        if (msg.message == WM_KEYDOWN && (msg.hwnd == window || IsChild(window, msg.hwnd)) &&
            PreTranslateKey(msg.message, msg.wParam))
            continue;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && PressFocusedButton(window))
            continue;
        // Windows of ours beside the dialog that want its keys (Tab, Enter) have them too.
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && root != window && GetPropW(root, DIALOG_KEYS_PROPERTY) && IsDialogMessageW(root, &msg))
            continue;
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner takes the activation back before this window goes.
    if (disableOwner)
        EnableWindow(owner, TRUE);
    if (owner && GetActiveWindow() == window)
        SetActiveWindow(owner);
    DestroyWindow(window);
    return result_;
}

HWND Win32Dialog::CreateModeless(HWND owner)
{
    thread_ = GetCurrentThreadId();
    modeless_ = true;
    return CreateDialogIndirectParamW(instance_, reinterpret_cast<LPCDLGTEMPLATEW>(template_.data()), owner, DialogProc,
                                      reinterpret_cast<LPARAM>(this));
}

HWND Win32Dialog::Item(int id) const
{
    return window_ ? GetDlgItem(window_, id) : nullptr;
}

void Win32Dialog::EndDialog(intptr_t result)
{
    if (modeless_) {
        if (window_)
            DestroyWindow(window_);
        return;
    }
    // The modal loop ends once this message is through; the window goes there.
    result_ = result;
    ended_ = true;
    if (window_)
        PostMessageW(window_, WM_NULL, 0, 0);
}

bool Win32Dialog::PressFocusedButton(HWND window)
{
    // Enter presses the push button that has the focus (clicked with the mouse, say), as
    // Windows does; the dialog manager here would press the default button instead.
    HWND focus = GetFocus();
    if (!focus || !IsChild(window, focus) || !IsWindowEnabled(focus))
        return false;
    const LRESULT code = SendMessageW(focus, WM_GETDLGCODE, 0, 0);
    if (!(code & DLGC_UNDEFPUSHBUTTON))
        return false;
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED), reinterpret_cast<LPARAM>(focus));
    return true;
}

INT_PTR CALLBACK Win32Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Win32Dialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        const BOOL focus = self->OnInitDialog() ? TRUE : FALSE;
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            self->FitText(child);
            if (TracksPointer(child))
                SetWindowSubclass(child, TrackWithHoverTime, 0, 0);
        }
        return focus;
    }
    if (!self)
        return FALSE;
    switch (message) {
    case WM_NELVAR_INVOKE:
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return TRUE;
    case WM_COMMAND:
        self->OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_ACTIVATE: {
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(window, focus))
                self->savedFocus_ = focus;
            return FALSE;
        }
        // While one of its message boxes is open the dialog is disabled; an activation that reaches
        // it anyway (wine gives one) hands the focus on to the box, as a click would.
        // (A box that is going is hidden first; the activation then stays here.)
        if (self->innermostBox_ && *self->innermostBox_ && IsWindow(*self->innermostBox_) &&
            IsWindowVisible(*self->innermostBox_)) {
            SetActiveWindow(*self->innermostBox_);
            return TRUE;
        }
        // The focus goes back where it was, caret and selection as they were: the dialog
        // manager's own restore selects an edit box's whole text, which the next key replaces.
        const HWND saved = self->savedFocus_;
        if (saved && IsWindow(saved) && IsChild(window, saved) && IsWindowEnabled(saved) && IsWindowVisible(saved)) {
            SetFocus(saved);
            return TRUE;
        }
        return FALSE;
    }
    case WM_NCDESTROY:
        self->window_ = nullptr;
        for (auto& fitted : self->fittedFonts_)
            DeleteObject(fitted.second);
        self->fittedFonts_.clear();
        return FALSE;
    default: {
        intptr_t result = 0;
        if (!self->OnMessage(message, wParam, lParam, result))
            return FALSE;
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
    }
}

bool Win32Dialog::OnMessage(unsigned, uintptr_t, intptr_t, intptr_t&)
{
    return false;
}

void Win32Dialog::RunOnDialogThread(const std::function<void()>& fn)
{
    if (GetCurrentThreadId() == thread_) {
        fn();
        return;
    }
    // Blocks until the dialog's thread has run it (also from inside a message box's loop).
    // A dialog that is gone answers nothing and the call does nothing.
    if (HWND window = window_)
        SendMessageW(window, WM_NELVAR_INVOKE, 0, reinterpret_cast<LPARAM>(&fn));
}

std::u16string Win32Dialog::GetDlgItemText(int id)
{
    std::u16string text;
    RunOnDialogThread([&] {
        HWND item = Item(id);
        if (!item)
            return;
        const int length = GetWindowTextLengthW(item);
        std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
        const int got = GetWindowTextW(item, buffer.data(), length + 1);
        text.assign(buffer.begin(), buffer.begin() + got);
    });
    return text;
}

void Win32Dialog::SetDlgItemText(int id, const std::u16string& text)
{
    const std::wstring wide = Wide(text);
    RunOnDialogThread([&] {
        SetDlgItemTextW(window_, id, wide.c_str());
        if (HWND item = Item(id))
            FitText(item);
    });
}

void Win32Dialog::FitText(HWND control)
{
    // A label, a push button or a read-only box whose text is wider than the control gets a smaller font,
    // down to MIN_FIT_POINTS, as the Linux window does, rather than a cut text. Editable
    // boxes scroll instead.
    wchar_t name[16] = {};
    GetClassNameW(control, name, 16);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool edit = lstrcmpiW(name, L"Edit") == 0;
    const bool label = lstrcmpiW(name, L"Static") == 0 && (style & SS_TYPEMASK) <= SS_RIGHT;
    const bool button = lstrcmpiW(name, L"Button") == 0 && (style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
    if (!(label || button || (edit && (style & ES_READONLY) && !(style & ES_MULTILINE))))
        return;
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    RECT room;
    if (edit)
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
    else
        GetClientRect(control, &room);
    if (button)  // the face inside the raised edges and the focus rectangle
        InflateRect(&room, -GetSystemMetrics(SM_CXEDGE) - 1, 0);
    LOGFONTW wanted = {};
    GetObjectW(base, sizeof wanted, &wanted);
    HDC dc = GetDC(control);
    const int pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
    const LONG baseHeight = wanted.lfHeight;
    HFONT chosen = nullptr;
    // Quarter points, from the dialog's size down.
    const int basePoints4 = MulDiv(baseHeight < 0 ? -baseHeight : baseHeight, 72 * 4, pixelsPerInch);
    for (int points4 = basePoints4; !text.empty(); points4 -= 1) {
        HFONT candidate = points4 == basePoints4 ? base : nullptr;
        if (!candidate) {
            wanted.lfHeight = -MulDiv(points4, pixelsPerInch, 72 * 4);
            candidate = CreateFontIndirectW(&wanted);
        }
        HGDIOBJ old = SelectObject(dc, candidate);
        SIZE extent = {};
        GetTextExtentPoint32W(dc, text.c_str(), length, &extent);
        SelectObject(dc, old);
        const bool fits = extent.cx <= room.right - room.left;
        if (fits || points4 <= MIN_FIT_POINTS * 4) {
            chosen = candidate;
            break;
        }
        if (candidate != base)
            DeleteObject(candidate);
    }
    ReleaseDC(control, dc);
    if (!chosen)
        chosen = base;
    HFONT current = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (chosen == current)
        return;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
    const auto earlier = fittedFonts_.find(control);
    if (earlier != fittedFonts_.end() && earlier->second != chosen)
        DeleteObject(earlier->second);
    if (chosen == base)
        fittedFonts_.erase(control);
    else
        fittedFonts_[control] = chosen;
}

void Win32Dialog::AppendDlgItemText(int id, const std::u16string& text)
{
    const std::wstring wide = Wide(text);
    RunOnDialogThread([&] {
        HWND item = Item(id);
        if (!item)
            return;
        // Select the empty end and replace it: no copy of the text already there. The
        // user's selection (Ctrl+A during a run, say) is put back afterwards.
        DWORD start = 0, end = 0;
        SendMessageW(item, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        const int length = GetWindowTextLengthW(item);
        SendMessageW(item, EM_SETSEL, length, length);
        SendMessageW(item, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
        SendMessageW(item, EM_SETSEL, start, end);
    });
}

void Win32Dialog::EnableDlgItem(int id, bool enable)
{
    RunOnDialogThread([&] {
        HWND item = Item(id);
        if (!item)
            return;
        // A control that is disabled with the focus would leave the dialog with none (no key
        // would reach it): the focus goes to the default button first.
        if (!enable && GetFocus() == item) {
            const LRESULT defId = SendMessageW(window_, DM_GETDEFID, 0, 0);
            HWND button = HIWORD(defId) == DC_HASDEFID ? GetDlgItem(window_, LOWORD(defId)) : nullptr;
            if (button && button != item && IsWindowEnabled(button))
                SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
        }
        EnableWindow(item, enable ? TRUE : FALSE);
    });
}

int32_t Win32Dialog::IsDlgButtonChecked(int id)
{
    int32_t state = 0;
    RunOnDialogThread([&] { state = static_cast<int32_t>(::IsDlgButtonChecked(window_, id)); });
    return state;
}

void Win32Dialog::MessageBox(const std::u16string& text)
{
    // Owned by the dialog; from a worker it runs its own modal loop on that thread, as
    // Windows does, while the dialog's thread goes on serving messages.
    if (GetCurrentThreadId() != thread_) {
        MessageBoxW(window_, Wide(text).c_str(), ApplicationName().c_str(), MB_OK);
        return;
    }
    HWND closable = nullptr;
    ShowBox(text, closable);
}

void Win32Dialog::ScrollToEnd(int id)
{
    if (HWND item = Item(id))
        PostMessageW(item, WM_VSCROLL, SB_BOTTOM, 0);
}

namespace {

// Catches the window of the message box that this thread makes next, as it is created, and
// then takes itself out.
thread_local HWND* boxBeingMade = nullptr;
thread_local HHOOK boxHook = nullptr;

void StopCatchingBoxes()
{
    if (boxHook)
        UnhookWindowsHookEx(boxHook);
    boxHook = nullptr;
    boxBeingMade = nullptr;
}

LRESULT CALLBACK CatchBox(int code, WPARAM wParam, LPARAM lParam)
{
    const HHOOK self = boxHook;
    if (code == HCBT_CREATEWND && boxBeingMade) {
        wchar_t name[16] = {};
        GetClassNameW(reinterpret_cast<HWND>(wParam), name, 16);
        if (lstrcmpW(name, L"#32770") == 0) {
            *boxBeingMade = reinterpret_cast<HWND>(wParam);
            StopCatchingBoxes();
        }
    }
    return CallNextHookEx(self, code, wParam, lParam);
}

}  // namespace

void Win32Dialog::ShowBox(const std::u16string& text, HWND& box)
{
    // `box` holds the box's window while it is open; the innermost open box is the one
    // that an activation of the dialog is handed on to.
    HWND* outer = innermostBox_;
    innermostBox_ = &box;
    box = nullptr;
    boxBeingMade = &box;
    boxHook = SetWindowsHookExW(WH_CBT, CatchBox, nullptr, GetCurrentThreadId());
    MessageBoxW(window_, Wide(text).c_str(), ApplicationName().c_str(), MB_OK);
    StopCatchingBoxes();
    box = nullptr;
    innermostBox_ = outer;
}

void Win32Dialog::ClosableMessageBox(const std::u16string& text)
{
    RunOnDialogThread([&] {
        HWND outer = workerBox_;
        ShowBox(text, workerBox_);
        workerBox_ = outer;
    });
}

void Win32Dialog::CloseWorkerMessageBox()
{
    if (workerBox_ && IsWindow(workerBox_))
        SendMessageW(workerBox_, WM_COMMAND, IDOK, 0);
}

std::wstring Win32Dialog::ApplicationName()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos)
        name.erase(dot);
    return name;
}

}  // namespace win32
