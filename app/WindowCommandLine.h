// The window's command line, read before Qt starts and before a display is looked for, so
// that every question about it is answered on a terminal alone.
#pragma once
#include <string>
#include <vector>

struct WindowCommandLine {
    enum class Answer {
        OpenWindow,  // start Qt and open the window (a display is needed from here on)
        Help,        // print `text` on standard output, exit 0
        Version,     // the same
        Refused,     // print `text` on standard error, exit 2
    };
    Answer answer = Answer::OpenWindow;
    bool watch = false;              // --watch was given
    std::vector<std::string> hosts;  // the hosts that followed it
    std::string text;                // Help, Version and Refused: the whole text, line end included
};

// Reads argv[1..argc-1]. Qt's own options and their values are passed over: Qt takes them
// out itself. -h/--help or -V/--version anywhere answers; otherwise the only argument the
// window reads is --watch, first, followed by hosts (never an option). `program` is the
// name the messages use.
WindowCommandLine ReadWindowCommandLine(int argc, const char* const* argv, const std::string& program);
