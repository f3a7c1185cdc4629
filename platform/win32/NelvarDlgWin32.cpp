/*
 * Runs the main dialog and the About box on native windows, leaving the work behind the buttons to
 * shared functions. Commands go through two tables in OnCommand, other window messages through
 * OnMessage. Ping and close requests pass to runControl, which reaches back through the
 * RunControlHost overrides: PrepareRun for the body of a run, SetRunningState for the look of the
 * controls, EndAfterClose to end the dialog. The icon and logo are loaded by the constructor, used
 * by OnInitDialog and OnPaint, and freed by the destructor.
 */
#include "platform/win32/NelvarDlgWin32.h"

#include "app/AboutDialogTemplate.h"
#include "dialog/MainDialogTemplate.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "dialog/InputValidation.h"
#include "dialog/WebLaunchers.h"
#include "export/ClipboardExport.h"
#include "export/SaveLog.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/ReportWriter.h"
#include "run/RunEvents.h"
#include "run/ThreadPing.h"

#include <windows.h>
#include <commctrl.h>

#undef MessageBox
#undef GetDlgItemText
#undef SetDlgItemText

namespace win32 {

namespace {

struct StartValue {
    int box;
    int32_t value;
};

// Written one after the other, each raising the box's text-changed notification.
const StartValue START_VALUES[] = {
    {IDC_TTL, 128}, {IDC_BYTES, 32}, {IDC_COUNT, 4}, {IDC_TIMEOUT, 5000}, {IDC_INTERVAL, 500},
};

struct ToolTipText {
    int control;
    const wchar_t* text;
};

const ToolTipText TOOL_TIPS[] = {
    {IDC_TIMEOUT, L"Time to wait for a response, in milliseconds."},
    {IDC_PING, L"To start or stop ping"},
    {IDC_TTL, L"Set the IP Time to Live"},
    {IDC_BYTES, L"Specifies the number of data bytes to be sent"},
    {IDC_INTERVAL, L"Wait interval milliseconds between sending each packet"},
    {IDC_COUNT, L"Stop after sending count ECHO_REQUEST packets"},
    {IDC_DF, L"Don't Fragment"},
};

}  // namespace

AboutDlgWin32::AboutDlgWin32(HINSTANCE instance) : Win32Dialog(ABOUT_DIALOG_TEMPLATE, instance) {}

void AboutDlgWin32::OnCommand(int id, int)
{
    // OK, Enter, Escape and the close box all end it.
    if (id == IDOK || id == IDCANCEL)
        EndDialog(id);
}

// A failed image load does not stop the dialog: the handle stays null, the destructor skips it,
// and OnPaint leaves out a missing logo.
NelvarDlgWin32::NelvarDlgWin32(HINSTANCE instance, DesktopCalls calls, EngineIo* io)
    : Win32Dialog(MAIN_DIALOG_TEMPLATE, instance), io_(io), clipboard_([this] { return Window(); }),
      urls_(calls.shellExecute), saveDialogs_([this] { return Window(); }, calls.getSaveFileName, calls.messageBox)
{
    // Loaded without LR_SHARED, so this object owns the icon and must destroy it; WM_SETICON does
    // not take it over.
    icon_ = LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                       GetSystemMetrics(SM_CYICON), 0);
    logo_ = LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
}

// The run control goes first (members in reverse order) and shuts its gate: a worker
// still alive, blocked in a name lookup say, touches this dialog no more.
NelvarDlgWin32::~NelvarDlgWin32()
{
    if (logo_)
        DeleteObject(static_cast<HBITMAP>(logo_));
    if (icon_)
        DestroyIcon(static_cast<HICON>(icon_));
}

bool NelvarDlgWin32::OnInitDialog()
{
    AddAboutToSystemMenu();
    SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    // The report has no size limit (an edit box's default is 30000 characters).
    SendMessageW(Item(IDC_OUTPUT), EM_SETLIMITTEXT, 0, 0);

    // While the first boxes are set, later ones lack their start values. MESSAGE_MAP sends the
    // changes of all but IDC_COUNT to OnNumberFieldChange, so the range check has to cope with a
    // half-filled dialog.
    for (const StartValue& start : START_VALUES)
        SetDlgItemInt(start.box, start.value);
    SetDlgItemText(IDC_VERSION, AnsiToWide(NELVAR_SHORT_VERSION));
    SetDlgItemText(IDC_POWERBY, AnsiToWide(MakerSiteHost));
    SetDlgItemText(IDC_PARTNER, AnsiToWide(PartnerSiteHost));
    AddToolTips();
    SetRunningState(0);
    return true;
}

void NelvarDlgWin32::AddAboutToSystemMenu()
{
    // FALSE returns this window's own copy of the system menu, which may be changed; TRUE would
    // reset it to the default.
    HMENU menu = GetSystemMenu(Window(), FALSE);
    if (!menu)
        return;
    wchar_t text[64] = {};
    if (LoadStringW(Instance(), IDS_ABOUTBOX, text, 64) <= 0)
        return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
}

void NelvarDlgWin32::AddToolTips()
{
    toolTip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, Window(), nullptr, Instance(), nullptr);
    if (!toolTip_)
        return;
    for (const ToolTipText& tip : TOOL_TIPS) {
        TOOLINFOW info = {};
        info.cbSize = sizeof info;
        // The tool control watches the control's mouse messages itself (subclassing), as
        // a dialog without its own message loop cannot relay them.
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = Window();
        info.uId = reinterpret_cast<UINT_PTR>(Item(tip.control));
        info.lpszText = const_cast<wchar_t*>(tip.text);
        SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    SendMessageW(toolTip_, TTM_ACTIVATE, TRUE, 0);
}

void NelvarDlgWin32::SetRunningState(int32_t state)
{
    running.store(state);
    for (int id : RUN_INPUTS)
        EnableDlgItem(id, state == 0);
    SetDlgItemText(IDC_PING, state == 0 ? u"Ping" : u"Stop");
}

namespace {

struct MessageMapEntry {
    int id;
    int notification;
    void (NelvarDlgWin32::*handler)();
};

// Both the id and the notification must match: an edit box also sends EN_UPDATE, EN_SETFOCUS and
// others under the same id, and those must not start a range check.
const MessageMapEntry MESSAGE_MAP[] = {
    {IDC_PING, BN_CLICKED, &NelvarDlgWin32::OnPingStop},
    {IDC_CLEAR, BN_CLICKED, &NelvarDlgWin32::OnClear},
    {IDC_COPY, BN_CLICKED, &NelvarDlgWin32::OnCopy},
    {IDC_TTL, EN_CHANGE, &NelvarDlgWin32::OnNumberFieldChange},
    {IDC_BYTES, EN_CHANGE, &NelvarDlgWin32::OnNumberFieldChange},
    {IDC_TIMEOUT, EN_CHANGE, &NelvarDlgWin32::OnNumberFieldChange},
    {IDC_INTERVAL, EN_CHANGE, &NelvarDlgWin32::OnNumberFieldChange},
    {IDC_SAVE, BN_CLICKED, &NelvarDlgWin32::OnSave},
    {IDC_COPY_IP, BN_CLICKED, &NelvarDlgWin32::OnCopyIp},
};

struct WebButton {
    int id;
    int notification;
};

// The controls that open a web address (dialog/WebLaunchers knows which), each with its
// click notification.
const WebButton WEB_BUTTONS[] = {
    {IDC_ONLINE_HELP, BN_CLICKED}, {IDC_CHECK_UPDATE, BN_CLICKED}, {IDC_GO, BN_CLICKED},
    {IDC_LOGO, STN_CLICKED},       {IDC_QUICK_LAUNCH, BN_CLICKED},
};

}  // namespace

void NelvarDlgWin32::OnCommand(int id, int notification)
{
    // Escape arrives as IDCANCEL and does nothing; the close box arrives as WM_CLOSE.
    for (const MessageMapEntry& entry : MESSAGE_MAP) {
        if (entry.id == id && entry.notification == notification) {
            (this->*entry.handler)();
            return;
        }
    }
    for (const WebButton& entry : WEB_BUTTONS) {
        if (entry.id == id && entry.notification == notification) {
            OnWebButton(id);
            return;
        }
    }
}

bool NelvarDlgWin32::OnMessage(unsigned message, uintptr_t wParam, intptr_t, intptr_t& result)
{
    switch (message) {
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off:
        // 0xF063 compares as 0xF060. IDM_ABOUTBOX must therefore have those bits clear, or it
        // would never match.
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            AboutDlgWin32 about(Instance());
            about.DoModal(Window());
            result = 0;
            return true;
        }
        // The other system commands have to go on to the default handling: it moves and minimises
        // the window, and turns the close box into WM_CLOSE.
        return false;
    case WM_CLOSE:
        OnClose();
        result = 0;
        return true;
    case WM_PAINT:
        OnPaint();
        result = 0;
        return true;
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<intptr_t>(icon_);
        return true;
    default:
        return false;
    }
}

void NelvarDlgWin32::OnPingStop()
{
    runControl.OnPingStop();
}

void NelvarDlgWin32::OnClose()
{
    runControl.OnClose();
}

WorkerBody NelvarDlgWin32::PrepareRun()
{
    // The settings are read here, on the dialog's thread, when the run starts. The body
    // keeps only them and the network: the dialog may be gone before the worker ends.
    const PingParameters parameters = ReadPingParameters(*this);
    EngineIo* io = io_ ? io_ : &SystemEngineIo();
    // Captures by value and without this; the controls and the stop signal arrive as arguments.
    // The writer and listener list are built anew in each call, so runs share neither.
    return [parameters, io](ControlOps& dialog, StopSignal& stop) {
        ReportWriter writer(dialog);
        RunListenerSet listeners;
        listeners.Add(writer);
        RunPing(parameters, *io, stop, listeners);
    };
}

void NelvarDlgWin32::EndAfterClose()
{
    // Neither the About box nor the save-file dialog may outlive the window: they end as
    // if cancelled, once their own loops run again.
    struct Owned {
        // The callback must be a plain function, so the lambda cannot capture and gets the window
        // through LPARAM. Passing the address of a local works because EnumThreadWindows returns
        // only after the last callback.
        HWND main;
    } owned{Window()};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            const HWND main = reinterpret_cast<Owned*>(data)->main;
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            // Three conditions pick the windows: not the dialog itself, owned by it, and of the
            // system's dialog class #32770. The tooltip window is owned too, but its class name
            // differs. A longer name cut to 15 characters cannot match by mistake, as #32770 has
            // only 6.
            if (window != main && GetWindow(window, GW_OWNER) == main && lstrcmpW(name, L"#32770") == 0)
                PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&owned));
    EndDialog(IDCANCEL);
}

void NelvarDlgWin32::OnNumberFieldChange()
{
    CheckNumberFields(*this);
}

void NelvarDlgWin32::OnCopy()
{
    CopyBoxToClipboard(*this, clipboard_, IDC_OUTPUT);
}

void NelvarDlgWin32::OnCopyIp()
{
    CopyBoxToClipboard(*this, clipboard_, IDC_FAST_IP);
}

void NelvarDlgWin32::OnClear()
{
    ClearOutputBox(*this);
}

void NelvarDlgWin32::OnSave()
{
    SaveOutputLog(*this, saveDialogs_, SystemFileSystem());
}

void NelvarDlgWin32::OnWebButton(int id)
{
    LaunchWebButton(id, *this, urls_);
}

void NelvarDlgWin32::OnPaint()
{
    PAINTSTRUCT paint;
    // BeginPaint and EndPaint must run even when there is nothing to draw: they mark the window as
    // painted, and without that Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(Window(), &paint);
    if (IsIconic(Window())) {
        SendMessageW(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT client;
        GetClientRect(Window(), &client);
        // The + 1 rounds an odd gap up: a client width of 101 with a 32-pixel icon gives 70 / 2 =
        // 35.
        const int x = (client.right - client.left - cxIcon + 1) / 2;
        const int y = (client.bottom - client.top - cyIcon + 1) / 2;
        DrawIcon(dc, x, y, static_cast<HICON>(icon_));
    } else if (logo_) {
        // The logo fills the frame IDC_LOGO, smoothly scaled.
        RECT frame;
        GetWindowRect(Item(IDC_LOGO), &frame);
        // GetWindowRect answers in screen coordinates, while dc draws in the dialog's client area;
        // the RECT is converted as two points.
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&frame), 2);
        BITMAP info;
        GetObjectW(static_cast<HBITMAP>(logo_), sizeof info, &info);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, static_cast<HBITMAP>(logo_));
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        // Keeps one pixel free on each side for the frame's line: a 100 by 50 frame gets a 98 by
        // 48 logo.
        StretchBlt(dc, frame.left + 1, frame.top + 1, frame.right - frame.left - 2, frame.bottom - frame.top - 2,
                   source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        // The logo must leave the memory DC first: a bitmap still selected into a DC cannot be
        // deleted, as the destructor does later.
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(Window(), &paint);
}

}  // namespace win32
