// Whole runs through the Winsock engine on a real network of namespaces (in-netns.sh):
// the same run, events and report writer as on Linux, so the report has the same lines.
#include "dialog/OutputBox.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "run/RunAssembly.h"
#include "tests/support/FakeDialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class RunNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        target_ = Env("NELVAR_NET_TARGET");
        router_ = Env("NELVAR_NET_ROUTER");
        if (target_.empty())
            GTEST_SKIP() << "runs only inside the namespaces of in-netns.sh";
        ResetStopSignal(ProcessStopSignal());
    }

    std::string Run(PingParameters p) { return Run(p, dialog_); }
    static std::string Run(const PingParameters& p, FakeDialog& dialog)
    {
        OutputBoxWriter box(dialog);
        RunAssembly run(p);
        run.Report(box);
        run.Run(SystemEngineIo(), ProcessStopSignal());
        return dialog.Output();
    }

    static PingParameters Parameters(const std::string& host, int32_t count)
    {
        PingParameters p;
        p.host = host;
        p.ttl = 128;
        p.bytes = 32;
        p.count = count;
        p.timeout = 1000;
        p.interval = 0;
        return p;
    }

    FakeDialog dialog_;
    std::string target_, router_;
};

std::string Escaped(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([.\[\]])"), R"(\$&)");
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// IPv6 through the ICMPv6 raw socket, and names through the wide-character resolver:
// the same report lines as the Linux engine gives for them.
TEST_F(RunNet, Ipv6AndNamesGiveTheLinuxLines)
{
    const std::string target6 = Env("NELVAR_NET_TARGET6"), router6 = Env("NELVAR_NET_ROUTER6");
    ASSERT_FALSE(target6.empty());
    // Wine's server maps no ICMPv6 protocol to a raw socket of its host (Windows itself
    // has one): there the IPv6 cases cannot reach the wire, and only the names run.
    int error = 0;
    const SocketHandle probe = SystemEngineIo().OpenSocket(FAMILY_IPV6, error);
    const bool icmp6 = probe != INVALID_SOCKET_HANDLE;
    if (icmp6)
        SystemEngineIo().CloseSocket(probe);
    else
        EXPECT_EQ(error, 10043 /* WSAEPROTONOSUPPORT */) << "refused for another reason than wine's";
    struct Case {
        const char* name;
        bool ipv6;
        std::string host;
        int32_t count, ttl, bytes;
        bool dontFragment;
        std::vector<std::pair<std::string, size_t>> lines;  // each line and how often it comes
    };
    const std::string tooBig = "Packet needs to be fragmented but DF set\r\n";
    const std::vector<Case> cases = {
        {"loopback",
         true,
         "::1",
         2,
         128,
         32,
         false,
         {{"The IP is: ::1\r\n", 1},
          {"Pinging [::1] with 32 bytes of data\r\n", 1},
          {"Reply from ::1: bytes=32 time", 2},
          {"TTL=64\r\n", 2},
          {"Sent = 2, Received = 2, Lost = 0", 1}}},
        {"behind the router",
         true,
         target6,
         2,
         128,
         32,
         false,
         {{"Reply from " + target6 + ": bytes=32 time", 2}, {"TTL=63\r\n", 2}}},
        {"by its name",
         true,
         "target6.test",
         1,
         128,
         32,
         false,
         {{"The IP is: " + target6 + "\r\n", 1}, {"Reply from " + target6 + ": bytes=32 time", 1}}},
        {"hop limit 1", true, target6, 1, 1, 32, false, {{"Reply from " + router6 + ": TTL expired![time=", 1}}},
        // The router's link carries 1280 bytes: Packet Too Big, then the send itself refuses.
        {"don't fragment", true, target6, 2, 128, 1300, true, {{tooBig, 2}, {"Sent = 0, Received = 0, Lost = 0", 1}}},
        {"fragmented", true, target6, 1, 128, 1300, false, {{"Reply from " + target6 + ": bytes=1300 time", 1}}},
        // UTF-8 in the run; the resolver must see "café", not its bytes in the ANSI code page.
        {"a name outside ASCII",
         false,
         "caf\xc3\xa9.test",
         1,
         128,
         32,
         false,
         {{"The IP is: " + target_ + "\r\n", 1}, {"Reply from " + target_ + ": bytes=32 time", 1}}},
    };
    size_t ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ipv6 && !icmp6)
            continue;
        ++ran;
        FakeDialog dialog;
        PingParameters p = Parameters(c.host, c.count);
        p.ttl = c.ttl;
        p.bytes = c.bytes;
        p.dontFragment = c.dontFragment;
        const std::string out = Run(p, dialog);
        for (const auto& [line, times] : c.lines)
            EXPECT_EQ(Count(out, line), times) << line << "\n" << out;
        EXPECT_EQ(out.find("SOCKET()"), std::string::npos) << out;
    }
    RecordProperty("cases_run", std::to_string(ran));
    if (!icmp6)
        std::printf("IPv6 cases not run: this wine has no ICMPv6 raw socket\n");
}

TEST_F(RunNet, AnsweredRunGivesTheLinuxReport)
{
    const std::string out = Run(Parameters(target_, 3));
    const std::string t = Escaped(target_);
    const std::string reply = "Reply from " + t + R"(: bytes=32 time(<1|=\d+)ms TTL=63\r\n)";
    const std::regex expected("The IP is: " + t + "\\r\\n\\r\\nPinging \\[" + t + "\\] with 32 bytes of data\\r\\n" +
                              reply + reply + reply + "\\r\\nPing statistics for \\[" + t +
                              "\\]:\\r\\n\\tPackets: Sent = 3, Received = 3, Lost = 0 <0% Lost>\\r\\n"
                              "Approximate round trip times in milli-seconds:\\r\\n"
                              "\\tMinimum = \\d+ms, Maximum = \\d+ms, Average = \\d+ms\\r\\n");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
    EXPECT_EQ(dialog_.TextUtf8(1022 /* IDC_FAST_IP */), target_);
    ASSERT_EQ(dialog_.MessageBoxes().size(), 1u);
    EXPECT_EQ(dialog_.MessageBoxes()[0], u"Finished!");
}

TEST_F(RunNet, TtlOneExpiresAtTheRouter)
{
    PingParameters p = Parameters(target_, 1);
    p.ttl = 1;
    const std::string out = Run(p);
    EXPECT_NE(out.find("Reply from " + router_ + ": TTL expired![time="), std::string::npos) << out;
}

// TTL 0 is asked of Winsock as given. Where the socket takes it, no line says otherwise;
// where it refuses (wine hands IP_TTL to Linux, which refuses 0), the report says that the
// requests carry the default TTL 128, and they reach the target. nelvar-cli.exe -t 0 runs
// the same (cli-e2e.sh, which also reads the TTL on the wire).
TEST_F(RunNet, TtlZeroIsAskedOfTheSocketAndAReplacementIsReported)
{
    int error = 0;
    const SocketHandle socket = SystemEngineIo().OpenSocket(FAMILY_IPV4, error);
    ASSERT_NE(socket, INVALID_SOCKET_HANDLE) << error;
    const bool taken = SystemEngineIo().SetOption(socket, OPTION_HOP_LIMIT, 0) == 0;
    SystemEngineIo().CloseSocket(socket);
    RecordProperty("ttl_zero_taken_by_the_socket", taken ? "yes" : "no");

    PingParameters p = Parameters(target_, 2);
    p.ttl = 0;
    const std::string out = Run(p);
    const std::string replaced = "TTL 0 cannot be sent here; the requests carry the system's default TTL 128.\r\n";
    EXPECT_EQ(Count(out, replaced), taken ? 0u : 1u) << out;
    if (!taken) {
        EXPECT_EQ(Count(out, "Reply from " + target_ + ": bytes=32 time"), 2u) << out;
    }
}

TEST_F(RunNet, DontFragmentOverTheSmallPathNeedsFragmenting)
{
    PingParameters p = Parameters(target_, 3);
    p.bytes = 1000;
    p.dontFragment = true;
    const std::string out = Run(p);
    // At most the first request leaves (answered by the router's "fragmentation needed");
    // once the path's MTU is known the send is refused.
    const std::regex expected("Pinging \\[" + Escaped(target_) +
                              "\\] with 1000 bytes of data\\r\\n"
                              "(Reply from " +
                              Escaped(router_) +
                              ": Destination Unreachable!\\[time=\\d+ms\\]\\r\\n)?"
                              "(Packet needs to be fragmented but DF set\\r\\n){2,3}\\r\\nPing statistics");
    EXPECT_TRUE(std::regex_search(out, expected)) << out;
}

TEST_F(RunNet, SilentHostTimesOutAndAStopCancelsTheRun)
{
    PingParameters p = Parameters("198.19.1.99", 100);
    p.timeout = 300;
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        SetStopSignal(ProcessStopSignal());
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string out = Run(p);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_NE(out.find("Request timed out\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\nUser canceled\r\n"), std::string::npos) << out;
    EXPECT_LT(took, std::chrono::seconds(3)) << "the stop ends the wait, not the timeouts";
    EXPECT_TRUE(dialog_.MessageBoxes().empty());
    ResetStopSignal(ProcessStopSignal());
}

}  // namespace
