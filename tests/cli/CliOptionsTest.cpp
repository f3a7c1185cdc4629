#include "cli/CliOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(CliOptionsTest, DefaultsAreTheWindowsStartValues)
{
    const CliCommand c = ParseCommandLine({"peer"});
    ASSERT_EQ(c.action, CLI_RUN) << c.error;
    EXPECT_EQ(c.settings.ping.count, 4);
    EXPECT_EQ(c.settings.ping.ttl, 128);
    EXPECT_EQ(c.settings.ping.bytes, 32);
    EXPECT_EQ(c.settings.ping.timeout, 5000);
    EXPECT_EQ(c.settings.ping.interval, 500);
    EXPECT_FALSE(c.settings.ping.dontFragment);
    EXPECT_FALSE(c.settings.json);
    EXPECT_EQ(c.settings.ping.host, "peer");
}

// Every option in each of its spellings, before and after the host.
TEST(CliOptionsTest, EveryOptionInEverySpelling)
{
    struct Case {
        Args args;
        int32_t PingParameters::*field;
        int32_t value;
    };
    const Case cases[] = {
        {{"--count", "7", "h"}, &PingParameters::count, 7},
        {{"h", "--count=-3"}, &PingParameters::count, -3},
        {{"-c", "0", "h"}, &PingParameters::count, 0},
        {{"-c9", "h"}, &PingParameters::count, 9},
        {{"h", "-c", "-2147483648"}, &PingParameters::count, INT32_MIN},
        {{"--ttl", "1", "h"}, &PingParameters::ttl, 1},
        {{"-t255", "h"}, &PingParameters::ttl, 255},
        {{"--bytes=65500", "h"}, &PingParameters::bytes, 65500},
        {{"-s", "0", "h"}, &PingParameters::bytes, 0},
        {{"--timeout", "65500", "h"}, &PingParameters::timeout, 65500},
        {{"h", "-W", "1"}, &PingParameters::timeout, 1},
        {{"--interval", "10000", "h"}, &PingParameters::interval, 10000},
        {{"-i0", "h"}, &PingParameters::interval, 0},
        // The last of a repeated option wins.
        {{"-t", "5", "h", "--ttl", "6"}, &PingParameters::ttl, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        ASSERT_EQ(command.action, CLI_RUN) << command.error;
        EXPECT_EQ(command.settings.ping.*c.field, c.value);
        EXPECT_EQ(command.settings.ping.host, "h");
    }
    for (const Args& args : {Args{"--df", "h"}, Args{"h", "-M"}}) {
        const CliCommand command = ParseCommandLine(args);
        ASSERT_EQ(command.action, CLI_RUN) << command.error;
        EXPECT_TRUE(command.settings.ping.dontFragment);
        EXPECT_FALSE(command.settings.json);
    }
    for (const Args& args : {Args{"--json", "h"}, Args{"-j", "h"}}) {
        const CliCommand command = ParseCommandLine(args);
        ASSERT_EQ(command.action, CLI_RUN) << command.error;
        EXPECT_TRUE(command.settings.json);
        EXPECT_FALSE(command.settings.ping.dontFragment);
    }
}

// Out of range is refused with the window's message, as the window reads a box: negative
// numbers fail like numbers that are too large. Count takes any signed 32-bit number.
TEST(CliOptionsTest, ValuesOutOfRangeAreRefusedWithTheWindowsMessage)
{
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"--ttl", "256", "h"}, "--ttl: Valid range is from 0 to 255!"},
        {{"-t", "-1", "h"}, "--ttl: Valid range is from 0 to 255!"},
        {{"-t", "4294967424", "h"}, "--ttl: Valid range is from 0 to 255!"},
        {{"-t", "99999999999999999999999", "h"}, "--ttl: Valid range is from 0 to 255!"},
        {{"--bytes", "65501", "h"}, "--bytes: Valid range is from 0 to 65500!"},
        {{"-s-1", "h"}, "--bytes: Valid range is from 0 to 65500!"},
        {{"--timeout=65501", "h"}, "--timeout: Valid range is from 0 to 65500!"},
        {{"-W", "-2147483648", "h"}, "--timeout: Valid range is from 0 to 65500!"},
        {{"--interval", "10001", "h"}, "--interval: Valid range is from 0 to 10000!"},
        {{"-i", "-5", "h"}, "--interval: Valid range is from 0 to 10000!"},
        {{"--count", "2147483648", "h"}, "--count: Valid range is from -2147483648 to 2147483647!"},
        {{"-c", "-2147483649", "h"}, "--count: Valid range is from -2147483648 to 2147483647!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.action, CLI_USAGE_ERROR);
        EXPECT_EQ(command.error, c.error);
    }
}

TEST(CliOptionsTest, BadUsageIsRefusedWithAClearMessage)
{
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"--ttl", "abc", "h"}, "--ttl: 'abc' is not a number"},
        {{"--count=", "h"}, "--count: '' is not a number"},
        {{"-c", "12x", "h"}, "--count: '12x' is not a number"},
        {{"-W", "1.5", "h"}, "--timeout: '1.5' is not a number"},
        {{"-i", " 5", "h"}, "--interval: ' 5' is not a number"},
        {{"-s", "-", "h"}, "--bytes: '-' is not a number"},
        {{"-s", "+5", "h"}, "--bytes: '+5' is not a number"},
        {{}, "no host given"},
        {{"--ttl", "5"}, "no host given"},
        {{"h", "--ttl"}, "option '--ttl' needs a value"},
        {{"h", "-c"}, "option '-c' needs a value"},
        {{"a", "b"}, "unexpected argument 'b'"},
        {{"a", "--", "-b"}, "unexpected argument '-b'"},
        {{"--colour", "h"}, "unknown option '--colour'"},
        {{"--t", "5", "h"}, "unknown option '--t'"},
        {{"-x", "h"}, "unknown option '-x'"},
        {{"--df=1", "h"}, "option '--df' takes no value"},
        {{"-Mj", "h"}, "option '-M' takes no value"},
        {{"a\r\nThe IP is: 1.2.3.4"}, "the host name must be a single line"},
        {{"a\nb"}, "the host name must be a single line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliCommand command = ParseCommandLine(c.args);
        EXPECT_EQ(command.action, CLI_USAGE_ERROR);
        EXPECT_EQ(command.error, c.error);
    }
}

TEST(CliOptionsTest, HostIsTrimmedAndTakenAsGiven)
{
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

TEST(CliOptionsTest, HelpAndVersion)
{
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"peer", "--help"}, Args{"--help", "a", "b"}})
        EXPECT_EQ(ParseCommandLine(args).action, CLI_HELP) << testing::PrintToString(args);
    for (const Args& args : {Args{"--version"}, Args{"-V"}, Args{"-c", "3", "-V"}})
        EXPECT_EQ(ParseCommandLine(args).action, CLI_VERSION) << testing::PrintToString(args);
    EXPECT_EQ(VersionText(), "nelvar-cli 2.0.0.1\n");

    // Every option with its short form, and the ranges and defaults it applies.
    const std::string help = HelpText();
    for (const char* text :
         {"-c, --count N", "-t, --ttl N", "-s, --bytes N", "-W, --timeout MS", "-i, --interval MS", "-M, --df",
          "-j, --json", "-h, --help", "-V, --version", "(0 to 255, default 128)", "(0 to 65500, default 32)",
          "(0 to 65500, default 5000)", "(0 to 10000, default 500)", "(default 4)", "\"Bad host name\"", "Exit status"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

}  // namespace
