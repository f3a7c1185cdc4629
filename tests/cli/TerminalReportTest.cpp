/*
 * Checks how report text written with CR LF line ends reaches a terminal: first the conversion
 * alone, then a terminal object fed through AppendOutputLine, whose two callbacks gather ordinary
 * and error output in strings. One object serves the whole second test, so each later check of the
 * output covers everything written before it.
 */
#include "cli/TerminalReport.h"

#include "res/Resource.h"
#include "run/ThreadPing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReportToLfTest, EveryCrLfBecomesLfAndNothingElseChanges)
{
    // Only a CR directly before an LF goes. In "a\rb\r\r\n\n\r" the third CR is dropped and the
    // other three stay. The result still holds a CR LF, so the conversion has to be a single pass.
    const struct {
        std::string report;
        std::string text;
    } cases[] = {
        {"", ""},
        {"The IP is: 198.18.0.2\r\n", "The IP is: 198.18.0.2\n"},
        {"\r\nPinging [198.18.0.2] with 32 bytes of data\r\n", "\nPinging [198.18.0.2] with 32 bytes of data\n"},
        {"Bad host name x\n\r\n", "Bad host name x\n\n"},
        {"a\rb\r\r\n\n\r", "a\rb\r\n\n\r"},
        {"\r\n\r\n", "\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportToLf(c.report), c.text) << testing::PrintToString(c.report);
}

TEST(TerminalReportTest, ReportLinesGoOutAsTheyAreAppended)
{
    std::string out;
    std::string err;
    TerminalReport terminal([&](const std::string& t) { out += t; }, [&](const std::string& t) { err += t; });
    AppendOutputLine(terminal, "The IP is: %s", "198.18.0.2");
    EXPECT_EQ(out, "The IP is: 198.18.0.2\n");  // written at once, not at the end
    AppendOutputLine(terminal, "\r\nPing statistics for [%s]:", "198.18.0.2");
    AppendOutputLine(terminal, "\tPackets: Sent = %d, Received = %d, Lost = %d <%d%% Lost>", 1, 0, 1, 100);
    // The literal is split because a hex escape takes in every hex digit that follows: \xbc and
    // the c of "cher" would otherwise be read as one number.
    AppendOutputLine(terminal, "Bad host name %s\n",
                     "b\xc3\xbc"
                     "cher");
    EXPECT_EQ(out, "The IP is: 198.18.0.2\n"
                   "\nPing statistics for [198.18.0.2]:\n"
                   "\tPackets: Sent = 1, Received = 0, Lost = 1 <100% Lost>\n"
                   "Bad host name b\xc3\xbc"
                   "cher\n\n");

    // The fastest address is kept for reading back and is not part of the report, so it is empty
    // until the control is set.
    EXPECT_EQ(terminal.FastIp(), "");
    terminal.SetDlgItemText(IDC_FAST_IP, u"198.18.0.3");
    EXPECT_EQ(terminal.FastIp(), "198.18.0.3");
    EXPECT_EQ(terminal.GetDlgItemText(IDC_FAST_IP), u"198.18.0.3");

    // The end message is the window's; a terminal has no box for it.
    terminal.MessageBox(u"Finished!");
    EXPECT_EQ(err, "");
    terminal.ScrollToEnd(IDC_OUTPUT);
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
