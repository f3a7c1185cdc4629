/*
 * Checks the conversion between UTF-16 and UTF-8 in both directions. Well-formed text must survive
 * both ways through one shared table, while broken input must give a visible substitute: "?"
 * towards bytes and U+FFFD towards UTF-16. Either direction stops at the first NUL.
 */
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

namespace {

struct CodecCase {
    const char* name;
    std::u16string wide;
    std::string narrow;
};

// Both directions agree on well-formed text.
const CodecCase ROUND_TRIP[] = {
    {"empty", u"", ""},
    {"ascii with CR LF", u"Reply from 127.0.0.1\r\n", "Reply from 127.0.0.1\r\n"},
    {"two-byte", u"H\u00e9t\u00f6", "H\xc3\xa9t\xc3\xb6"},
    {"three-byte", u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
    {"surrogate pair", u"\U0001F600x", "\xf0\x9f\x98\x80x"},
    {"largest code point", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
};

TEST(TextCodec, ConvertsWellFormedTextBothWays)
{
    for (const CodecCase& c : ROUND_TRIP) {
        EXPECT_EQ(WideToAnsi(c.wide), c.narrow) << c.name;
        EXPECT_EQ(AnsiToWide(c.narrow), c.wide) << c.name;
    }
}

TEST(TextCodec, UnpairedSurrogatesBecomeTheDefaultCharacter)
{
    // The three cases are a high surrogate before an ordinary letter, which is kept, a low one
    // alone and a high one at the end of the text.
    EXPECT_EQ(WideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xDC00))), "?");
    EXPECT_EQ(WideToAnsi(std::u16string(u"x") + char16_t(0xD83D)), "x?");
}

TEST(TextCodec, MalformedUtf8BecomesOneReplacementPerBadByte)
{
    // Decoding resumes one byte after a bad one, so the three bytes of an encoded surrogate give
    // three replacements. The first literal is split because "\xffb" would be read as one longer
    // hex escape.
    const struct {
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {"a\xff"
         "b",
         u"a\uFFFDb"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong slash
        {"\xe4\xb8", u"\uFFFD\uFFFD"},                      // truncated sequence
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnsiToWide(c.narrow), c.wide) << testing::PrintToString(c.narrow);
}

TEST(TextCodec, TextEndsAtTheFirstNul)
{
    // The explicit length 5 puts the NUL and "cd" into the string, which a plain literal would cut
    // off at "ab".
    EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
    EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), u"ab");
}

}  // namespace
