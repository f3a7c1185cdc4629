/*
 * Checks that number text is read as an optional minus and leading digits after blanks, stopping
 * at the first other character, and that text without such digits or beyond 32 bits gives 0, not
 * the nearest limit.
 */
#include "platform/ControlOps.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseDlgInt, ReadsSignedDecimalNumbersAsTheDialogDoes)
{
    const struct {
        std::u16string text;
        int32_t value;
    } cases[] = {
        {u"0", 0},
        {u"128", 128},
        {u"-1", -1},
        {u"  42", 42},
        {u"\t7", 7},
        {u"65500abc", 65500},
        {u"12 34", 12},
        {u"007", 7},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        // no digits
        {u"", 0},
        {u"-", 0},
        {u"abc", 0},
        {u"+5", 0},
        {u"- 5", 0},
        // outside the signed 32-bit range
        {u"2147483648", 0},
        {u"-2147483649", 0},
        {u"99999999999999999999999", 0},
    };
    // The failure message narrows each character to one byte, which suits these ASCII cases.
    for (const auto& c : cases)
        EXPECT_EQ(ParseDlgInt(c.text), c.value) << testing::PrintToString(std::string(c.text.begin(), c.text.end()));
}

}  // namespace
