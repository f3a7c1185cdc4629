#include "platform/win32/Win32DialogHost.h"

#include "platform/CDialogEx.h"
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32RoundTripGraph.h"
#include "res/Resource.h"

#include <windows.h>
#include <commctrl.h>
#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

namespace win32 {

// While the pointer rests where the tip was taken down (its time ran out, or a click on the
// control), the tool control is told that no window is there. The tool control checks every
// 100 ms for as long as the pointer is on one of its tools, whether the tip shows or not; told
// this once, it takes the pointer for gone and stops until the next move, which brings the tip
// back as before.
struct RestingPointer {
    bool parked = false;
    POINT at = {};
};

namespace {

LRESULT CALLBACK ToolTipWhileResting(HWND toolTip, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data)
{
    auto& resting = *reinterpret_cast<RestingPointer*>(data);
    if (message == TTM_WINDOWFROMPOINT && resting.parked) {
        const POINT at = *reinterpret_cast<const POINT*>(lParam);
        if (at.x == resting.at.x && at.y == resting.at.y)
            return 0;
        resting.parked = false;
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(toolTip, ToolTipWhileResting, 0);
    }
    return DefSubclassProc(toolTip, message, wParam, lParam);
}

}  // namespace

// The native dialog, reporting its events to the host.
class Win32DialogHost::NativeDialog final : public Win32Dialog {
public:
    NativeDialog(const DialogTemplate& dialogTemplate, Win32DialogHost& host_)
        : Win32Dialog(dialogTemplate, GetModuleHandleW(nullptr)), host(host_)
    {
    }

protected:
    bool OnInitDialog() override
    {
        // A multi-line box (the report) has no size limit; an edit box's default is 30000
        // characters.
        for (HWND child = GetWindow(Win32Dialog::Window(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t name[16] = {};
            GetClassNameW(child, name, 16);
            if (lstrcmpiW(name, L"Edit") == 0 && (GetWindowLongW(child, GWL_STYLE) & ES_MULTILINE))
                SendMessageW(child, EM_SETLIMITTEXT, 0, 0);
        }
        return host.events.OnInitDialog();
    }
    void OnCommand(int id, int notification) override { host.events.OnCommand(id, notification); }
    bool OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result) override
    {
        return host.OnMessage(message, wParam, lParam, result);
    }
    bool PreTranslateKey(unsigned message, uintptr_t virtualKey) override
    {
        return host.events.PreTranslateMessage(KeyMessage{message, static_cast<uint32_t>(virtualKey)});
    }

private:
    Win32DialogHost& host;
};

Win32DialogHost::Win32DialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events_, Win32DialogHost* owner_)
    : events(events_), owner(owner_), window(std::make_unique<NativeDialog>(dialogTemplate, *this)),
      resting(std::make_unique<RestingPointer>()), clipboard([this] { return Window(); }),
      saveDialogs([this] { return Window(); })
{
}

Win32DialogHost::~Win32DialogHost()
{
    graph.reset();  // before its owner window
    watch.reset();
    window.reset();
    if (toolTip)
        DestroyWindow(toolTip);
    if (frameBitmap)
        DeleteObject(static_cast<HBITMAP>(frameBitmap));
    if (icon)
        DestroyIcon(static_cast<HICON>(icon));
}

HWND Win32DialogHost::Window() const
{
    return window->Window();
}

HWND Win32DialogHost::Item(int id) const
{
    return window->Item(id);
}

HWND Win32DialogHost::OwnerWindow() const
{
    // Without an owner given, the application's active window owns the dialog.
    return owner ? owner->Window() : GetActiveWindow();
}

void Win32DialogHost::UseDesktopCalls(const DesktopCalls& calls)
{
    urls = Win32UrlOpener(calls.shellExecute);
    saveDialogs = Win32SaveDialogs([this] { return Window(); }, calls.getSaveFileName, calls.messageBox);
}

void Win32DialogHost::Create()
{
    if (created)
        return;
    created = true;
    window->CreateModeless(OwnerWindow());
}

int Win32DialogHost::DoModal()
{
    created = true;
    return static_cast<int>(window->DoModal(OwnerWindow()));
}

void Win32DialogHost::EndDialog(int result)
{
    window->EndDialog(result);
}

void Win32DialogHost::DefaultSysCommand(uint32_t command)
{
    // Inside the dialog's own WM_SYSCOMMAND the system's default processing follows once
    // the handler returns; otherwise it runs here.
    if (sysCommand != 0 && (command & 0xFFF0) == (sysCommand & 0xFFF0)) {
        sysCommandDefault = true;
        return;
    }
    if (HWND w = Window())
        DefWindowProcW(w, WM_SYSCOMMAND, command, 0);
}

void Win32DialogHost::AppendWindowMenuItem(uint32_t command, const std::u16string& text)
{
    HMENU menu = GetSystemMenu(Window(), FALSE);
    if (!menu)
        return;
    if (command == 0) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        return;
    }
    const std::wstring wide(text.begin(), text.end());
    AppendMenuW(menu, MF_STRING, command, wide.c_str());
}

bool Win32DialogHost::OpenRoundTripGraph(const std::shared_ptr<RunSamples>& samples)
{
    // Made again only for another record, or when its window went with an earlier one.
    if (!graph || graphSamples != samples || !graph->Window()) {
        graph.reset();
        graphSamples = samples;
        graph = std::make_unique<Win32RoundTripGraph>(*graphSamples, Window());
    }
    graph->Open();
    return graph->Window() != nullptr;
}

bool Win32DialogHost::OpenWatchWindow(const std::vector<std::string>& hosts)
{
    // One for the program's life: closed, it hides and goes on watching.
    if (!watch || !watch->Window())
        watch = std::make_unique<Win32WatchWindow>(Window(), watchOptions);
    watch->AddHosts(hosts);
    watch->Open();
    return watch->Window() != nullptr;
}

void Win32DialogHost::SetIcon(int iconResource)
{
    if (icon)
        DestroyIcon(static_cast<HICON>(icon));
    icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconResource), IMAGE_ICON,
                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0);
    // One image serves for both sizes.
    SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void Win32DialogHost::SetFrameBitmap(int id, int bitmapResource)
{
    if (frameBitmap)
        DeleteObject(static_cast<HBITMAP>(frameBitmap));
    frameId = id;
    frameBitmap = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(bitmapResource), IMAGE_BITMAP, 0, 0,
                             LR_CREATEDIBSECTION);
    InvalidateRect(Window(), nullptr, TRUE);
}

bool Win32DialogHost::SetToolTip(int id, const std::u16string& text)
{
    if (!toolTip && !toolTipFailed) {
        toolTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, Window(), nullptr, GetModuleHandleW(nullptr), nullptr);
        toolTipFailed = toolTip == nullptr;
        if (toolTip) {
            SendMessageW(toolTip, TTM_ACTIVATE, TRUE, 0);
            SetWindowSubclass(toolTip, ToolTipWhileResting, 0, reinterpret_cast<DWORD_PTR>(resting.get()));
        }
    }
    if (!toolTip)
        return false;
    std::wstring wide(text.begin(), text.end());
    TOOLINFOW info = {};
    info.cbSize = sizeof info;
    // The tool control watches the control's mouse messages itself (subclassing), so no
    // message needs relaying.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = Window();
    info.uId = reinterpret_cast<UINT_PTR>(Item(id));
    info.lpszText = wide.data();  // copied by the control
    SendMessageW(toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    return true;
}

void Win32DialogHost::ClosableMessageBox(const std::u16string& text)
{
    window->ClosableMessageBox(text);
}

void Win32DialogHost::CloseClosableMessageBox()
{
    window->CloseWorkerMessageBox();
}

void Win32DialogHost::EndOwnedDialogs()
{
    // The About box and the save-file dialogs (the graph's too) end as if cancelled, once
    // their loops run again.
    struct Owned {
        HWND main;
        HWND graph;
    } owned{Window(), graph ? graph->Window() : nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM data) -> BOOL {
            const Owned& o = *reinterpret_cast<Owned*>(data);
            wchar_t name[16] = {};
            GetClassNameW(w, name, 16);
            const HWND by = GetWindow(w, GW_OWNER);
            if (w != o.main && (by == o.main || (o.graph && by == o.graph)) && lstrcmpW(name, L"#32770") == 0)
                PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&owned));
}

std::u16string Win32DialogHost::GetDlgItemText(int id)
{
    return window->GetDlgItemText(id);
}

void Win32DialogHost::SetDlgItemText(int id, const std::u16string& text)
{
    window->SetDlgItemText(id, text);
}

void Win32DialogHost::AppendDlgItemText(int id, const std::u16string& text)
{
    window->AppendDlgItemText(id, text);
}

void Win32DialogHost::EnableDlgItem(int id, bool enable)
{
    window->EnableDlgItem(id, enable);
}

int32_t Win32DialogHost::IsDlgButtonChecked(int id)
{
    return window->IsDlgButtonChecked(id);
}

void Win32DialogHost::MessageBox(const std::u16string& text)
{
    window->MessageBox(text);
}

void Win32DialogHost::ScrollToEnd(int id)
{
    window->ScrollToEnd(id);
}

bool Win32DialogHost::OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    switch (message) {
    case WM_SYSCOMMAND: {
        const uint32_t outer = sysCommand;
        const bool outerDefault = sysCommandDefault;
        sysCommand = static_cast<uint32_t>(wParam);
        sysCommandDefault = false;
        events.OnSysCommand(static_cast<uint32_t>(wParam), lParam);
        const bool useDefault = sysCommandDefault;
        sysCommand = outer;
        sysCommandDefault = outerDefault;
        result = 0;
        return !useDefault;
    }
    case WM_CLOSE:
        events.OnClose();
        result = 0;
        return true;
    case WM_PAINT:
        Paint();
        result = 0;
        return true;
    case WM_NOTIFY: {
        // A tip taken down with the pointer still on its control.
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (toolTip && header->hwndFrom == toolTip && header->code == TTN_POP) {
            POINT at = {};
            if (GetCursorPos(&at) && WindowFromPoint(at) == reinterpret_cast<HWND>(header->idFrom)) {
                resting->parked = true;
                resting->at = at;
            }
        }
        return false;
    }
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<intptr_t>(icon);
        return true;
    default:
        return false;
    }
}

void Win32DialogHost::Paint()
{
    HWND w = Window();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(w, &paint);
    if (IsIconic(w)) {
        if (icon) {
            SendMessageW(w, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            RECT client;
            GetClientRect(w, &client);
            const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
            const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
            DrawIcon(dc, x, y, static_cast<HICON>(icon));
        }
    } else if (frameBitmap && Item(frameId)) {
        // The picture fills the frame's inside, halftone-scaled from the whole bitmap.
        RECT frame;
        GetWindowRect(Item(frameId), &frame);
        MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&frame), 2);
        BITMAP info;
        GetObjectW(static_cast<HBITMAP>(frameBitmap), sizeof info, &info);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, static_cast<HBITMAP>(frameBitmap));
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, frame.left + 1, frame.top + 1, frame.right - frame.left - 2, frame.bottom - frame.top - 2,
                   source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(w, &paint);
}

Win32DialogHost& Win32HostOf(CDialogEx& dialog)
{
    return static_cast<Win32DialogHost&>(dialog.Host());
}

}  // namespace win32

std::unique_ptr<DialogHost> CreateDialogHost(const DialogTemplate& dialogTemplate, DialogEvents& events,
                                             DialogHost* owner)
{
    return std::make_unique<win32::Win32DialogHost>(dialogTemplate, events,
                                                    static_cast<win32::Win32DialogHost*>(owner));
}
