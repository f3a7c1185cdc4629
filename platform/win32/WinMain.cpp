// Nelvar.exe: its command line (--watch HOST..., as on Linux), common controls, the socket
// layer, then the application object, which runs the main dialog modally.
#include "app/CNelvarApp.h"
#include "app/WindowCommandLine.h"
#include "platform/win32/Win32Desktop.h"
#include "platform/win32/Win32Dialog.h"
#include "res/Resource.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

CNelvarApp theApp;

// The arguments as UTF-8, read as the Linux window reads its own. A window program has no
// terminal: help, version and refusals are message boxes. Returns the exit status, or -1
// to go on and open the window.
int ReadArguments()
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide && i < count; ++i)
        arguments.push_back(win32::Utf8FromWide(wide[i]));
    LocalFree(wide);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    const WindowCommandLine line = ReadWindowCommandLine(int(argv.size()), argv.data(), "Nelvar");
    const std::wstring caption = win32::Win32Dialog::ApplicationName();
    switch (line.answer) {
    case WindowCommandLine::Answer::Help:
    case WindowCommandLine::Answer::Version:
        MessageBoxW(nullptr, win32::WideFromUtf8(line.text).c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
        return 0;
    case WindowCommandLine::Answer::Refused:
        MessageBoxW(nullptr, win32::WideFromUtf8(line.text).c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return 2;
    case WindowCommandLine::Answer::OpenWindow:
        break;
    }
    if (line.watch)
        theApp.watchAtStart = line.hosts;
    return -1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    if (const int status = ReadArguments(); status >= 0)
        return status;
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    // Version 1.1 is all the application needs; anything less is a failure.
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        wchar_t text[128] = {};
        LoadStringW(instance, IDS_SOCKETS_INIT_FAILED, text, 128);
        MessageBoxW(nullptr, text, win32::Win32Dialog::ApplicationName().c_str(), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    theApp.InitInstance();
    WSACleanup();
    return 0;
}
