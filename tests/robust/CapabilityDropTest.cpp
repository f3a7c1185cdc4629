// The start-up of an unprivileged Nelvar as main does it: the raw socket opened (only when
// the datagram socket is refused), every capability dropped, then runs on that socket.
// run-capability-drop.sh starts copies of this program as user nobody in a network
// namespace of their own, and says through NELVAR_EXPECT_PATH which path it arranged.
#include "engine/posix/PosixEngineIo.h"
#include "platform/posix/Privilege.h"
#include "res/Resource.h"
#include "tests/support/ShippedRun.h"
#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_rawSocket = -1;
int g_openError = 0;
int g_dropError = 0;

std::string ExpectedPath()
{
    const char* value = std::getenv("NELVAR_EXPECT_PATH");
    return value ? value : "";
}

// "CapEff" etc. of /proc/self/status, as the kernel prints them.
std::string StatusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    }
    return "(missing)";
}

std::string RunOnLoopback(int count)
{
    ShippedRun dialog;
    dialog.SetText(IDC_HOST, std::string("127.0.0.1"));
    dialog.SetText(IDC_COUNT, std::to_string(count));
    dialog.SetText(IDC_INTERVAL, std::string("0"));
    EXPECT_TRUE(dialog.Run()) << "the run did not end";
    return dialog.Output();
}

int Count(const std::string& text, const std::regex& pattern)
{
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

const std::regex REPLY(R"(Reply from 127\.0\.0\.1: bytes=32 time(<1|=\d+)ms TTL=64\r\n)");

void ExpectNoCapabilityLeft()
{
    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(StatusField(set), "0000000000000000") << set;
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    EXPECT_LT(raw, 0) << "a raw socket could still be opened";
    EXPECT_EQ(errno, EPERM);
    if (raw >= 0)
        close(raw);
}

// cap_net_raw+p on the file, the datagram range closed: the socket was opened before the
// drop, and serves run after run while the process holds nothing.
TEST(CapabilityDrop, TheRawSocketFromStartUpServesEveryRunWithNoCapabilityHeld)
{
    if (ExpectedPath() != "raw")
        NELVAR_SKIP_OR_FAIL("run by run-capability-drop.sh from a copy with cap_net_raw+p");
    ASSERT_NE(geteuid(), 0u);
    EXPECT_EQ(g_openError, 0);
    ASSERT_GE(g_rawSocket, 0);
    EXPECT_EQ(g_dropError, 0);
    ExpectNoCapabilityLeft();

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string report = RunOnLoopback(3);
        EXPECT_EQ(Count(report, REPLY), 3) << report;
        EXPECT_NE(report.find("\tPackets: Sent = 3, Received = 3, Lost = 0 <0% Lost>\r\n"), std::string::npos)
            << report;
    }
    // The runs left the socket open for the next one.
    EXPECT_EQ(fcntl(g_rawSocket, F_GETFD), FD_CLOEXEC);
}

// The datagram range open: no raw socket is opened at all, and the runs use the datagram socket.
TEST(CapabilityDrop, WhereTheDatagramSocketServesNoRawSocketIsOpened)
{
    if (ExpectedPath() != "datagram")
        NELVAR_SKIP_OR_FAIL("run by run-capability-drop.sh with the group range open");
    ASSERT_NE(geteuid(), 0u);
    EXPECT_EQ(g_openError, 0);
    EXPECT_EQ(g_rawSocket, -1);
    EXPECT_EQ(g_dropError, 0);
    ExpectNoCapabilityLeft();
    // No raw socket is held and none may be opened: the answers came through the datagram socket.
    const std::string report = RunOnLoopback(2);
    EXPECT_EQ(Count(report, REPLY), 2) << report;
}

// Neither: the start-up's open fails with EPERM, and every request reports exactly that.
TEST(CapabilityDrop, WithNeitherTheRunReportsThePermissionFailure)
{
    if (ExpectedPath() != "none")
        NELVAR_SKIP_OR_FAIL("run by run-capability-drop.sh from a copy without capabilities");
    ASSERT_NE(geteuid(), 0u);
    EXPECT_EQ(g_openError, EPERM);
    EXPECT_EQ(g_rawSocket, -1);
    EXPECT_EQ(g_dropError, 0);
    ExpectNoCapabilityLeft();
    const std::string failed = "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code 1\n\r\n";
    EXPECT_EQ(RunOnLoopback(2), "The IP is: 127.0.0.1\r\n"
                                "\r\nPinging [127.0.0.1] with 32 bytes of data\r\n" +
                                    failed +
                                    "\r\nPing statistics for [127.0.0.1]:\r\n"
                                    "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>\r\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // What main does, before anything else runs.
    g_openError = OpenPrivilegedSocket(g_rawSocket);
    g_dropError = DropAllCapabilities();
    UseStartupRawSocket(g_rawSocket);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
