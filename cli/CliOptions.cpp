#include "cli/CliOptions.h"

#include "run/RunTables.h"
#include "res/Resource.h"
#include "res/Version.h"

#include <climits>
#include <cstdint>

namespace {

enum OptionKind : int32_t {
    OPTION_NUMBER = 0,  // a signed 32-bit value into a field of PingParameters
    OPTION_FLAG = 1,    // switches a bool of the settings on
    OPTION_HELP = 2,
    OPTION_VERSION = 3,
};

using FlagField = bool& (*)(CliSettings&);

struct CliOption {
    const char* name;  // long form, without "--"
    char shortName;
    OptionKind kind;
    int32_t PingParameters::*number;  // OPTION_NUMBER
    int box;                          // OPTION_NUMBER: the window's box whose range rule applies; 0: none
    FlagField flag;                   // OPTION_FLAG
    const char* valueName;
    const char* help;
};

bool& DontFragmentField(CliSettings& s)
{
    return s.ping.dontFragment;
}

bool& JsonField(CliSettings& s)
{
    return s.json;
}

// In the order of --help.
const CliOption CLI_OPTIONS[] = {
    {"count", 'c', OPTION_NUMBER, &PingParameters::count, 0, nullptr, "N",
     "requests per address; 0 or less sends none"},
    {"ttl", 't', OPTION_NUMBER, &PingParameters::ttl, IDC_TTL, nullptr, "N", "IP time to live"},
    {"bytes", 's', OPTION_NUMBER, &PingParameters::bytes, IDC_BYTES, nullptr, "N", "data bytes in each request"},
    {"timeout", 'W', OPTION_NUMBER, &PingParameters::timeout, IDC_TIMEOUT, nullptr, "MS",
     "how long to wait for each reply"},
    {"interval", 'i', OPTION_NUMBER, &PingParameters::interval, IDC_INTERVAL, nullptr, "MS", "wait after each request"},
    {"df", 'M', OPTION_FLAG, nullptr, 0, DontFragmentField, nullptr, "set Don't Fragment on the requests"},
    {"json", 'j', OPTION_FLAG, nullptr, 0, JsonField, nullptr, "write one JSON object per event (see below)"},
    {"help", 'h', OPTION_HELP, nullptr, 0, nullptr, nullptr, "show this help and exit"},
    {"version", 'V', OPTION_VERSION, nullptr, 0, nullptr, nullptr, "show the version and exit"},
};

// The setting that each of the window's numeric boxes holds; the defaults are the
// window's start values.
struct BoxField {
    int box;
    int32_t PingParameters::*field;
};
const BoxField BOX_FIELDS[] = {
    {IDC_TTL, &PingParameters::ttl},           {IDC_BYTES, &PingParameters::bytes},
    {IDC_COUNT, &PingParameters::count},       {IDC_TIMEOUT, &PingParameters::timeout},
    {IDC_INTERVAL, &PingParameters::interval},
};

const NumberRule* RuleOf(int box)
{
    for (const NumberRule& rule : NUMBER_RULES) {
        if (rule.box == box)
            return &rule;
    }
    return nullptr;
}

// Optional minus sign, then decimal digits and nothing else. False when the text is not
// such a number; `value` saturates far outside the 32-bit range so that it stays out of it.
bool ParseNumber(const std::string& text, int64_t& value)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size())
        return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        if (magnitude < (int64_t(1) << 40))
            magnitude = magnitude * 10 + (text[i] - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// Checks one number against the window's rule for its box and stores it; the error
// message otherwise.
std::string SetNumber(const CliOption& option, const std::string& text, CliSettings& settings)
{
    int64_t value = 0;
    if (!ParseNumber(text, value))
        return std::string("--") + option.name + ": '" + text + "' is not a number";
    const NumberRule* rule = RuleOf(option.box);
    if (rule != nullptr) {
        // The window reads the box as a signed 32-bit number and compares it unsigned, so
        // negatives fail with the same message as numbers that are too large.
        if (value < 0 || value > int64_t(rule->upperBound))
            return std::string("--") + option.name + ": " + rule->message;
    } else if (value < INT32_MIN || value > INT32_MAX) {
        return std::string("--") + option.name + ": Valid range is from " + std::to_string(INT32_MIN) + " to " +
               std::to_string(INT32_MAX) + "!";
    }
    settings.ping.*option.number = int32_t(value);
    return "";
}

const CliOption* FindLong(const std::string& name)
{
    for (const CliOption& option : CLI_OPTIONS) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

const CliOption* FindShort(char letter)
{
    for (const CliOption& option : CLI_OPTIONS) {
        if (letter == option.shortName)
            return &option;
    }
    return nullptr;
}

bool IsAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// White space removed at the end, then at the start, as the window trims its host box.
std::string TrimHost(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && IsAsciiBlank(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && IsAsciiBlank(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

CliCommand UsageError(std::string message)
{
    CliCommand command;
    command.action = CLI_USAGE_ERROR;
    command.error = std::move(message);
    return command;
}

}  // namespace

CliSettings DefaultCliSettings()
{
    CliSettings settings;
    for (const BoxField& box : BOX_FIELDS)
        settings.ping.*box.field = StartValueOf(box.box, 0);
    return settings;
}

CliCommand ParseCommandLine(const std::vector<std::string>& args)
{
    CliCommand command;
    command.settings = DefaultCliSettings();
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const CliOption* option = nullptr;
        std::string value;
        bool hasValue = false;
        std::string shown;  // the option as the user wrote it, for messages
        if (arg[1] == '-') {
            const size_t equals = arg.find('=');
            shown = arg.substr(0, equals);
            option = FindLong(arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else {
            shown = arg.substr(0, 2);
            option = FindShort(arg[1]);
            if (arg.size() > 2) {
                value = arg.substr(2);
                hasValue = true;
            }
        }
        if (option == nullptr)
            return UsageError("unknown option '" + shown + "'");
        if (option->kind != OPTION_NUMBER && hasValue)
            return UsageError("option '" + shown + "' takes no value");
        switch (option->kind) {
        case OPTION_NUMBER: {
            if (!hasValue) {
                if (i + 1 == args.size())
                    return UsageError("option '" + shown + "' needs a value");
                value = args[++i];
            }
            const std::string error = SetNumber(*option, value, command.settings);
            if (!error.empty())
                return UsageError(error);
            break;
        }
        case OPTION_FLAG:
            option->flag(command.settings) = true;
            break;
        case OPTION_HELP:
            command.action = CLI_HELP;
            return command;
        case OPTION_VERSION:
            command.action = CLI_VERSION;
            return command;
        }
    }
    if (operands.empty())
        return UsageError("no host given");
    if (operands.size() > 1)
        return UsageError("unexpected argument '" + operands[1] + "'");
    const std::string host = TrimHost(operands[0]);
    // A line break would put a line of the user's own into the report.
    if (host.find_first_of("\r\n") != std::string::npos)
        return UsageError("the host name must be a single line");
    command.settings.ping.host = host;
    return command;
}

std::string HelpText()
{
    const CliSettings defaults = DefaultCliSettings();
    std::string text = "Usage: nelvar-cli [OPTION]... HOST\n"
                       "Pings every address of HOST in turn and names the fastest.\n"
                       "HOST's IPv4 addresses, or its IPv6 ones (ICMPv6) when it has none or is an IPv6\n"
                       "address itself; --ttl then sets the hop limit.\n\n"
                       "Options:\n";
    for (const CliOption& option : CLI_OPTIONS) {
        std::string left = std::string("  -") + option.shortName + ", --" + option.name;
        if (option.valueName != nullptr)
            left += std::string(" ") + option.valueName;
        if (left.size() < 24)
            left.resize(24, ' ');
        else
            left += "  ";
        std::string line = left + option.help;
        if (option.kind == OPTION_NUMBER) {
            line += " (";
            const NumberRule* rule = RuleOf(option.box);
            if (rule != nullptr)
                line += "0 to " + std::to_string(rule->upperBound) + ", ";
            line += "default " + std::to_string(defaults.ping.*option.number) + ")";
        }
        text += line + "\n";
    }
    text += "\nA value out of range, or one that is not a number, is refused (exit status 2).\n"
            "Ctrl+C stops the run like the window's Stop button: the current address's\n"
            "statistics, then \"User canceled\"; a second Ctrl+C ends it at once.\n"
            "Messages, and the resolver's own diagnostic, go to standard error.\n\n"
            "Output: the window's report line for line, then \"Fast IP: ADDRESS\" when an\n"
            "address answered. With --json, one object per line instead, each with an\n"
            "\"event\" member:\n"
            "  address         a resolved address: address\n"
            "  reply           echo reply: address, seq, bytes, from, ttl, rtt_us\n"
            "  timeout         no answer in time: address, seq, bytes\n"
            "  ttl_expired, unreachable, reassembly_expired, other_reply\n"
            "                  an ICMP error or other answer: address, seq, bytes, from, ttl,\n"
            "                  rtt_us, icmp_type, icmp_code\n"
            "  needs_fragment  too big with Don't Fragment set: address, seq, bytes\n"
            "  error           a request failed: address, seq, bytes, message, status, code;\n"
            "                  or the host did not resolve: host, message \"Bad host name\"\n"
            "  statistics      address, sent, received, lost, loss_percent, min_us, avg_us,\n"
            "                  max_us, mdev_us (null when nothing was received)\n"
            "  fastest         the address with the lowest average so far: address\n"
            "  end             the last event: cancelled (true after Ctrl+C)\n"
            "seq counts the requests of an address from 0; times are in microseconds.\n\n"
            "Exit status: 0 when an echo reply came, 1 when none did, 2 for a host name\n"
            "that does not resolve or bad usage.\n"
            "Sending ICMP needs datagram ICMP sockets (net.ipv4.ping_group_range holding one\n"
            "of the user's groups), or the cap_net_raw capability (cap_net_raw+p on the file;\n"
            "it is given up at start-up), or root.\n";
    return text;
}

std::string VersionText()
{
    return std::string("nelvar-cli ") + NELVAR_VERSION_STRING + "\n";
}
