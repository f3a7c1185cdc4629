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
