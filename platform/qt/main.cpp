// Nelvar: the easiest GUI ping tool. The entry point of the Qt build.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/CNelvarApp.h"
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
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    return false;
}

// The name the program was started by, for its terminal messages.
const char* ProgramName(const char* argv0)
{
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    return slash != nullptr ? slash + 1 : (argv0 != nullptr && *argv0 != '\0' ? argv0 : "nelvar");
}

// --help and --version answer on the terminal, so they need no display. True when one did.
bool AnswerTerminalOption(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Nelvar %s\n", NELVAR_VERSION_STRING);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s [--watch [HOST...] | --help | --version]\n"
                        "Opens Nelvar's window: ping a host and see each reply and the statistics of each address.\n"
                        "The window also takes Qt's own options, such as -platform NAME.\n"
                        "      --watch [HOST...]  open the watch window too, adding the hosts to its list\n"
                        "  -h, --help             show this help and exit\n"
                        "      --version          show the version and exit\n",
                        ProgramName(argv[0]));
            return true;
        }
    }
    return false;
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
    if (AnswerTerminalOption(argc, argv))
        return 0;
    // Without this, Qt aborts with a page about platform plugins.
    if (!HasDisplay(argc, argv)) {
        std::fputs("Nelvar needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty).\n",
                   stderr);
        return 1;
    }
    // The application's name, the caption of its message boxes, is the executable's
    // file name (Qt's default).
    QApplication application(argc, argv);
    // Qt has taken out the options it knows; the window reads only --watch and its hosts.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--watch") != 0) {
            std::fprintf(stderr, "%s: unknown argument '%s' (see '%s --help').\n", ProgramName(argv[0]), argv[1],
                         ProgramName(argv[0]));
            return 2;
        }
        std::vector<std::string> hosts;
        for (int i = 2; i < argc; ++i) {
            if (argv[i][0] == '-') {
                std::fprintf(stderr, "%s: '%s' is not a host to watch (see '%s --help').\n", ProgramName(argv[0]),
                             argv[i], ProgramName(argv[0]));
                return 2;
            }
            hosts.emplace_back(argv[i]);
        }
        theApp.watchAtStart = std::move(hosts);
    }
    // Lets Wayland desktops match the window with its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.nelvar.Nelvar"));
    theApp.InitInstance();
    return 0;
}
