/*
 * Feeds argument lists to the command-line parser and compares the action, error text and settings
 * it returns with literals, so nothing is pinged and no process is started. The lists hold only
 * what follows the program name. Larger groups of cases sit in tables walked by a loop, with the
 * arguments attached to a failure so that the row can be found. Accepted values, refusals and help
 * text are checked separately, and the last tests pass a platform too, since Windows and Linux
 * differ in options and TTL rule. Calls that pass no platform expect Linux's rules.
 */
#include "cli/CliOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Parses a command line with only a host, so whatever else the settings hold is a default. The
// numbers are written out instead of taken from DefaultCliSettings(), so that a changed default
// fails here. The help test repeats the same numbers as text and has to change with them.
TEST(CliOptionsTest, DefaultsAreTheWindowsStartValues)
{
    const CliCommand c = ParseCommandLine({"peer"});
    // A refused command line ends the test here, since its settings would only add misleading
    // failures. The parser's own message is printed as the reason.
    ASSERT_EQ(c.action, CLI_RUN) << c.error;
    EXPECT_EQ(c.settings.ping.count, 4);
    EXPECT_EQ(c.settings.ping.ttl, 128);
    EXPECT_EQ(c.settings.ping.bytes, 32);
    // Milliseconds, like the interval below: 5000 and 500 are the 5 and 0.5 seconds that the help
    // gives for -W and -i.
    EXPECT_EQ(c.settings.ping.timeout, 5000);
    EXPECT_EQ(c.settings.ping.interval, 500);
    EXPECT_FALSE(c.settings.ping.dontFragment);
    EXPECT_FALSE(c.settings.json);
    EXPECT_EQ(c.settings.ping.host, "peer");
}

// Every numeric option in each of its spellings, before and after the host.
TEST(CliOptionsTest, EveryNumberInEverySpelling)
{
    struct Case {
        Args args;
        // A pointer to member lets one table check count, ttl, bytes, timeout and interval alike.
        // It fits int32_t fields only, so an option stored in another type needs a test of its
        // own.
        int32_t PingParameters::*field;
        int32_t value;
    };
    // The rows touch the ends of the ranges: TTL 1 and 255, bytes 0 and 65500, interval 0 and
    // 10000, and the largest count. The first values beyond them are in
    // ValuesOutOfRangeAreRefusedWithAClearMessage. Seconds are stored as milliseconds, so "0.25"
    // gives 250 and ".001" gives 1. Zeros at the end add no precision: "1.5000" is 1500 and is not
    // refused as finer than a millisecond.
    const Case cases[] = {
        {{"--count", "7", "h"}, &PingParameters::count, 7},
        {{"h", "--count=3"}, &PingParameters::count, 3},
        {{"-c9", "h"}, &PingParameters::count, 9},
        {{"h", "-c", "2147483647"}, &PingParameters::count, INT32_MAX},
        {{"--ttl", "1", "h"}, &PingParameters::ttl, 1},
        {{"-t255", "h"}, &PingParameters::ttl, 255},
        {{"--bytes=65500", "h"}, &PingParameters::bytes, 65500},
        {{"-s", "0", "h"}, &PingParameters::bytes, 0},
        // --timeout and --interval keep the window's milliseconds; -W and -i take ping's seconds.
        {{"--timeout", "65500", "h"}, &PingParameters::timeout, 65500},
        {{"h", "--timeout=1"}, &PingParameters::timeout, 1},
        {{"h", "-W", "1"}, &PingParameters::timeout, 1000},
        {{"-W0.25", "h"}, &PingParameters::timeout, 250},
        {{"-W", "65.5", "h"}, &PingParameters::timeout, 65500},
        {{"-W", ".001", "h"}, &PingParameters::timeout, 1},
        {{"--interval", "10000", "h"}, &PingParameters::interval, 10000},
        {{"-i0", "h"}, &PingParameters::interval, 0},
        {{"-i", "0.2", "h"}, &PingParameters::interval, 200},
        {{"-i", "2.", "h"}, &PingParameters::interval, 2000},
        {{"-i", "1.5000", "h"}, &PingParameters::interval, 1500},
        {{"-i", "10", "h"}, &PingParameters::interval, 10000},
        // The last of a repeated option wins, whichever spelling it has.
        {{"-t", "5", "h", "--ttl", "6"}, &PingParameters::ttl, 6},
        {{"-i", "1", "--interval", "7", "h"}, &PingParameters::interval, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        // ASSERT leaves the whole test, so the first refused row also keeps the rows after it from
        // running.
        ASSERT_EQ(command.action, CLI_RUN) << command.error;
        // The dots bind tighter than .*, so this reads the row's field from command.settings.ping.
        EXPECT_EQ(command.settings.ping.*c.field, c.value);
        // The host is "h" in each row, before or after the option. This catches a value taken for
        // the host, or a host taken for the value.
        EXPECT_EQ(command.settings.ping.host, "h");
    }
}

// Every other option, each case checked against the defaults it leaves alone.
TEST(CliOptionsTest, FlagsAndValues)
{
    // Returns the settings of a command line that should be accepted. It uses EXPECT because
    // ASSERT needs a function returning void. After a refusal it still returns the settings, so
    // one bad case can report two failures: the action here and the caller's own check.
    const auto settingsOf = [](const Args& args) {
        const CliCommand command = ParseCommandLine(args);
        EXPECT_EQ(command.action, CLI_RUN) << command.error << " for " << testing::PrintToString(args);
        return command.settings;
    };
    const CliSettings d = DefaultCliSettings();
    // The flags must start as false, or the EXPECT_TRUE checks below would pass without the option
    // doing anything.
    EXPECT_FALSE(d.ping.dontFragment || d.json || d.quiet || d.timestamps || d.loop || d.metrics);
    EXPECT_EQ(d.family, CLI_FAMILY_ANY);
    EXPECT_EQ(d.source, "");
    // 0 stands for no deadline. It cannot be confused with a given one, because "-w 0" is refused.
    EXPECT_EQ(d.deadlineMs, 0);

    // In the last list the same option is given twice with opposite values, and the later "do"
    // wins.
    for (const Args& args :
         {Args{"--df", "h"}, Args{"h", "-M", "do"}, Args{"-Mdo", "h"}, Args{"-M", "dont", "-Mdo", "h"}})
        EXPECT_TRUE(settingsOf(args).ping.dontFragment) << testing::PrintToString(args);
    // The last one also wins across spellings: -M dont takes back an earlier --df.
    EXPECT_FALSE(settingsOf({"--df", "-M", "dont", "h"}).ping.dontFragment);
    EXPECT_TRUE(settingsOf({"-j", "h"}).json);
    EXPECT_TRUE(settingsOf({"--json", "h"}).json);
    EXPECT_TRUE(settingsOf({"-q", "h"}).quiet);
    EXPECT_TRUE(settingsOf({"--quiet", "h"}).quiet);
    EXPECT_TRUE(settingsOf({"-D", "h"}).timestamps);
    EXPECT_TRUE(settingsOf({"--timestamps", "h"}).timestamps);
    EXPECT_EQ(settingsOf({"-4", "h"}).family, CLI_FAMILY_IPV4);
    EXPECT_EQ(settingsOf({"--ipv6", "h"}).family, CLI_FAMILY_IPV6);
    // Asking for both families is no error; the later option replaces the earlier one.
    EXPECT_EQ(settingsOf({"-6", "-4", "h"}).family, CLI_FAMILY_IPV4);
    EXPECT_EQ(settingsOf({"-I", "eth0", "h"}).source, "eth0");
    EXPECT_EQ(settingsOf({"--interface=198.18.0.1", "h"}).source, "198.18.0.1");
    // The rest of the argument after -I is the value, colons included, so an IPv6 address can
    // follow without a space.
    EXPECT_EQ(settingsOf({"-I2001:db8::1", "h"}).source, "2001:db8::1");

    // --loop: until interrupted, so the count is as large as it goes. A deadline alone
    // pings until the deadline, as ping does; with a count, whichever comes first.
    const CliSettings loop = settingsOf({"-l", "h"});
    EXPECT_TRUE(loop.loop);
    EXPECT_EQ(loop.ping.count, INT32_MAX);
    EXPECT_TRUE(settingsOf({"--loop", "h"}).loop);
    const CliSettings deadline = settingsOf({"-w", "2.5", "h"});
    EXPECT_EQ(deadline.deadlineMs, 2500);
    // Without a count the default of 4 has to give way: four pings 500 ms apart could be over
    // before the 2.5 seconds are.
    EXPECT_EQ(deadline.ping.count, INT32_MAX);
    const CliSettings both = settingsOf({"--deadline=3", "-c", "2", "h"});
    EXPECT_EQ(both.deadlineMs, 3000);
    // A given count stays as it is beside a deadline; only the default is raised.
    EXPECT_EQ(both.ping.count, 2);

    // A port alone gets the loopback address, so listening on other interfaces has to be asked
    // for. The brackets around an IPv6 address only set it apart from the port and are not stored:
    // "[::1]:9374" gives "::1" and 9374. Ports 1 and 65535 are the ends of the range.
    const struct {
        Args args;
        std::string address;
        uint16_t port;
    } metrics[] = {
        {{"--metrics", "9100", "h"}, "127.0.0.1", 9100},
        {{"--metrics=0.0.0.0:1", "h"}, "0.0.0.0", 1},
        {{"--metrics", "198.18.0.1:65535", "h"}, "198.18.0.1", 65535},
        {{"--metrics", "[::1]:9374", "h"}, "::1", 9374},
    };
    for (const auto& m : metrics) {
        const CliSettings s = settingsOf(m.args);
        EXPECT_TRUE(s.metrics);
        EXPECT_EQ(s.metricsAddress, m.address);
        EXPECT_EQ(s.metricsPort, m.port);
    }
}

// Short options bundle as getopt's do: flags first, and a letter that takes a value
// takes the rest of the argument.
TEST(CliOptionsTest, ShortOptionsBundle)
{
    // q takes no value, so reading goes on to c, which takes the remaining "3".
    const CliCommand qc3 = ParseCommandLine({"-qc3", "h"});
    ASSERT_EQ(qc3.action, CLI_RUN) << qc3.error;
    EXPECT_TRUE(qc3.settings.quiet);
    EXPECT_EQ(qc3.settings.ping.count, 3);
    // Nothing is left in the argument after c, so its value is the next argument, "1".
    const CliCommand jc1 = ParseCommandLine({"-jc", "1", "h"});
    ASSERT_EQ(jc1.action, CLI_RUN) << jc1.error;
    EXPECT_TRUE(jc1.settings.json);
    EXPECT_EQ(jc1.settings.ping.count, 1);
    // None of these letters takes a value, so the 4 is read as the IPv4 option and not as a
    // number.
    const CliCommand flags = ParseCommandLine({"-qDl4j", "h"});
    ASSERT_EQ(flags.action, CLI_RUN) << flags.error;
    EXPECT_TRUE(flags.settings.quiet && flags.settings.timestamps && flags.settings.loop && flags.settings.json);
    EXPECT_EQ(flags.settings.family, CLI_FAMILY_IPV4);
    // The h in the bundle asks for help; the separate "h" is a host.
    EXPECT_EQ(ParseCommandLine({"-qh", "h"}).action, CLI_HELP);
    // The value swallows what follows it, as with getopt: "3q" is not a count.
    EXPECT_EQ(ParseCommandLine({"-c3q", "h"}).error, "--count: '3q' is not a number");
    // The message names the unknown letter alone, not the bundle it stood in.
    EXPECT_EQ(ParseCommandLine({"-qx", "h"}).error, "unknown option '-x'");
}

// Out of range is refused with the window's message, as the window reads a box: negative
// numbers fail like numbers that are too large. Values the system would refuse are
// refused here with the reason, never replaced.
TEST(CliOptionsTest, ValuesOutOfRangeAreRefusedWithAClearMessage)
{
    // Messages name the long option even when the short one was typed, so "-t -1" reports --ttl.
    // -W and -i report under their own names, because their range is in seconds: 65.501 is 65501
    // ms, one above the limit. An argument after an option that needs a value is that value even
    // if it starts with a dash, as "-1" does. Numbers too long for any integer type must still
    // give the range message, not "is not a number". The deadline's upper limit, 2147483.647
    // seconds, is INT32_MAX milliseconds.
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"--ttl", "256", "h"}, "--ttl: Valid range is from 1 to 255!"},
        {{"-t", "-1", "h"}, "--ttl: Valid range is from 1 to 255!"},
        {{"-t", "0", "h"}, "--ttl: Linux refuses TTL 0; give 1 to 255"},
        {{"-t", "99999999999999999999999", "h"}, "--ttl: Valid range is from 1 to 255!"},
        {{"--bytes", "65501", "h"}, "--bytes: Valid range is from 0 to 65500!"},
        {{"-s-1", "h"}, "--bytes: Valid range is from 0 to 65500!"},
        {{"--timeout=65501", "h"}, "--timeout: Valid range is from 0 to 65500!"},
        {{"--timeout", "-2147483648", "h"}, "--timeout: Valid range is from 0 to 65500!"},
        {{"-W", "65.501", "h"}, "-W: Valid range is from 0 to 65.5 seconds!"},
        {{"--interval", "10001", "h"}, "--interval: Valid range is from 0 to 10000!"},
        {{"-i", "10.001", "h"}, "-i: Valid range is from 0 to 10 seconds!"},
        {{"-i", "99999999999999999999", "h"}, "-i: Valid range is from 0 to 10 seconds!"},
        {{"--count", "2147483648", "h"}, "--count: Valid range is from 1 to 2147483647!"},
        {{"-c", "-1", "h"}, "--count: Valid range is from 1 to 2147483647!"},
        {{"-c", "0", "h"}, "--count: 0 would send nothing; use --loop (-l) to ping until interrupted"},
        {{"-w", "0", "h"}, "--deadline: Valid range is from 0.001 to 2147483.647 seconds!"},
        {{"--metrics", "0", "h"}, "--metrics: the port must be 1 to 65535"},
        {{"--metrics", "65536", "h"}, "--metrics: the port must be 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.action, CLI_USAGE_ERROR);
        // The whole text is compared, so rewording a message in the parser means changing it here
        // as well.
        EXPECT_EQ(command.error, c.error);
    }
}

// Covers arguments refused for their form, not their size: text that is no number, malformed
// addresses, missing hosts or values, unknown options, and values given to flags. The messages
// quote the offending text as it was typed, so that blanks and empty values can be seen.
TEST(CliOptionsTest, BadUsageIsRefusedWithAClearMessage)
{
    // Numbers are read strictly: a leading blank or plus sign is refused, though strtol would
    // accept both. "0.0005" is half a millisecond and is refused, not rounded. "-Mj" is -M with
    // the value "j", not -M and -j. "sixteen-letters!" has 16 characters, one more than a Linux
    // interface name can hold. "::1:9100" could itself be a whole IPv6 address, hence the
    // brackets. Long options cannot be shortened, so "--t" is unknown. In "--ttl 5" the 5 is the
    // value, which leaves no host.
    const struct {
        Args args;
        // A line break inside a host name is refused, in the first host or a later one. One at the
        // end is only trimmed, as HostIsTrimmedAndTakenAsGiven shows with "peer\n".
        std::string error;
    } cases[] = {
        {{"--ttl", "abc", "h"}, "--ttl: 'abc' is not a number"},
        {{"--count=", "h"}, "--count: '' is not a number"},
        {{"-c", "12x", "h"}, "--count: '12x' is not a number"},
        {{"--timeout", "1.5", "h"}, "--timeout: '1.5' is not a number"},
        {{"--interval", " 5", "h"}, "--interval: ' 5' is not a number"},
        {{"-s", "-", "h"}, "--bytes: '-' is not a number"},
        {{"-s", "+5", "h"}, "--bytes: '+5' is not a number"},
        {{"-i", "-1", "h"}, "-i: '-1' is not a number of seconds"},
        {{"-i", ".", "h"}, "-i: '.' is not a number of seconds"},
        {{"-i", "1e-1", "h"}, "-i: '1e-1' is not a number of seconds"},
        {{"-i", "0,2", "h"}, "-i: '0,2' is not a number of seconds"},
        {{"-i", "0.0005", "h"}, "-i: '0.0005' is finer than a millisecond"},
        {{"-W", "", "h"}, "-W: '' is not a number of seconds"},
        {{"-w", "1.2.3", "h"}, "--deadline: '1.2.3' is not a number of seconds"},
        {{"-M", "want", "h"}, "-M: 'want' is not 'do' or 'dont'"},
        {{"-Mj", "h"}, "-M: 'j' is not 'do' or 'dont'"},
        {{"-I", "", "h"}, "--interface: '' is neither an interface name nor a numeric address"},
        {{"-I", "a/b", "h"}, "--interface: 'a/b' is neither an interface name nor a numeric address"},
        {{"-I", "sixteen-letters!", "h"},
         "--interface: 'sixteen-letters!' is neither an interface name nor a numeric address"},
        {{"--metrics", "localhost:9100", "h"}, "--metrics: 'localhost' is not a numeric IPv4 address"},
        {{"--metrics", "::1:9100", "h"}, "--metrics: '::1:9100': write an IPv6 address in brackets, as [::1]:9100"},
        {{"--metrics", "[::1]", "h"}, "--metrics: '[::1]' is not [ADDRESS]:PORT"},
        {{"--metrics", "[1.2.3.4]:80", "h"}, "--metrics: '1.2.3.4' is not a numeric IPv6 address"},
        {{"--metrics", "127.0.0.1:http", "h"}, "--metrics: 'http' is not a port number"},
        {{"-l", "-c", "3", "h"}, "--loop and --count exclude each other"},
        {{}, "no host given"},
        {{"--ttl", "5"}, "no host given"},
        {{"h", "--ttl"}, "option '--ttl' needs a value"},
        {{"h", "-c"}, "option '-c' needs a value"},
        {{"h", "--metrics"}, "option '--metrics' needs a value"},
        {{"--colour", "h"}, "unknown option '--colour'"},
        {{"--t", "5", "h"}, "unknown option '--t'"},
        {{"-x", "h"}, "unknown option '-x'"},
        {{"--df=1", "h"}, "option '--df' takes no value"},
        {{"--ipv4=yes", "h"}, "option '--ipv4' takes no value"},
        {{"a\r\nThe IP is: 1.2.3.4"}, "the host name must be a single line"},
        {{"a\nb"}, "the host name must be a single line"},
        {{"a", "b\nc"}, "the host name must be a single line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.action, CLI_USAGE_ERROR);
        EXPECT_EQ(command.error, c.error);
    }
}

// Every HOST operand is read, in order and trimmed; options between them count for all.
TEST(CliOptionsTest, SeveralHostsAreRead)
{
    // "--" ends the options, so the "-c" after it is a host, while the "-c" before it takes the 2.
    const CliCommand command = ParseCommandLine({"a", "-c", "2", " b ", "--", "-c"});
    ASSERT_EQ(command.action, CLI_RUN) << command.error;
    // ping.host holds the first host, which is also the first entry of hosts.
    EXPECT_EQ(command.settings.ping.host, "a");
    EXPECT_EQ(command.settings.hosts, (std::vector<std::string>{"a", "b", "-c"}));
    EXPECT_EQ(command.settings.ping.count, 2);
    const CliCommand one = ParseCommandLine({"-q", "a"});
    ASSERT_EQ(one.action, CLI_RUN) << one.error;
    // A single host is in the list too, so a loop over hosts needs no special case for it.
    EXPECT_EQ(one.settings.hosts, std::vector<std::string>{"a"});
}

// Blanks, tabs and line breaks around a host are removed; what lies between them is kept byte for
// byte, without checking that it could be a name.
TEST(CliOptionsTest, HostIsTrimmedAndTakenAsGiven)
{
    // An empty argument counts as a host, unlike an empty argument list, which gives "no host
    // given". A lone "-" is a host as well. The byte 0xFC is not valid UTF-8 and still has to come
    // through unchanged. That literal is split because a hex escape takes all the hex digits after
    // it, and the "c" of "cher" is one.
    const struct {
        Args args;
        std::string host;
    } cases[] = {
        {{"  peer \t"}, "peer"},
        {{"peer\n"}, "peer"},
        {{""}, ""},  // an empty name is run, and does not resolve
        {{"-"}, "-"},
        {{"--", "-c"}, "-c"},
        {{"%s%n"}, "%s%n"},
        {{"b\xfc"
          "cher"},
         "b\xfc"
         "cher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        ASSERT_EQ(command.action, CLI_RUN) << command.error;
        EXPECT_EQ(command.settings.ping.host, c.host);
    }
}

// Help and version need no host and are not disturbed by hosts or options beside them: "-c 3 -V"
// gives the version, not "no host given".
TEST(CliOptionsTest, HelpAndVersion)
{
    // Each list is spelled Args{...} because the loop cannot deduce an element type from bare
    // nested braces.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"peer", "--help"}, Args{"--help", "a", "b"}})
        EXPECT_EQ(ParseCommandLine(args).action, CLI_HELP) << testing::PrintToString(args);
    for (const Args& args : {Args{"--version"}, Args{"-V"}, Args{"-c", "3", "-V"}})
        EXPECT_EQ(ParseCommandLine(args).action, CLI_VERSION) << testing::PrintToString(args);
    EXPECT_EQ(VersionText(), "nelvar-cli 2.0.0.1\n");

    // Every option with its short form, and the ranges and defaults it applies.
    const std::string help = HelpText(PLATFORM_LINUX);
    // Looks for fragments, so other wording in the help can change freely. The leading blanks pin
    // the option column, and the blank after a name keeps it from matching a longer one. The
    // limits appear in both units, such as 65500 for --timeout and 65.5 for -W, and must be kept
    // in step.
    for (const char* text : {"  -c, --count N ",
                             "  -t, --ttl TTL ",
                             "  -s, --bytes BYTES ",
                             "  -W SECONDS ",
                             "      --timeout MS ",
                             "  -i SECONDS ",
                             "      --interval MS ",
                             "  -M do|dont ",
                             "      --df ",
                             "  -w, --deadline SECONDS ",
                             "  -l, --loop ",
                             "  -4, --ipv4 ",
                             "  -6, --ipv6 ",
                             "  -I, --interface SOURCE ",
                             "  -q, --quiet ",
                             "  -D, --timestamps ",
                             "  -j, --json ",
                             "      --metrics [ADDRESS:]PORT\n",
                             "  -h, --help ",
                             "  -V, --version ",
                             "(1 to 255, default 128)",
                             "(0 to 65500, default 32)",
                             "(0 to 65500, default 5000)",
                             "(0 to 65.5, default 5)",
                             "(0 to 10000, default 500)",
                             "(0 to 10, default 0.5)",
                             "(default 4)",
                             "\"Bad host name\"",
                             "Exit status",
                             "IPv6 address",
                             "ESC as \\x1b",
                             "SIGTERM",
                             "cap_net_raw"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

// Each system's help names what it has; an option of another system's is refused by name
// there, and one no system has stays unknown.
TEST(CliOptionsTest, EachSystemHasItsOwnOptions)
{
    // The platform is an argument, so both help texts can be checked on one system.
    const std::string windows = HelpText(PLATFORM_WINDOWS);
    for (const char* text : {"  -I, --interface ADDRESS send from this IPv4 address\n", "  -c, --count N ",
                             "  -M do|dont ", "  -6, --ipv6 ", "Ctrl+Break", "ESC as \\x1b", "Exit status"})
        EXPECT_NE(windows.find(text), std::string::npos) << text;
    // Searches for single words, so that a passing mention of something Windows does not have
    // fails too, not just its option line.
    for (const char* text : {"--metrics", "Prometheus", "SIGTERM", "cap_net_raw", "interface or address"})
        EXPECT_EQ(windows.find(text), std::string::npos) << text;
    EXPECT_EQ(HelpText(PLATFORM_LINUX).find("Ctrl+Break"), std::string::npos);

    // --metrics is refused in both spellings, with its value apart or after "=". The error names
    // the system, whereas "--colour" and "-x" keep the plain "unknown option" text.
    const struct {
        Args args;
        CliPlatform platform;
        std::string error;  // empty: accepted
    } cases[] = {
        {{"--metrics", "9100", "h"}, PLATFORM_WINDOWS, "--metrics is not available on Windows"},
        {{"--metrics=9100", "h"}, PLATFORM_WINDOWS, "--metrics is not available on Windows"},
        {{"--metrics", "9100", "h"}, PLATFORM_LINUX, ""},
        {{"-I", "198.18.0.1", "h"}, PLATFORM_WINDOWS, ""},
        {{"--interface=198.18.0.1", "h"}, PLATFORM_WINDOWS, ""},
        {{"--colour", "h"}, PLATFORM_WINDOWS, "unknown option '--colour'"},
        {{"-x", "h"}, PLATFORM_WINDOWS, "unknown option '-x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args, c.platform);
        EXPECT_EQ(command.action, c.error.empty() ? CLI_RUN : CLI_USAGE_ERROR);
        // For an accepted row this also checks that the parser leaves the error empty.
        EXPECT_EQ(command.error, c.error);
    }
}

// TTL 0: Linux cannot send it and the command line says so; Windows' sockets are asked for
// it as the window's run asks them, so there the window's box rule applies, message included.
TEST(CliOptionsTest, TtlFollowsEachSystemsRule)
{
    // The same arguments stand under both systems where the rule differs: "-t 0" is refused on
    // Linux and gives 0 on Windows, and "-t 256" is refused on both, but with a range starting at
    // 1 or at 0. A value that is no number, or a missing one, is refused on Windows with the usual
    // messages.
    const struct {
        Args args;
        CliPlatform platform;
        std::string error;  // empty: accepted with `ttl`
        // Read only for accepted rows; the 0 in refused rows is a filler.
        int32_t ttl;
    } cases[] = {
        {{"-t", "0", "h"}, PLATFORM_LINUX, "--ttl: Linux refuses TTL 0; give 1 to 255", 0},
        {{"-t", "1", "h"}, PLATFORM_LINUX, "", 1},
        {{"--ttl=255", "h"}, PLATFORM_LINUX, "", 255},
        {{"-t", "256", "h"}, PLATFORM_LINUX, "--ttl: Valid range is from 1 to 255!", 0},
        {{"-t", "0", "h"}, PLATFORM_WINDOWS, "", 0},
        {{"-t0", "h"}, PLATFORM_WINDOWS, "", 0},
        {{"--ttl", "0", "h"}, PLATFORM_WINDOWS, "", 0},
        {{"--ttl=255", "h"}, PLATFORM_WINDOWS, "", 255},
        {{"-t", "256", "h"}, PLATFORM_WINDOWS, "--ttl: Valid range is from 0 to 255!", 0},
        {{"-t", "-1", "h"}, PLATFORM_WINDOWS, "--ttl: Valid range is from 0 to 255!", 0},
        {{"-t", "x", "h"}, PLATFORM_WINDOWS, "--ttl: 'x' is not a number", 0},
        {{"h", "-t"}, PLATFORM_WINDOWS, "option '-t' needs a value", 0},
    };
    for (const auto& c : cases) {
        // The platform is part of the trace because some argument lists appear once for each
        // system.
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.platform == PLATFORM_WINDOWS ? " on Windows" : " on Linux"));
        const CliCommand command = ParseCommandLine(c.args, c.platform);
        EXPECT_EQ(command.error, c.error);
        EXPECT_EQ(command.action, c.error.empty() ? CLI_RUN : CLI_USAGE_ERROR);
        // Keeps the filler in refused rows from being compared with whatever TTL the parser left
        // behind.
        if (c.error.empty()) {
            EXPECT_EQ(command.settings.ping.ttl, c.ttl);
        }
    }
    // The range in the help has to match the one the parser applies on that system, so both lines
    // are compared in full, default and column spacing included.
    const std::string linuxHelp = HelpText(PLATFORM_LINUX), windowsHelp = HelpText(PLATFORM_WINDOWS);
    EXPECT_NE(linuxHelp.find("  -t, --ttl TTL           time to live, hop limit (1 to 255, default 128)\n"),
              std::string::npos);
    EXPECT_NE(windowsHelp.find("  -t, --ttl TTL           time to live, hop limit (0 to 255, default 128)\n"),
              std::string::npos);
    EXPECT_NE(linuxHelp.find("such as TTL 0 on Linux"), std::string::npos);
    EXPECT_EQ(windowsHelp.find("TTL 0 on Linux"), std::string::npos);
    // The text runs across a line break, so this also fixes where the line ends and that the TTL 0
    // note follows directly.
    EXPECT_NE(windowsHelp.find("is refused (exit status 2).\nTTL 0 is asked of the system"), std::string::npos);
}

}  // namespace
