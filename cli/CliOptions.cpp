#include "cli/CliOptions.h"

#include "cli/CliSystem.h"
#include "run/RunTables.h"
#include "res/Resource.h"
#include "res/Version.h"

#include <climits>
#include <cstdint>

namespace {

enum OptionKind : int32_t {
    OPTION_NUMBER = 0,   // a whole number into a field of PingParameters, by the box's rule
    OPTION_SECONDS = 1,  // seconds with up to three decimals, kept as milliseconds in a field
    OPTION_FLAG = 2,     // switches a bool of the settings on
    OPTION_VALUE = 3,    // a value of its own kind, read by the option's function
    OPTION_HELP = 4,
    OPTION_VERSION = 5,
};

using FlagField = bool& (*)(CliSettings&);
// Reads the value into the settings; the message (without the option's name) when refused.
using ValueReader = std::string (*)(const std::string& value, CliSettings& settings);

struct CliOption {
    const char* name;  // long form, without "--"; nullptr: none
    char shortName;    // 0: none
    OptionKind kind;
    int32_t PingParameters::*number;  // OPTION_NUMBER, OPTION_SECONDS
    int box;                          // OPTION_NUMBER, OPTION_SECONDS: the window's box whose range applies
    FlagField flag;                   // OPTION_FLAG
    ValueReader read;                 // OPTION_VALUE
    const char* valueName;            // nullptr: takes no value
    const char* help;
    uint32_t platforms = PLATFORM_ALL;  // the systems that have it (CliPlatform)
};

bool& DontFragmentField(CliSettings& s)
{
    return s.ping.dontFragment;
}
bool& JsonField(CliSettings& s)
{
    return s.json;
}
bool& QuietField(CliSettings& s)
{
    return s.quiet;
}
bool& TimestampsField(CliSettings& s)
{
    return s.timestamps;
}
bool& LoopField(CliSettings& s)
{
    return s.loop;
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

// Seconds as ping writes them: "2", "0.2", ".5", "1.", in milliseconds. The message when
// the text is not such a number or is finer than a millisecond (never rounded away).
// The value saturates far above every range.
std::string ParseSeconds(const std::string& text, int64_t& ms)
{
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    bool digits = !whole.empty() || !fraction.empty();
    for (const char c : whole + fraction)
        digits = digits && c >= '0' && c <= '9';
    if (!digits)
        return "'" + text + "' is not a number of seconds";
    int64_t seconds = 0;
    for (const char c : whole) {
        if (seconds < (int64_t(1) << 30))
            seconds = seconds * 10 + (c - '0');
    }
    int64_t thousandths = 0;
    for (size_t i = 0; i < fraction.size(); ++i) {
        if (i < 3)
            thousandths = thousandths * 10 + (fraction[i] - '0');
        else if (fraction[i] != '0')
            return "'" + text + "' is finer than a millisecond";
    }
    for (size_t i = fraction.size(); i < 3; ++i)
        thousandths *= 10;
    ms = seconds * 1000 + thousandths;
    return "";
}

// "10000" ms as "10", "65500" as "65.5".
std::string SecondsText(int64_t ms)
{
    std::string text = std::to_string(ms / 1000);
    int64_t rest = ms % 1000;
    if (rest == 0)
        return text;
    std::string decimals = std::to_string(1000 + rest).substr(1);
    while (decimals.back() == '0')
        decimals.pop_back();
    return text + "." + decimals;
}

std::string ReadCount(const std::string& text, CliSettings& settings)
{
    int64_t value = 0;
    if (!ParseNumber(text, value))
        return "'" + text + "' is not a number";
    if (value == 0)
        return "0 would send nothing; use --loop (-l) to ping until interrupted";
    if (value < 1 || value > INT32_MAX)
        return "Valid range is from 1 to " + std::to_string(INT32_MAX) + "!";
    settings.ping.count = int32_t(value);
    return "";
}

std::string ReadTtl(const std::string& text, CliSettings& settings)
{
    int64_t value = 0;
    if (!ParseNumber(text, value))
        return "'" + text + "' is not a number";
    // The window's box allows 0, but Linux refuses IP_TTL 0: say so rather than send
    // with some other TTL. Windows has the box's own rule (CLI_OPTIONS).
    if (value == 0)
        return "Linux refuses TTL 0; give 1 to 255";
    if (value < 1 || value > 255)
        return "Valid range is from 1 to 255!";
    settings.ping.ttl = int32_t(value);
    return "";
}

std::string ReadPathMtu(const std::string& text, CliSettings& settings)
{
    if (text == "do")
        settings.ping.dontFragment = true;
    else if (text == "dont")
        settings.ping.dontFragment = false;
    else
        return "'" + text + "' is not 'do' or 'dont'";
    return "";
}

std::string ReadFamily4(const std::string&, CliSettings& settings)
{
    settings.family = CLI_FAMILY_IPV4;
    return "";
}
std::string ReadFamily6(const std::string&, CliSettings& settings)
{
    settings.family = CLI_FAMILY_IPV6;
    return "";
}

bool IsNumericAddress(const std::string& text)
{
    return NumericAddressFamily(text) != FAMILY_ANY;
}

// An interface name as the kernel takes one, or a numeric address; whether it exists is
// the system's to say when the run starts.
std::string ReadSource(const std::string& text, CliSettings& settings)
{
    if (!IsNumericAddress(text) && (text.empty() || text.size() >= InterfaceNameSize() || text == "." || text == ".." ||
                                    text.find_first_of("/: \t\r\n") != std::string::npos))
        return "'" + text + "' is neither an interface name nor a numeric address";
    settings.source = text;
    return "";
}

std::string ReadDeadline(const std::string& text, CliSettings& settings)
{
    int64_t ms = 0;
    std::string error = ParseSeconds(text, ms);
    if (!error.empty())
        return error;
    if (ms == 0 || ms > INT32_MAX)
        return "Valid range is from 0.001 to " + SecondsText(INT32_MAX) + " seconds!";
    settings.deadlineMs = ms;
    return "";
}

// [ADDRESS:]PORT; an IPv6 address in brackets ("[::1]:9100"). Numeric only: the listening
// address never waits for a name server.
std::string ReadMetrics(const std::string& text, CliSettings& settings)
{
    std::string address = "127.0.0.1";
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos)
            return "'" + text + "' is not [ADDRESS]:PORT";
        address = text.substr(1, close - 1);
        port = text.substr(close + 2);
        if (NumericAddressFamily(address) != FAMILY_IPV6)
            return "'" + address + "' is not a numeric IPv6 address";
    } else if (text.find(':') != std::string::npos) {
        const size_t colon = text.find(':');
        if (text.find(':', colon + 1) != std::string::npos)
            return "'" + text + "': write an IPv6 address in brackets, as [::1]:9100";
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (NumericAddressFamily(address) != FAMILY_IPV4)
            return "'" + address + "' is not a numeric IPv4 address";
    }
    int64_t value = 0;
    if (!ParseNumber(port, value) || port[0] == '-')
        return "'" + port + "' is not a port number";
    if (value < 1 || value > 65535)
        return "the port must be 1 to 65535";
    settings.metrics = true;
    settings.metricsAddress = address;
    settings.metricsPort = uint16_t(value);
    return "";
}

// In the order of --help.
const CliOption CLI_OPTIONS[] = {
    {"count", 'c', OPTION_VALUE, nullptr, 0, nullptr, ReadCount, "N", "requests per address (default 4)"},
    {"loop", 'l', OPTION_FLAG, nullptr, 0, LoopField, nullptr, nullptr, "ping until interrupted (or until -w)"},
    {nullptr, 'i', OPTION_SECONDS, &PingParameters::interval, IDC_INTERVAL, nullptr, nullptr, "SECONDS",
     "wait after each request"},
    {"interval", 0, OPTION_NUMBER, &PingParameters::interval, IDC_INTERVAL, nullptr, nullptr, "MS",
     "the same in milliseconds"},
    {nullptr, 'W', OPTION_SECONDS, &PingParameters::timeout, IDC_TIMEOUT, nullptr, nullptr, "SECONDS",
     "time to wait for each reply"},
    {"timeout", 0, OPTION_NUMBER, &PingParameters::timeout, IDC_TIMEOUT, nullptr, nullptr, "MS",
     "the same in milliseconds"},
    {"deadline", 'w', OPTION_VALUE, nullptr, 0, nullptr, ReadDeadline, "SECONDS",
     "end the run after this long, with statistics"},
    {"ttl", 't', OPTION_VALUE, nullptr, 0, nullptr, ReadTtl, "TTL", "time to live, hop limit (1 to 255, default 128)",
     PLATFORM_LINUX},
    // Winsock is asked for TTL 0 as the window's run asks it; where it refuses, the run's
    // report says which TTL the requests carry instead.
    {"ttl", 't', OPTION_NUMBER, &PingParameters::ttl, IDC_TTL, nullptr, nullptr, "TTL", "time to live, hop limit",
     PLATFORM_WINDOWS},
    {"bytes", 's', OPTION_NUMBER, &PingParameters::bytes, IDC_BYTES, nullptr, nullptr, "BYTES",
     "data bytes in each request"},
    {nullptr, 'M', OPTION_VALUE, nullptr, 0, nullptr, ReadPathMtu, "do|dont",
     "do: set Don't Fragment; dont: not (default)"},
    {"df", 0, OPTION_FLAG, nullptr, 0, DontFragmentField, nullptr, nullptr, "the same as -M do"},
    {"ipv4", '4', OPTION_VALUE, nullptr, 0, nullptr, ReadFamily4, nullptr, "only the IPv4 addresses of HOST"},
    {"ipv6", '6', OPTION_VALUE, nullptr, 0, nullptr, ReadFamily6, nullptr, "only the IPv6 addresses of HOST"},
    {"interface", 'I', OPTION_VALUE, nullptr, 0, nullptr, ReadSource, "SOURCE", "send from this interface or address",
     PLATFORM_LINUX},
    {"interface", 'I', OPTION_VALUE, nullptr, 0, nullptr, ReadSource, "ADDRESS", "send from this IPv4 address",
     PLATFORM_WINDOWS},
    {"quiet", 'q', OPTION_FLAG, nullptr, 0, QuietField, nullptr, nullptr, "only the statistics and the summary"},
    {"timestamps", 'D', OPTION_FLAG, nullptr, 0, TimestampsField, nullptr, nullptr,
     "each line after [seconds.microseconds] of its event"},
    {"json", 'j', OPTION_FLAG, nullptr, 0, JsonField, nullptr, nullptr, "one JSON object per event (see below)"},
    {"metrics", 0, OPTION_VALUE, nullptr, 0, nullptr, ReadMetrics, "[ADDRESS:]PORT",
     "serve Prometheus metrics (see below)", PLATFORM_LINUX},
    {"help", 'h', OPTION_HELP, nullptr, 0, nullptr, nullptr, nullptr, "show this help and exit"},
    {"version", 'V', OPTION_VERSION, nullptr, 0, nullptr, nullptr, nullptr, "show the version and exit"},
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

// The option as messages name it: its long form where it has one.
std::string NameOf(const CliOption& option)
{
    return option.name != nullptr ? std::string("--") + option.name : std::string("-") + option.shortName;
}

// Checks one number against the window's rule for its box and stores it; the error
// message otherwise. OPTION_SECONDS reads seconds and checks the milliseconds.
std::string SetNumber(const CliOption& option, const std::string& text, CliSettings& settings)
{
    int64_t value = 0;
    if (option.kind == OPTION_SECONDS) {
        std::string error = ParseSeconds(text, value);
        if (!error.empty())
            return error;
    } else if (!ParseNumber(text, value)) {
        return "'" + text + "' is not a number";
    }
    const NumberRule* rule = RuleOf(option.box);
    if (rule != nullptr) {
        // The window reads the box as a signed 32-bit number and compares it unsigned, so
        // negatives fail with the same message as numbers that are too large.
        if (value < 0 || value > int64_t(rule->upperBound)) {
            if (option.kind == OPTION_SECONDS)
                return "Valid range is from 0 to " + SecondsText(rule->upperBound) + " seconds!";
            return rule->message;
        }
    } else if (value < INT32_MIN || value > INT32_MAX) {
        return "Valid range is from " + std::to_string(INT32_MIN) + " to " + std::to_string(INT32_MAX) + "!";
    }
    settings.ping.*option.number = int32_t(value);
    return "";
}

bool Has(const CliOption& option, CliPlatform platform)
{
    return (option.platforms & platform) != 0;
}

// The option of that name on the platform; with `elsewhere`, also one only other systems have.
const CliOption* FindLong(const std::string& name, CliPlatform platform, bool elsewhere = false)
{
    for (const CliOption& option : CLI_OPTIONS) {
        if (option.name != nullptr && name == option.name && (elsewhere || Has(option, platform)))
            return &option;
    }
    return nullptr;
}

const CliOption* FindShort(char letter, CliPlatform platform, bool elsewhere = false)
{
    for (const CliOption& option : CLI_OPTIONS) {
        if (option.shortName != 0 && letter == option.shortName && (elsewhere || Has(option, platform)))
            return &option;
    }
    return nullptr;
}

const char* PlatformName(CliPlatform platform)
{
    return platform == PLATFORM_WINDOWS ? "Windows" : "Linux";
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

// Applies one option with its value (empty for those that take none). The message when
// refused, with the option's name.
std::string Apply(const CliOption& option, const std::string& value, CliSettings& settings)
{
    std::string error;
    switch (option.kind) {
    case OPTION_NUMBER:
    case OPTION_SECONDS:
        error = SetNumber(option, value, settings);
        break;
    case OPTION_FLAG:
        option.flag(settings) = true;
        break;
    case OPTION_VALUE:
        error = option.read(value, settings);
        break;
    case OPTION_HELP:
    case OPTION_VERSION:
        break;
    }
    return error.empty() ? error : NameOf(option) + ": " + error;
}

struct Parser {
    const std::vector<std::string>& args;
    CliPlatform platform;
    CliCommand command;
    bool countGiven = false;

    // Takes the option with its value: `inline` when the argument held it, else the next
    // argument. False when the parse ends here (refused, or help or version).
    bool Take(const CliOption& option, const std::string& shown, const std::string* attached, size_t& i)
    {
        std::string value;
        if (option.valueName != nullptr) {
            if (attached != nullptr) {
                value = *attached;
            } else {
                if (i + 1 == args.size())
                    return Refuse("option '" + shown + "' needs a value");
                value = args[++i];
            }
        } else if (attached != nullptr) {
            return Refuse("option '" + shown + "' takes no value");
        }
        if (option.kind == OPTION_HELP || option.kind == OPTION_VERSION) {
            command.action = option.kind == OPTION_HELP ? CLI_HELP : CLI_VERSION;
            return false;
        }
        countGiven = countGiven || option.read == ReadCount;
        const std::string error = Apply(option, value, command.settings);
        return error.empty() || Refuse(error);
    }

    // An option of another system's: refused by name, so that a script written there says why.
    std::string Unavailable(const std::string& shown) const
    {
        return shown + " is not available on " + PlatformName(platform);
    }

    bool Refuse(std::string message)
    {
        command.action = CLI_USAGE_ERROR;
        command.error = std::move(message);
        return false;
    }

    // "--name", "--name=value".
    bool Long(const std::string& arg, size_t& i)
    {
        const size_t equals = arg.find('=');
        const std::string shown = arg.substr(0, equals);
        const CliOption* option = FindLong(shown.substr(2), platform);
        if (option == nullptr)
            return Refuse(FindLong(shown.substr(2), platform, true) != nullptr ? Unavailable(shown)
                                                                               : "unknown option '" + shown + "'");
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        return Take(*option, shown, equals == std::string::npos ? nullptr : &value, i);
    }

    // "-q", "-c3", "-qc3", "-qc 3".
    bool Short(const std::string& arg, size_t& i)
    {
        for (size_t k = 1; k < arg.size(); ++k) {
            const std::string shown = std::string("-") + arg[k];
            const CliOption* option = FindShort(arg[k], platform);
            if (option == nullptr)
                return Refuse(FindShort(arg[k], platform, true) != nullptr ? Unavailable(shown)
                                                                           : "unknown option '" + shown + "'");
            if (option->valueName != nullptr) {
                const std::string rest = arg.substr(k + 1);
                return Take(*option, shown, rest.empty() ? nullptr : &rest, i);
            }
            if (!Take(*option, shown, nullptr, i))
                return false;
        }
        return true;
    }

    CliCommand Parse()
    {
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
            if (!(arg[1] == '-' ? Long(arg, i) : Short(arg, i)))
                return command;
        }
        CliSettings& s = command.settings;
        for (const std::string& operand : operands)
            s.hosts.push_back(TrimHost(operand));
        if (s.hosts.empty()) {
            Refuse("no host given");
            return command;
        }
        s.ping.host = s.hosts.front();
        // A line break would put a line of the user's own into the report.
        for (const std::string& host : s.hosts) {
            if (host.find_first_of("\r\n") != std::string::npos) {
                Refuse("the host name must be a single line");
                return command;
            }
        }
        if (s.loop && countGiven) {
            Refuse("--loop and --count exclude each other");
            return command;
        }
        // As ping: a deadline without a count pings until the deadline.
        if (s.loop || (s.deadlineMs > 0 && !countGiven))
            s.ping.count = INT32_MAX;
        if (s.hosts.size() > CLI_MAX_HOSTS)
            Refuse("more than " + std::to_string(CLI_MAX_HOSTS) + " hosts given");
        return command;
    }
};

// What --help says after the options, paragraph by paragraph, on the systems each is true of.
struct HelpParagraph {
    uint32_t platforms;
    const char* text;
};
const HelpParagraph HELP_PARAGRAPHS[] = {
    {PLATFORM_ALL, "\nSECONDS may have up to three decimals (-i 0.2 is 200 ms); -i 0 sends the next\n"
                   "request as soon as the last is answered. Short options bundle (-qc3).\n"
                   "A value out of range, or one that is not a number, is refused (exit status 2)"},
    {PLATFORM_LINUX, ";\nso is a value the system refuses, such as TTL 0 on Linux.\n"},
    {PLATFORM_WINDOWS, ".\nTTL 0 is asked of the system as the window asks it; where the system refuses it,\n"
                       "the report says which TTL the requests carry instead.\n"},
    {PLATFORM_LINUX, "Ctrl+C stops the run like the window's Stop button: the current address's\n"
                     "statistics, then \"User canceled\"; a second Ctrl+C ends it at once. SIGTERM ends\n"
                     "the run the same way. The deadline (-w) ends it with the statistics alone.\n"},
    {PLATFORM_WINDOWS, "Ctrl+C and Ctrl+Break stop the run like the window's Stop button: the current\n"
                       "address's statistics, then \"User canceled\"; a second one ends it at once.\n"
                       "The deadline (-w) ends it with the statistics alone.\n"},
    {PLATFORM_ALL, "The program ends as soon as the last answer or timeout is in.\n"
                   "Messages, and the resolver's own diagnostic, go to standard error; a failed\n"
                   "write to standard output ends the program with exit status 1.\n\n"
                   "Output: the window's report line for line, then \"Fast IP: ADDRESS\" when an\n"
                   "address gave an echo reply (the report's \"Received\" also counts a router's\n"
                   "answers). With several hosts each line starts with \"HOST: \", lines of the hosts\n"
                   "interleave as they happen, and a summary table closes the output: host, fastest\n"
                   "address, sent, echo replies received, loss, min/avg/max/mdev in milliseconds.\n"
                   "In the report and the messages, what could control the terminal is shown\n"
                   "escaped: control characters as \\xNN (ESC as \\x1b), C1 controls and the\n"
                   "bidirectional marks, overrides and isolates as \\uNNNN (U+202E as \\u202e),\n"
                   "bytes that are not UTF-8 as \\xNN (80 to ff), and the backslash as \\\\.\n"
                   "With --json, one object per line instead, each with an \"event\" member, a\n"
                   "\"time\" (RFC 3339, UTC, microseconds) and, with several hosts, a \"host\":\n"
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
                   "                  max_us, mdev_us (null when nothing was received), echo_replies\n"
                   "  fastest         the address with the lowest average of echo replies so far:\n"
                   "                  address\n"
                   "  end             the last event: cancelled (true after Ctrl+C), deadline (true,\n"
                   "                  only when -w ended the run)\n"
                   "seq counts the requests of an address from 0; times are in microseconds.\n\n"},
    {PLATFORM_LINUX, "Metrics: with --metrics, http://ADDRESS:PORT/metrics (ADDRESS 127.0.0.1 unless\n"
                     "given; an IPv6 one in brackets) serves the Prometheus text format while the\n"
                     "run goes, usually with --loop: for each host and address\n"
                     "nelvar_requests_total, nelvar_replies_total, nelvar_errors_total{kind},\n"
                     "nelvar_rtt_seconds (a histogram), nelvar_last_rtt_seconds and nelvar_up.\n"
                     "A port in use is refused (exit status 2).\n\n"},
    {PLATFORM_ALL, "Exit status: 0 when every host had an echo reply, 1 when any had none or a\n"
                   "write failed, 2 for a host name that does not resolve (the other hosts still\n"
                   "run) or bad usage.\n"},
    {PLATFORM_LINUX, "Sending ICMP needs datagram ICMP sockets (net.ipv4.ping_group_range holding one\n"
                     "of the user's groups), or the cap_net_raw capability (cap_net_raw+p on the file;\n"
                     "it is given up at start-up), or root.\n"},
};

}  // namespace

CliSettings DefaultCliSettings()
{
    CliSettings settings;
    for (const BoxField& box : BOX_FIELDS)
        settings.ping.*box.field = StartValueOf(box.box, 0);
    // A script waits for nothing after its last answer: the window's pauses are for a reader.
    settings.ping.pauses.intervalAfterLast = false;
    settings.ping.pauses.statisticsMs = 0;
    settings.ping.pauses.betweenAddressesMs = 0;
    settings.ping.pauses.zeroIntervalWaitsForTick = false;
    return settings;
}

CliCommand ParseCommandLine(const std::vector<std::string>& args, CliPlatform platform)
{
    Parser parser{args, platform, CliCommand{}};
    return parser.Parse();
}

std::string HelpText(CliPlatform platform)
{
    const CliSettings defaults = DefaultCliSettings();
    std::string text = "Usage: nelvar-cli [OPTION]... HOST...\n"
                       "Pings every address of HOST in turn and names the fastest. Several hosts are\n"
                       "pinged at once, each a run of its own.\n"
                       "HOST is a name, an IPv4 address or an IPv6 address. A name's IPv4 addresses are\n"
                       "pinged, or its IPv6 ones (ICMPv6) when it has none; -4 and -6 choose. For IPv6,\n"
                       "the TTL is the hop limit.\n\n"
                       "Options:\n";
    for (const CliOption& option : CLI_OPTIONS) {
        if (!Has(option, platform))
            continue;
        std::string left = "  ";
        if (option.shortName != 0)
            left += std::string("-") + option.shortName + (option.name != nullptr ? ", " : "");
        else
            left += "    ";
        if (option.name != nullptr)
            left += std::string("--") + option.name;
        if (option.valueName != nullptr)
            left += std::string(" ") + option.valueName;
        // The help starts in column 27, or on the next line after a long option.
        if (left.size() < 26)
            left.resize(26, ' ');
        else
            left += "\n" + std::string(26, ' ');
        std::string line = left + option.help;
        if (option.kind == OPTION_NUMBER || option.kind == OPTION_SECONDS) {
            const NumberRule* rule = RuleOf(option.box);
            const int32_t value = defaults.ping.*option.number;
            if (option.kind == OPTION_SECONDS)
                line += " (0 to " + SecondsText(rule->upperBound) + ", default " + SecondsText(value) + ")";
            else
                line += " (0 to " + std::to_string(rule->upperBound) + ", default " + std::to_string(value) + ")";
        }
        text += line + "\n";
    }
    for (const HelpParagraph& paragraph : HELP_PARAGRAPHS) {
        if ((paragraph.platforms & platform) != 0)
            text += paragraph.text;
    }
    return text;
}

std::string VersionText()
{
    return std::string("nelvar-cli ") + NELVAR_VERSION_STRING + "\n";
}
