#include "engine/EchoProbe.h"
#include "run/ReportWriter.h"
#include "run/ThreadPing.h"
#include "res/Resource.h"
#include "tests/support/FakeDialog.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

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

#ifndef _WIN32  // a POSIX helper
TEST(PrintAddress, ShowsTheServiceOnlyWhenItIsNotZero)
{
    sockaddr_storage storage{};
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    inet_pton(AF_INET, "198.18.0.9", &address->sin_addr);
    EXPECT_EQ(PrintAddress(storage), "198.18.0.9");
    address->sin_port = htons(7);
    EXPECT_EQ(PrintAddress(storage), "[198.18.0.9]:7");
    // IPv6 in its standard text, as the run's reply lines show it.
    storage = sockaddr_storage{};
    auto* address6 = reinterpret_cast<sockaddr_in6*>(&storage);
    address6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:DB8:0:0::9", &address6->sin6_addr);
    EXPECT_EQ(PrintAddress(storage), "2001:db8::9");
}
#endif

TEST(AppendOutputLine, AppendsTheFormattedLineWithCrLfAndScrolls)
{
    FakeDialog dialog;
    dialog.SetText(IDC_OUTPUT, std::string("earlier\r\n"));
    AppendOutputLine(dialog, "Reply from %s: bytes=%d", "198.18.0.2", 32);
    AppendOutputLine(dialog, "\r\nUser canceled");
    AppendOutputLine(dialog, "Bad host name %s\n", "h\xc3\xa9");
    EXPECT_EQ(dialog.Output(),
              "earlier\r\nReply from 198.18.0.2: bytes=32\r\n\r\nUser canceled\r\nBad host name h\xc3\xa9\n\r\n");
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

namespace {

// Each request outcome as the report writer words it, byte for byte.
TEST(ReportWriter, WritesEachRequestOutcomeAsItsReportLine)
{
    const auto Reply = [](ReplyKind kind, int32_t rttMs) {
        RequestEvent e;
        e.result = RESULT_REPLY;
        e.kind = kind;
        e.from = "198.18.0.1";
        e.bytes = 32;
        e.ttl = 57;
        e.rttMs = rttMs;
        return e;
    };
    const auto Outcome = [](int32_t result, int32_t status = 0, uint32_t errorCode = 0) {
        RequestEvent e;
        e.result = result;
        e.status = status;
        e.errorCode = errorCode;
        return e;
    };
    const struct {
        RequestEvent event;
        std::string lines;
    } cases[] = {
        {Reply(REPLY_ECHO, 0), "Reply from 198.18.0.1: bytes=32 time<1ms TTL=57\r\n"},
        {Reply(REPLY_ECHO, 12), "Reply from 198.18.0.1: bytes=32 time=12ms TTL=57\r\n"},
        {Reply(REPLY_UNREACHABLE, 0), "Reply from 198.18.0.1: Destination Unreachable![time=0ms]\r\n"},
        {Reply(REPLY_TTL_EXPIRED, 3), "Reply from 198.18.0.1: TTL expired![time=3ms]\r\n"},
        {Reply(REPLY_REASSEMBLY_EXPIRED, 4), "Reply from 198.18.0.1: Fragment reassembly time exceeded![time=4ms]\r\n"},
        {Reply(REPLY_OTHER, 5), ""},
        {Outcome(RESULT_TIMED_OUT, PROBE_TIMED_OUT), "Request timed out\r\n"},
        {Outcome(RESULT_NEEDS_FRAGMENT, PROBE_NEEDS_FRAGMENT), "Packet needs to be fragmented but DF set\r\n"},
        {Outcome(RESULT_CANCELLED, PROBE_CANCELLED), ""},
        {Outcome(RESULT_ERROR, PROBE_SOCKET_ERROR, 101),
         "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code 101\n\r\n"},
        {Outcome(RESULT_ERROR, PROBE_ALLOC_FAILED, 12),
         "Error\r\nHeapAlloc() for ICMP buffer failed with error code 12\n\r\n"},
    };
    for (const auto& c : cases) {
        FakeDialog dialog;
        ReportWriter writer(dialog);
        writer.RequestDone(c.event);
        EXPECT_EQ(dialog.Output(), c.lines) << c.lines;
    }
}

TEST(ReportWriter, EndsEachKindOfRunAsTheWindowAlwaysHas)
{
    FakeDialog dialog;
    ReportWriter writer(dialog);
    writer.BadHost("nowhere");
    writer.RunEnded(RUN_BAD_HOST);
    EXPECT_EQ(dialog.Output(), "Bad host name nowhere\n\r\n");
    EXPECT_TRUE(dialog.MessageBoxes().empty());
    writer.RunEnded(RUN_CANCELLED);
    EXPECT_EQ(dialog.Output(), "Bad host name nowhere\n\r\n\r\nUser canceled\r\n");
    EXPECT_TRUE(dialog.MessageBoxes().empty());
    writer.FastestChanged("198.18.0.3");
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), "198.18.0.3");
    writer.RunEnded(RUN_FINISHED);
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
}

}  // namespace
