// Nelvar: the easiest GUI ping tool. The entry point of the Qt build.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/CNelvarApp.h"
#include "app/WindowCommandLine.h"
#include "res/Version.h"
#include "engine/Startup.h"
#include "platform/posix/SecureEnvironment.h"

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
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

// The name the program was started by, for its terminal messages.
const char* ProgramName(const char* argv0)
{
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr && *argv0 != '\0' ? argv0 : "nelvar");
}

}  // namespace

int main(int argc, char** argv)
{
    // Before anything can load code (Qt's plugins): the raw sockets where no datagram socket
    // serves, then no capability for the rest of the process. An open failure is what each
    // run reports itself.
    if (const int error = TakeStartupSockets()) {
        std::fprintf(stderr, "Nelvar could not give up its privileges: %s\n", std::strerror(error));
        return 1;
    }
    // Started with a capability: nothing the user names may load code beside the socket.
    if (IsSecureExecution()) {
        RemoveCodeLoadingVariables();
        if (const char* option = CodeLoadingArgument(argc, argv)) {
            std::fprintf(stderr, "%s: %s is refused when Nelvar starts with a capability.\n", ProgramName(argv[0]),
                         option);
            return 2;
        }
    }
    // Every question about the arguments is answered here, on the terminal, before a
    // display is needed.
    const WindowCommandLine line = ReadWindowCommandLine(argc, argv, ProgramName(argv[0]));
    switch (line.answer) {
    case WindowCommandLine::Answer::Help:
    case WindowCommandLine::Answer::Version:
        std::fputs(line.text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case WindowCommandLine::Answer::Refused:
        std::fputs(line.text.c_str(), stderr);
        return 2;
    case WindowCommandLine::Answer::OpenWindow:
        break;
    }
    // Without this, Qt aborts with a page about platform plugins.
    if (!HasDisplay(argc, argv)) {
        std::fputs("Nelvar needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n",
                   stderr);
        return 1;
    }
    // The application's name, the caption of its message boxes, is the executable's
    // file name (Qt's default).
    QApplication application(argc, argv);
    // Qt has taken out its own options; the window reads only --watch and its hosts.
    if (line.watch)
        theApp.watchAtStart = line.hosts;
    // Lets Wayland desktops match the window with its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.nelvar.Nelvar"));
    theApp.InitInstance();
    return 0;
}
