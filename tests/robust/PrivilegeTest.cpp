// A real run on loopback with the raw-socket privilege missing, and with it granted by
// the file capability. run-unprivileged.sh starts this program as user nobody and says
// which of the two it is (NELVAR_EXPECT_RAW_SOCKET=0 or 1).
#include "res/Resource.h"
#include "tests/support/ShippedRun.h"
#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

std::string Expected()
{
    const char* value = std::getenv("NELVAR_EXPECT_RAW_SOCKET");
    return value ? value : "";
}

// One run of two requests to 127.0.0.1 on the real system.
std::string RunOnLoopback(ShippedRun& dialog)
{
    dialog.SetText(IDC_HOST, std::string("127.0.0.1"));
    dialog.SetText(IDC_COUNT, std::string("2"));
    dialog.SetText(IDC_INTERVAL, std::string("0"));
    EXPECT_TRUE(dialog.Run()) << "the run did not end";
    return dialog.Output();
}

TEST(Privilege, WithoutCapNetRawARunReportsThePermissionFailure)
{
    if (Expected() != "0")
        NELVAR_SKIP_OR_FAIL("run by run-unprivileged.sh as an unprivileged user");
    ASSERT_NE(geteuid(), 0u);
    std::string why;
    ASSERT_FALSE(CanOpenRawSocket(why)) << "this process may open a raw socket; it should not";

    ShippedRun dialog;
    const std::string failed =
        "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code " + std::to_string(EPERM) + "\n\r\n";
    EXPECT_EQ(EPERM, 1);
    EXPECT_EQ(RunOnLoopback(dialog), "The IP is: 127.0.0.1\r\n"
                                     "\r\nPinging [127.0.0.1] with 32 bytes of data\r\n" +
                                         failed +
                                         "\r\nPing statistics for [127.0.0.1]:\r\n"
                                         "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>\r\n");
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
    EXPECT_TRUE(dialog.Idle());
    EXPECT_EQ(dialog.TextUtf8(IDC_PING), "Ping");
}

// What the README tells an administrator to do: setcap cap_net_raw+ep on the binary.
TEST(Privilege, WithTheFileCapabilityAnUnprivilegedUserPings)
{
    if (Expected() != "1")
        NELVAR_SKIP_OR_FAIL("run by run-unprivileged.sh from a copy granted cap_net_raw");
    ASSERT_NE(geteuid(), 0u);
    std::string why;
    ASSERT_TRUE(CanOpenRawSocket(why)) << why;

    ShippedRun dialog;
    const std::string report = RunOnLoopback(dialog);
    const std::regex reply(R"(Reply from 127\.0\.0\.1: bytes=32 time(<1|=\d+)ms TTL=64\r\n)");
    EXPECT_EQ(std::distance(std::sregex_iterator(report.begin(), report.end(), reply), std::sregex_iterator()), 2)
        << report;
    EXPECT_NE(report.find("\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>\r\n"), std::string::npos) << report;
}

}  // namespace
