#include "platform/win32/NelvarDlgWin32.h"

#include "app/AboutDialogTemplate.h"
#include "dialog/MainDialogTemplate.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "res/Version.h"
#include "run/ReportWriter.h"
#include "run/ThreadPing.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>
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

NelvarDlgWin32::NelvarDlgWin32(HINSTANCE instance) : Win32Dialog(MAIN_DIALOG_TEMPLATE, instance)
{
    icon_ = LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                       GetSystemMetrics(SM_CYICON), 0);
    logo_ = LoadImageW(instance, MAKEINTRESOURCEW(IDB_LOGO), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
}

NelvarDlgWin32::~NelvarDlgWin32()
{
    // The window is gone: the worker's calls now do nothing, and the stop was set on close.
    SetStopSignal(ProcessStopSignal());
    if (worker_.joinable())
        worker_.join();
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

    for (const StartValue& start : START_VALUES)
        SetDlgItemInt(start.box, start.value);
    SetDlgItemText(IDC_VERSION, AnsiToWide(NELVAR_SHORT_VERSION));
    SetDlgItemText(IDC_POWERBY, AnsiToWide(MakerSiteHost));
    SetDlgItemText(IDC_PARTNER, AnsiToWide(PartnerSiteHost));
    AddToolTips();
    SetRunningState(false);
    return true;
}

void NelvarDlgWin32::AddAboutToSystemMenu()
{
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

void NelvarDlgWin32::SetRunningState(bool running)
{
    for (int id : RUN_INPUTS)
        EnableDlgItem(id, !running);
    SetDlgItemText(IDC_PING, running ? u"Stop" : u"Ping");
}

void NelvarDlgWin32::OnCommand(int id, int notification)
{
    switch (id) {
    case IDCANCEL:
        return;  // Escape does nothing; the close box arrives as WM_CLOSE
    case IDC_PING:
        if (notification == BN_CLICKED)
            OnPingStop();
        return;
    case IDC_COPY:
    case IDC_COPY_IP:
        if (notification == BN_CLICKED)
            OnCopy(id == IDC_COPY ? IDC_OUTPUT : IDC_FAST_IP);
        return;
    case IDC_CLEAR:
        if (notification == BN_CLICKED)
            SetDlgItemText(IDC_OUTPUT, u"");
        return;
    default:
        return;
    }
}

bool NelvarDlgWin32::OnMessage(unsigned message, uintptr_t wParam, intptr_t, intptr_t& result)
{
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            AboutDlgWin32 about(Instance());
            about.DoModal(Window());
            result = 0;
            return true;
        }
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
    if (running_) {
        // Stop: idle at once; the worker notices the signal and ends by itself.
        running_ = false;
        SetRunningState(false);
        SetStopSignal(ProcessStopSignal());
        return;
    }
    // One worker at a time. A stopped worker still finishing (it waits for nothing longer
    // than one request) makes this press do nothing; the pending start of the full run
    // control comes with run/RunControl.
    if (!workerDone_)
        return;
    if (worker_.joinable())
        worker_.join();
    ResetStopSignal(ProcessStopSignal());
    running_ = true;
    workerDone_ = false;
    SetRunningState(true);
    worker_ = std::thread([this] { RunWorker(); });
}

void NelvarDlgWin32::RunWorker()
{
    const PingParameters parameters = ReadPingParameters(*this);
    ReportWriter writer(*this);
    RunPing(parameters, SystemEngineIo(), ProcessStopSignal(), writer);
    // Back to idle, unless the user already stopped this run.
    if (running_.exchange(false))
        SetRunningState(false);
    workerDone_ = true;
}

namespace {

// Hands one clipboard block of `bytes` bytes copied from `data` to the clipboard.
void PutOnClipboard(UINT format, const void* data, size_t bytes)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!block)
        return;
    if (void* target = GlobalLock(block)) {
        std::memcpy(target, data, bytes);
        GlobalUnlock(block);
        if (SetClipboardData(format, block))
            return;  // the clipboard owns it now
    }
    GlobalFree(block);
}

}  // namespace

void NelvarDlgWin32::OnCopy(int box)
{
    // The exact text, as UTF-16 and as narrow text, each with one terminating NUL.
    const std::u16string text = GetDlgItemText(box);
    const std::string narrow = WideToAnsi(text);
    if (!OpenClipboard(Window()))
        return;
    EmptyClipboard();
    PutOnClipboard(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    PutOnClipboard(CF_TEXT, narrow.c_str(), narrow.size() + 1);
    CloseClipboard();
}

void NelvarDlgWin32::OnClose()
{
    SetStopSignal(ProcessStopSignal());
    Sleep(200);
    MessageBox(u"Bye!");
    EndDialog(IDCANCEL);
}

void NelvarDlgWin32::OnPaint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window(), &paint);
    if (IsIconic(Window())) {
        SendMessageW(Window(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT client;
        GetClientRect(Window(), &client);
        const int x = (client.right - client.left - cxIcon + 1) / 2;
        const int y = (client.bottom - client.top - cyIcon + 1) / 2;
        DrawIcon(dc, x, y, static_cast<HICON>(icon_));
    } else if (logo_) {
        // The logo fills the frame IDC_LOGO, smoothly scaled.
        RECT frame;
        GetWindowRect(Item(IDC_LOGO), &frame);
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&frame), 2);
        BITMAP info;
        GetObjectW(static_cast<HBITMAP>(logo_), sizeof info, &info);
        HDC source = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(source, static_cast<HBITMAP>(logo_));
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, frame.left + 1, frame.top + 1, frame.right - frame.left - 2, frame.bottom - frame.top - 2,
                   source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
    }
    EndPaint(Window(), &paint);
}

}  // namespace win32
