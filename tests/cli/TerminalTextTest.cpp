// What reaches a terminal of the user's and the network's text: escaped where it could
// control the terminal or reorder the line, as is everywhere else.
#include "cli/CliRun.h"
#include "cli/TerminalText.h"
#include "engine/StopSignal.h"
#include "run/RunAssembly.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(TerminalTextTest, ControlsBidiAndBadBytesAreShownEscaped)
{
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "host-1.example.test", "host-1.example.test"},
        {"plain UTF-8", "caf\xc3\xa9.test", "caf\xc3\xa9.test"},
        {"IDN, other scripts", "\xe4\xbe\x8b\xe3\x81\x88.\xd8\xa7\xd8\xae\xd8\xaa\xd8\xa8\xd8\xa7\xd8\xb1",
         "\xe4\xbe\x8b\xe3\x81\x88.\xd8\xa7\xd8\xae\xd8\xaa\xd8\xa8\xd8\xa7\xd8\xb1"},
        {"joiners and emoji stay",
         "a\xe2\x80\x8d"
         "b\xf0\x9f\x98\x80",
         "a\xe2\x80\x8d"
         "b\xf0\x9f\x98\x80"},
        {"CSI sequence", "\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {"OSC title ended by BEL", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"CR overwrites", "good\rbad", "good\\x0dbad"},
        {"LF, TAB, NUL, DEL", std::string("a\nb\tc\0d\x7f", 8), "a\\x0ab\\x09c\\x00d\\x7f"},
        {"C1 CSI and NEL",
         "\xc2\x9b"
         "31m\xc2\x85",
         "\\u009b31m\\u0085"},
        {"right-to-left override",
         "moc.\xe2\x80\xae"
         "evil",
         "moc.\\u202eevil"},
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"isolates",
         "\xe2\x81\xa6"
         "a\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
         "\\u2066a\\u2067\\u2068\\u2069"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"line separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"backslash", "a\\x1b", "a\\\\x1b"},
        {"stray and cut bytes",
         "\xff\xfe"
         "a\x80"
         "b\xe2\x80",
         "\\xff\\xfea\\x80b\\xe2\\x80"},
        {"overlong ESC is no ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
}

// The escapes read back, as a reader of the terminal would take them.
std::string Unescaped(const std::string& shown)
{
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            text += shown[i];
        } else if (shown[i + 1] == '\\') {
            text += '\\';
            ++i;
        } else if (shown[i + 1] == 'x') {
            text += char(std::stoul(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            const auto c = uint32_t(std::stoul(shown.substr(i + 2, 4), nullptr, 16));
            // Every \u escape is below U+0800 or a three-byte sequence.
            if (c < 0x800)
                text += {char(0xc0 | c >> 6), char(0x80 | (c & 0x3f))};
            else
                text += {char(0xe0 | c >> 12), char(0x80 | (c >> 6 & 0x3f)), char(0x80 | (c & 0x3f))};
            i += 5;
        }
    }
    return text;
}

// Whatever the bytes, the shown text is well-formed UTF-8 without a control character or
// a bidirectional control, and reads back as exactly those bytes: no two texts look alike.
TEST(TerminalTextTest, AnyBytesShowSafelyAndReadBack)
{
    std::mt19937 random(18);
    // Bytes drawn mostly from the interesting ones: controls, backslash, lead and
    // continuation bytes, and the pieces of U+202E and U+2066.
    const std::string pieces =
        std::string("\x00\x1b\x07\r\n\t\\x u", 10) + "a\x7f\xc2\x9b\x80\xbf\xe2\x80\xae\x81\xa6\xff";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = int(random() % 12);
        for (int k = 0; k < length; ++k)
            text += random() % 4 == 0 ? char(random() % 256) : pieces[random() % pieces.size()];
        const std::string shown = TerminalText(text);
        ASSERT_EQ(Unescaped(shown), text) << testing::PrintToString(text) << " " << shown;
        for (size_t i = 0; i < shown.size();) {
            const size_t n = Utf8SequenceLength(shown, i);
            ASSERT_NE(n, 0u) << shown;
            const auto lead = uint8_t(shown[i]);
            ASSERT_TRUE(lead >= 0x20 && lead != 0x7f) << shown;
            // No C1 control, and no three-byte character that would itself be escaped.
            if (n == 2) {
                ASSERT_FALSE(lead == 0xc2 && uint8_t(shown[i + 1]) < 0xa0) << shown;
            }
            if (n == 3) {
                ASSERT_EQ(TerminalText(shown.substr(i, 3)), shown.substr(i, 3)) << shown;
            }
            i += n;
        }
    }
}

TEST(TerminalTextTest, LinesAreEscapedWholeHoweverTheBytesArrive)
{
    std::string shown;
    TerminalLines lines([&](const std::string& text) { shown += text; });
    // Split inside U+202E and inside the line end's neighbourhood: the sequence is kept whole.
    const std::string bytes = "Invalid address a\xe2\x80\xae"
                              "b\x1b, code -2\nsecond\xe2\x80";
    for (size_t i = 0; i < bytes.size(); i += 3)
        lines.Feed(bytes.data() + i, std::min<size_t>(3, bytes.size() - i));
    EXPECT_EQ(shown, "Invalid address a\\u202eb\\x1b, code -2\n");
    lines.Finish();
    EXPECT_EQ(shown, "Invalid address a\\u202eb\\x1b, code -2\nsecond\\xe2\\x80");
}

// Columns as a terminal shows them, the same on every system and in every locale: wide
// characters take two, combining marks and joiners none.
TEST(TerminalTextTest, ColumnsAreTheTerminalsNotTheCharacterCount)
{
    const struct {
        const char* name;
        std::string text;
        size_t columns;
    } cases[] = {
        {"ASCII", "router.test", 11},
        {"accented, precomposed", "caf\xc3\xa9.test", 9},
        {"accented, combining acute", "cafe\xcc\x81.test", 9},
        {"Vietnamese, two marks on one letter", "Vie\xcc\xa3\xcc\x82t", 4},
        {"CJK ideographs", "\xe6\x9d\xb1\xe4\xba\xac.test", 9},                      // 東京.test
        {"Hiragana and Katakana", "\xe3\x81\x82\xe3\x82\xa2", 4},                    // あア
        {"Hangul syllable", "\xed\x95\x9c", 2},                                      // 한
        {"Hangul from its jamo", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", 2},         // ᄒ ᅡ ᆫ
        {"full-width Latin", "\xef\xbc\xa1\xef\xbc\xa2", 4},                         // ＡＢ
        {"ideograph outside the first plane", "\xf0\xa0\x80\x8b", 2},                // U+2000B
        {"emoji", "\xf0\x9f\x98\x80ok", 4},                                          // 😀
        {"emoji joined by ZWJ", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", 4},  // 👩‍💻
        {"Hebrew with points", "\xd7\xa9\xd6\xb8\xd7\x9c", 2},                       // שָל
        {"zero width space",
         "a\xe2\x80\x8b"
         "b",
         2},
        {"narrow symbols stay one", "\xc2\xb1\xe2\x82\xac\xe2\x94\x80", 3},  // ±€─
        {"half-width Katakana stays one", "\xef\xbd\xb1", 1},                // ｱ
        {"escapes count as shown", TerminalText("a\x1b\xe2\x80\xae"), 11},
        {"empty", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TerminalColumns(c.text), c.columns) << c.name;

    // The edges of the table's ranges.
    const struct {
        uint32_t c;
        size_t columns;
    } edges[] = {
        {0x02ff, 1},  {0x0300, 0},  {0x036f, 0},   {0x0370, 1},                // combining diacritics
        {0x10ff, 1},  {0x1100, 2},  {0x115f, 2},   {0x1160, 0},                // Hangul leading consonants, then vowels
        {0x2e5d, 1},  {0x2e80, 2},  {0x303e, 2},   {0x303f, 1},                // CJK radicals and punctuation
        {0x4e00, 2},  {0x9fff, 2},  {0xa4c6, 2},   {0xa4d0, 1},                // ideographs to Yi
        {0xac00, 2},  {0xd7a3, 2},  {0xd7a4, 1},                               // Hangul syllables
        {0xfe0f, 0},  {0xfeff, 0},  {0xff01, 2},   {0xff60, 2},  {0xff61, 1},  // variation selector, full width
        {0x1f600, 2}, {0x1f64f, 2}, {0x3fffd, 2},  {0x40000, 1},               // emoji, the ideographic planes
        {0xe0001, 0}, {0xe01ef, 0}, {0x10ffff, 1},  // tags and selectors, the last code point
    };
    for (const auto& e : edges)
        EXPECT_EQ(CharacterColumns(e.c), e.columns) << std::hex << "U+" << e.c;
}

const std::string HOSTILE = "ev\x1b[0mil\xe2\x80\xae"
                            "tset.\xff";
const std::string HOSTILE_SHOWN = "ev\\x1b[0mil\\u202etset.\\xff";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

Result RunOn(const std::vector<std::string>& args)
{
    StopSignal stop;
    Result result;
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) {
        FakeEngineIo io;
        io.AddHost(HOSTILE, {});
        io.AddHost("caf\xc3\xa9.test", {"198.18.0.2"});
        io.AddPeer("198.18.0.2", {5, 64, false, 0});
        assembly.Run(io, runStop);
    };
    result.status = CliMain(
        args, run, [&](const std::string& t) { result.out += t; }, [&](const std::string& t) { result.err += t; },
        stop);
    return result;
}

// The report keeps its own tabs and its text; the host's part of each line is escaped,
// in the line, in the prefix of several hosts and in the summary, whose columns still align.
TEST(TerminalTextTest, TheTerminalsReportShowsNamesEscaped)
{
    const Result one = RunOn({HOSTILE});
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(one.out, "Bad host name " + HOSTILE_SHOWN + "\n\n");

    const Result two = RunOn({"-c", "1", HOSTILE, "caf\xc3\xa9.test"});
    EXPECT_EQ(two.status, 2);
    EXPECT_NE(two.out.find(HOSTILE_SHOWN + ": Bad host name " + HOSTILE_SHOWN + "\n"), std::string::npos) << two.out;
    EXPECT_NE(two.out.find("caf\xc3\xa9.test: \tPackets: Sent = 1, Received = 1"), std::string::npos) << two.out;
    const std::string summary =
        "\n"
        "Host                        Fastest IP     Sent  Received  Loss  Min ms  Avg ms  Max ms  Mdev ms\n"
        "ev\\x1b[0mil\\u202etset.\\xff  Bad host name     0         0    0%       -       -       -        -\n"
        "caf\xc3\xa9.test                   198.18.0.2        1         1    0%   5.000   5.000   5.000    0.000\n";
    ASSERT_GE(two.out.size(), summary.size());
    EXPECT_EQ(two.out.substr(two.out.size() - summary.size()), summary) << two.out;
    EXPECT_EQ(two.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(two.out.find("\xe2\x80\xae"), std::string::npos);
}

TEST(TerminalTextTest, UsageErrorsShowTheArgumentEscaped)
{
    const Result r = RunOn({"-c", "1\r\x1b[1A", "h"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nelvar-cli: --count: '1\\x0d\\x1b[1A' is not a number\n"
                     "Try 'nelvar-cli --help' for more information.\n");
}

}  // namespace
