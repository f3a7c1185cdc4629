// The report box's store without a toolkit: the exact text and its line offsets, however
// the text arrives in pieces.
#include <gtest/gtest.h>

#include "platform/LineTable.h"

namespace {

TEST(LineTable, KeepsTheExactTextAndSplitsLinesAtEveryLf)
{
    const struct {
        const char* name;
        std::u16string text;
        std::vector<std::u16string> lines;  // as shown
    } cases[] = {
        {"empty", u"", {u""}},
        {"report lines", u"The IP is: 1.2.3.4\r\n\r\nPinging\r\n", {u"The IP is: 1.2.3.4", u"", u"Pinging", u""}},
        {"lone LF", u"Bad host name x\n\r\n", {u"Bad host name x", u"", u""}},
        {"no end", u"partial", {u"partial"}},
        {"lone CR is not shown", u"a\rb\r\nc", {u"ab", u"c"}},
        {"non-ASCII", u"\u00e9\u4e2d\r\n", {u"\u00e9\u4e2d", u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and in every split into two pieces (a CR LF split between appends too).
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            LineTable table;
            table.Append(c.text.substr(0, cut));
            table.Append(c.text.substr(cut));
            EXPECT_EQ(table.Text(), c.text);
            ASSERT_EQ(table.LineCount(), c.lines.size()) << "cut " << cut;
            for (size_t line = 0; line < c.lines.size(); ++line) {
                EXPECT_EQ(table.LineText(line), c.lines[line]) << "line " << line;
                EXPECT_EQ(table.LineOf(table.LineStart(line)), line);
                if (line > 0) {
                    EXPECT_EQ(c.text[table.LineStart(line) - 1], u'\n');
                }
            }
            EXPECT_EQ(table.DisplayText(), LineTable::DisplayForm(c.text));
        }
    }
}

// A long log crosses the store's blocks; one character beyond Latin-1 widens only its own.
TEST(LineTable, LongTextKeepsEveryCharacterAcrossBlocks)
{
    std::u16string text;
    std::vector<size_t> starts{0};
    for (int line = 0; text.size() < 200000; ++line) {
        text += u"Reply from 198.18.0." + std::u16string(size_t(line % 7), u'9');
        if (line == 1500)
            text += u"\u00e9";  // Latin-1: stays a byte
        if (line == 2500)
            text += u"\u4e2d\U0001F600";  // beyond: its block takes two bytes a character
        text += line % 5 == 0 ? u"\n" : u"\r\n";
        starts.push_back(text.size());
    }
    LineTable table;
    for (size_t at = 0; at < text.size(); at += 4099)  // pieces that straddle the blocks
        table.Append(text.substr(at, 4099));
    EXPECT_EQ(table.Size(), text.size());
    EXPECT_TRUE(table.Text() == text);
    ASSERT_EQ(table.LineCount(), starts.size());
    for (size_t line = 0; line < starts.size(); line += 97) {
        EXPECT_EQ(table.LineStart(line), starts[line]);
        EXPECT_EQ(table.LineOf(starts[line]), line);
        if (starts[line] > 0) {
            EXPECT_EQ(table.LineOf(starts[line] - 1), line - 1);
        }
    }
    for (size_t at : {size_t(0), size_t(32767), size_t(32768), size_t(65530), text.size() - 3}) {
        EXPECT_EQ(table.At(at), text[at]) << at;
        EXPECT_TRUE(table.Substr(at, 40) == text.substr(at, 40)) << at;
    }
    EXPECT_TRUE(table.Substr(text.size() - 2, 99) == text.substr(text.size() - 2));
}

TEST(LineTable, PositionsNeverSplitACrLfPair)
{
    LineTable table;
    table.Set(u"ab\r\ncd");
    EXPECT_EQ(table.Normalized(3), 2u);  // between CR and LF: before the pair
    EXPECT_EQ(table.Normalized(4), 4u);
    EXPECT_EQ(table.Normalized(99), 6u);  // clamped to the end
    EXPECT_EQ(table.ContentEnd(0), 2u);
    EXPECT_EQ(table.ContentEnd(1), 6u);
}

TEST(LineTable, SetReplacesEverything)
{
    LineTable table;
    table.Append(u"one\r\ntwo\r\n");
    table.Set(u"");
    EXPECT_EQ(table.Text(), u"");
    EXPECT_EQ(table.LineCount(), 1u);
    table.Set(u"x\ny");
    EXPECT_EQ(table.LineCount(), 2u);
    EXPECT_EQ(table.LineText(1), u"y");
}

}  // namespace
