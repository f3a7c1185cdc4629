#include "run/ThreadPing.h"
#include "res/Resource.h"
#include "tests/support/FakeDialog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

TEST(LossPercentage, IsTruncatedAfterADoubleQuotient)
{
    const struct {
        int32_t lost, sent, percent;
    } cases[] = {
        {0, 0, 0}, {0, 4, 0}, {1, 3, 33}, {2, 3, 66}, {29, 100, 28}, {29, 50, 57}, {4, 4, 100}, {1, 2147483647, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LossPercentage(c.lost, c.sent), c.percent) << c.lost << "/" << c.sent;
}

TEST(PrintAddress, ShowsTheServiceOnlyWhenItIsNotZero)
{
    sockaddr_storage storage{};
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.0.9", &address->sin_addr);
    EXPECT_EQ(PrintAddress(storage), "198.18.0.9");
    address->sin_port = htons(7);
    EXPECT_EQ(PrintAddress(storage), "[198.18.0.9]:7");
}

TEST(AppendOutputLine, AppendsTheFormattedLineWithCrLfAndScrolls)
{
    FakeDialog dialog;
    dialog.SetText(IDC_OUTPUT, std::string("earlier\r\n"));
    AppendOutputLine(dialog, "Reply from %s: bytes=%d", "198.18.0.2", 32);
    AppendOutputLine(dialog, "\r\nUser canceled");
    AppendOutputLine(dialog, "Bad host name %s\n", "h\xc3\xa9");
    EXPECT_EQ(dialog.Output(), "earlier\r\nReply from 198.18.0.2: bytes=32\r\n\r\nUser canceled\r\nBad host name h\xc3\xa9\n\r\n");
    EXPECT_EQ(dialog.Text(IDC_OUTPUT).substr(dialog.Text(IDC_OUTPUT).size() - 5), u"h\u00e9\n\r\n");
    EXPECT_EQ(dialog.Events(), std::vector<std::string>{"scroll 1007"});
}

TEST(AppendOutputLine, KeepsTextOfAnyLengthAndUserTextIsNeverAFormat)
{
    FakeDialog dialog;
    const std::string longHost(100000, 'x');
    AppendOutputLine(dialog, "%s", longHost.c_str());
    AppendOutputLine(dialog, "Bad host name %s\n", "%s%n%x");
    EXPECT_EQ(dialog.Output(), longHost + "\r\nBad host name %s%n%x\n\r\n");
}

}  // namespace
