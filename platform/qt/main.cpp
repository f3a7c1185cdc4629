// Nelvar: the easiest GUI ping tool. The entry point of the Qt build.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/CNelvarApp.h"

namespace {
CNelvarApp theApp;
}

namespace {
// True when Qt has some display to open: an X or Wayland display, or a platform chosen.
bool HasDisplay(int argc, char** argv)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    return false;
}
}  // namespace

int main(int argc, char** argv)
{
    // Without this, Qt aborts with a page about platform plugins.
    if (!HasDisplay(argc, argv)) {
        std::fputs("Nelvar needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n",
                   stderr);
        return 1;
    }
    // The application's name, the caption of its message boxes, is the executable's
    // file name (Qt's default).
    QApplication application(argc, argv);
    theApp.InitInstance();
    return 0;
}
