// The command line of nelvar-cli: one table of options, read into the run's settings.
// Numbers follow the window's boxes: the same start values and range rules, except that
// a value out of range or not a number is refused instead of replaced. The short forms
// keep ping's habits: -i, -W and -w take seconds (with fractions), -M takes do or dont.
#pragma once
#include "cli/CliSystem.h"
#include "run/RunEvents.h"

#include <cstdint>
#include <string>
#include <vector>

// Which family of a name's addresses the run pings (-4, -6).
enum CliFamily : int32_t {
    CLI_FAMILY_ANY = 0,  // IPv4, or IPv6 when the host has no IPv4 address
    CLI_FAMILY_IPV4 = 4,
    CLI_FAMILY_IPV6 = 6,
};

struct CliSettings {
    PingParameters ping;             // the window's start values until an option says otherwise; host: the first
    std::vector<std::string> hosts;  // every HOST operand, trimmed, in the order given
    bool json = false;
    bool quiet = false;       // -q: only the statistics
    bool timestamps = false;  // -D: "[seconds.microseconds]" before each line
    bool loop = false;        // -l: until interrupted (ping.count is then its largest value)
    CliFamily family = CLI_FAMILY_ANY;
    std::string source;                        // -I: an interface name or a numeric address; empty: the system's choice
    int64_t deadlineMs = 0;                    // -w: the whole run ends after this long; 0: no deadline
    bool metrics = false;                      // --metrics given
    std::string metricsAddress = "127.0.0.1";  // numeric, IPv6 without brackets
    uint16_t metricsPort = 0;
};

enum CliAction : int32_t {
    CLI_RUN = 0,
    CLI_HELP = 1,     // print the help text, exit 0
    CLI_VERSION = 2,  // print the version, exit 0
    CLI_USAGE_ERROR = 3,
};

struct CliCommand {
    CliAction action = CLI_RUN;
    CliSettings settings;  // filled as far as the arguments were read, also on a refusal
    std::string error;     // CLI_USAGE_ERROR: one line for standard error, without the program name
};

// How many hosts one invocation pings at once, each on a thread of its own.
constexpr size_t CLI_MAX_HOSTS = 10000;

// The window's start values: count 4, TTL 128, 32 bytes, timeout 5000 ms, interval 500 ms.
CliSettings DefaultCliSettings();

// Reads the arguments after the program name. Options may come before or after the hosts;
// "--" ends the options. A value goes in the next argument or after '=' (long form) or
// straight after the letter (short form). Short options bundle as getopt's do: "-qc3" is
// "-q -c 3"; a letter that takes a value takes the rest of the argument. An option that
// only other systems have is refused with "... is not available on SYSTEM".
CliCommand ParseCommandLine(const std::vector<std::string>& args, CliPlatform platform = ThisPlatform());

// The --help text, naming every option the platform has with its short form and default,
// and saying what the platform does.
std::string HelpText(CliPlatform platform = ThisPlatform());
// "nelvar-cli 2.0.0.1"
std::string VersionText();
