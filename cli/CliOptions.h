// The command line of nelvar-cli: one table of options, read into the run's settings.
// Numbers follow the window's boxes: the same start values and range rules, except that
// a value out of range or not a number is refused instead of replaced.
#pragma once
#include "run/RunEvents.h"

#include <string>
#include <vector>

struct CliSettings {
    PingParameters ping;  // the window's start values until an option says otherwise
    bool json = false;
};

enum CliAction : int32_t {
    CLI_RUN = 0,
    CLI_HELP = 1,     // print the help text, exit 0
    CLI_VERSION = 2,  // print the version, exit 0
    CLI_USAGE_ERROR = 3,
};

struct CliCommand {
    CliAction action = CLI_RUN;
    CliSettings settings;
    std::string error;  // CLI_USAGE_ERROR: one line for standard error, without the program name
};

// The window's start values: count 4, TTL 128, 32 bytes, timeout 5000 ms, interval 500 ms.
CliSettings DefaultCliSettings();

// Reads the arguments after the program name. Options may come before or after the host;
// "--" ends the options. A value goes in the next argument or after '=' (long form) or
// straight after the letter (short form).
CliCommand ParseCommandLine(const std::vector<std::string>& args);

// The --help text, naming every option of the table with its short form and default.
std::string HelpText();
// "nelvar-cli 2.0.0.1"
std::string VersionText();
