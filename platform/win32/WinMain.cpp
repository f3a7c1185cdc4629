// Nelvar.exe: common controls, the socket layer, then the application object, which runs
// the main dialog modally.
#include "app/CNelvarApp.h"
#include "platform/win32/Win32Dialog.h"
#include "res/Resource.h"

#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

namespace {
CNelvarApp theApp;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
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
