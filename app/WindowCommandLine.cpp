/*
 * Sorts the arguments in one pass: a help or version request ends it at once, Qt's options are
 * stepped over with their values, and the rest is collected. The remainder is judged only after
 * that pass, so a bad argument does not hide a later --help. Nothing here prints or exits; the
 * result carries the answer and its text.
 */
#include "app/WindowCommandLine.h"

#include <cstring>

#include "res/Version.h"

namespace {

// The options Qt's application takes out of the command line (QGuiApplication, QApplication
// and the X11 platform), each also written with "--". Those with a value take the next
// argument; a few also take it after "=".
struct QtOption {
    const char* name;
    bool takesValue;
};

const QtOption QT_OPTIONS[] = {
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qwindowgeometry", true},
    {"-geometry", true},
    {"-qwindowtitle", true},
    {"-title", true},
    {"-qwindowicon", true},
    {"-icon", true},
    {"-session", true},
    {"-display", true},
    {"-name", true},
    {"-visual", true},
    {"-style", true},
    {"-stylesheet", true},
    {"-reverse", false},
    {"-widgetcount", false},
    {"-nograb", false},
    {"-dograb", false},
    {"-testability", false},
    {"-qdevel", false},
    {"-qdebug", false},
};
const char* const QT_OPTIONS_WITH_EQUALS[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};

// How many arguments, from `argument` on, are a Qt option and its value: 0 when it is none.
int QtOptionLength(const char* argument)
{
    if (argument[0] != '-')
        return 0;
    // Skips one dash only: "--style" is compared as "-style", while a bare "--" becomes "-" and
    // matches no option.
    const char* name = argument[1] == '-' ? argument + 1 : argument;  // Qt reads "--name" as "-name"
    for (const QtOption& option : QT_OPTIONS)
        if (std::strcmp(name, option.name) == 0)
            return option.takesValue ? 2 : 1;
    // Here the value sits in the same argument, so "-style=fusion" counts as 1, not 2. An option
    // without such a prefix, as in "-title=x", gives 0 and is left to the window, which refuses
    // it.
    for (const char* prefix : QT_OPTIONS_WITH_EQUALS)
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return 1;
    return 0;
}

bool Is(const char* argument, const char* shortForm, const char* longForm)
{
    return std::strcmp(argument, shortForm) == 0 || std::strcmp(argument, longForm) == 0;
}

std::string HelpText(const std::string& program)
{
    return "Usage: " + program +
           " [--watch [HOST...] | --help | --version]\n"
           "Opens Nelvar's window: ping a host and see each reply and the statistics of each address.\n"
           "HOST is a name, an IPv4 address or an IPv6 address.\n"
           "The window also takes Qt's own options, such as -platform NAME.\n"
           "      --watch [HOST...]  open the watch window too, adding the hosts to its list\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n";
}

WindowCommandLine Refuse(const std::string& program, const std::string& what)
{
    WindowCommandLine line;
    line.answer = WindowCommandLine::Answer::Refused;
    line.text = program + ": " + what + " (see '" + program + " --help').\n";
    return line;
}

}  // namespace

WindowCommandLine ReadWindowCommandLine(int argc, const char* const* argv, const std::string& program)
{
    std::vector<const char*> own;  // the arguments Qt leaves to the window
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr)
            continue;
        WindowCommandLine line;
        if (Is(argument, "-h", "--help")) {
            line.answer = WindowCommandLine::Answer::Help;
            line.text = HelpText(program);
            return line;
        }
        if (Is(argument, "-V", "--version")) {
            line.answer = WindowCommandLine::Answer::Version;
            line.text = std::string("Nelvar ") + NELVAR_VERSION_STRING + "\n";
            return line;
        }
        if (const int length = QtOptionLength(argument)) {
            // The loop's own ++i makes the last step: for "-platform offscreen" at i = 1, the
            // length 2 moves i to 2 and the loop goes on at 3. The value is never examined, so the
            // "--help" in "-title --help" is taken as a title. A missing value just ends the loop.
            i += length - 1;
            continue;
        }
        own.push_back(argument);
    }
    WindowCommandLine line;
    if (own.empty())
        return line;
    if (std::strcmp(own.front(), "--watch") != 0)
        return Refuse(program, "unknown argument '" + std::string(own.front()) + "'");
    line.watch = true;
    for (size_t i = 1; i < own.size(); ++i) {
        // A leading dash is refused even after --watch, which also catches a second --watch; an
        // empty argument is refused too. Names are not resolved here.
        if (own[i][0] == '-' || own[i][0] == '\0')
            return Refuse(program, "'" + std::string(own[i]) + "' is not a host to watch");
        line.hosts.emplace_back(own[i]);
    }
    return line;
}
