// The window's command line as read before Qt starts: what it answers, what it refuses,
// and that Qt's own options (and their values) are left to Qt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/WindowCommandLine.h"
#include "res/Version.h"

namespace {

using Answer = WindowCommandLine::Answer;

WindowCommandLine Read(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "/usr/bin/nelvar");
    return ReadWindowCommandLine(int(arguments.size()), arguments.data(), "nelvar");
}

TEST(WindowCommandLine, AnswersRefusesOrOpensTheWindow)
{
    const std::string help = "Usage: nelvar [--watch [HOST...] | --help | --version]\n";
    const std::string version = std::string("Nelvar ") + NELVAR_VERSION_STRING + "\n";
    const struct {
        std::vector<const char*> arguments;
        Answer answer;
        std::string text;  // for Help: its first line
        bool watch;
        std::vector<std::string> hosts;
    } cases[] = {
        {{}, Answer::OpenWindow, "", false, {}},
        {{"--help"}, Answer::Help, help, false, {}},
        {{"-h"}, Answer::Help, help, false, {}},
        {{"--version"}, Answer::Version, version, false, {}},
        {{"-V"}, Answer::Version, version, false, {}},
        // A question anywhere is answered, even after a wrong argument.
        {{"foo", "-V"}, Answer::Version, version, false, {}},
        {{"--watch", "198.18.0.1", "--help"}, Answer::Help, help, false, {}},
        {{"foo"}, Answer::Refused, "nelvar: unknown argument 'foo' (see 'nelvar --help').\n", false, {}},
        {{"-x"}, Answer::Refused, "nelvar: unknown argument '-x' (see 'nelvar --help').\n", false, {}},
        {{"--versions"}, Answer::Refused, "nelvar: unknown argument '--versions' (see 'nelvar --help').\n", false, {}},
        {{"198.18.0.1", "--watch"},
         Answer::Refused,
         "nelvar: unknown argument '198.18.0.1' (see 'nelvar --help').\n",
         false,
         {}},
        {{"--watch"}, Answer::OpenWindow, "", true, {}},
        {{"--watch", "198.18.0.1", "2001:db8::1"}, Answer::OpenWindow, "", true, {"198.18.0.1", "2001:db8::1"}},
        {{"--watch", "198.18.0.1", "-x"},
         Answer::Refused,
         "nelvar: '-x' is not a host to watch (see 'nelvar --help').\n",
         false,
         {}},
        {{"--watch", ""}, Answer::Refused, "nelvar: '' is not a host to watch (see 'nelvar --help').\n", false, {}},
        // Qt's options go to Qt, with their values, in either spelling and anywhere.
        {{"-platform", "offscreen"}, Answer::OpenWindow, "", false, {}},
        {{"--platform", "offscreen", "--watch", "h"}, Answer::OpenWindow, "", true, {"h"}},
        {{"--watch", "h", "-style", "Fusion", "-reverse", "k"}, Answer::OpenWindow, "", true, {"h", "k"}},
        {{"-style=Fusion", "-display", ":9", "--watch"}, Answer::OpenWindow, "", true, {}},
        // A value is the option's, whatever it looks like...
        {{"-title", "--help"}, Answer::OpenWindow, "", false, {}},
        {{"-qwindowtitle", "foo", "--watch", "-name", "-x"}, Answer::OpenWindow, "", true, {}},
        // ...and an option missing its value at the end takes nothing.
        {{"--watch", "h", "-style"}, Answer::OpenWindow, "", true, {"h"}},
        {{"-style", "Fusion", "foo"},
         Answer::Refused,
         "nelvar: unknown argument 'foo' (see 'nelvar --help').\n",
         false,
         {}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const char* a : c.arguments)
            name += std::string("[") + a + "]";
        SCOPED_TRACE(name);
        const WindowCommandLine line = Read(c.arguments);
        EXPECT_EQ(line.answer, c.answer);
        if (c.answer == Answer::Help)
            EXPECT_EQ(line.text.substr(0, line.text.find('\n') + 1), c.text);
        else
            EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.watch, c.watch);
        EXPECT_EQ(line.hosts, c.hosts);
    }
}

// The help lists every option the window reads, one a line, in the form its manual page
// repeats; the program's name is the one it was started by.
TEST(WindowCommandLine, HelpNamesEveryOptionAndTheProgram)
{
    const char* arguments[] = {"./build/app/Nelvar", "--help"};
    const WindowCommandLine line = ReadWindowCommandLine(2, arguments, "Nelvar");
    EXPECT_EQ(line.text.rfind("Usage: Nelvar ", 0), 0U) << line.text;
    for (const char* option : {"\n      --watch [HOST...]  ", "\n  -h, --help  ", "\n  -V, --version  "})
        EXPECT_NE(line.text.find(option), std::string::npos) << option << " in " << line.text;
    EXPECT_EQ(line.text.back(), '\n');
}

}  // namespace
