// Whole runs through the Winsock engine on a real network of namespaces (in-netns.sh):
// the same run, events and report writer as on Linux, so the report has the same lines.
#include "dialog/OutputBox.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "run/RunAssembly.h"
#include "tests/support/FakeDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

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

    std::string Run(PingParameters p)
    {
        OutputBoxWriter box(dialog_);
        RunAssembly run(p);
        run.Report(box);
        run.Run(SystemEngineIo(), ProcessStopSignal());
        return dialog_.Output();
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
