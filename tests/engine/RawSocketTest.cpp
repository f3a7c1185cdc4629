// Real raw ICMP socket against loopback: the kernel answers, and it hands our own echo
// request to the socket before the reply.
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <linux/icmp.h>
#include <netinet/in.h>

namespace {

TEST(RawSocket, LoopbackReplyIsMatchedAfterOurOwnRequest)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    std::ifstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    int ignoring = 0;
    if (ignore >> ignoring && ignoring != 0)
        NELVAR_SKIP_OR_FAIL("this host ignores echo requests (net.ipv4.icmp_echo_ignore_all)");

    ResetStopSignal();
    const ResolveResult list = ResolveHost("127.0.0.1");
    ASSERT_EQ(list.addresses.size(), 1u);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo());
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    for (const bool dontFragment : {false, true}) {
        SetProbeTarget(*probe, list.addresses[0], "127.0.0.1", 64, 56, 2000, dontFragment);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
            EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
            EXPECT_EQ(probe->replySource.text, "127.0.0.1");
            EXPECT_GT(probe->replyTtl, 0);
        }
        EXPECT_EQ(probe->statistics.received, 3);
    }
}

TEST(RawSocket, LocalhostResolvesToEachAddressOnce)
{
    const ResolveResult list = ResolveHost("127.0.0.1");
    ASSERT_EQ(list.addresses.size(), 1u);
    EXPECT_EQ(list.addresses[0].family, FAMILY_IPV4);
    EXPECT_EQ(list.addresses[0].text, "127.0.0.1");
    EXPECT_EQ(list.resolverCode, 0);
    const ResolveResult none = ResolveHost("no such host.invalid");
    EXPECT_TRUE(none.addresses.empty());
    EXPECT_NE(none.resolverCode, 0);
}

TEST(RawSocket, AsksTheKernelOnlyForTheTypesThatCanAnswer)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo());
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    icmp_filter filter{};
    socklen_t size = sizeof filter;
    ASSERT_EQ(getsockopt(int(probe->socket), SOL_RAW, ICMP_FILTER, &filter, &size), 0);
    // The kernel's mask names the types it drops: all but echo reply, unreachable and time exceeded.
    EXPECT_EQ(~filter.data, (1u << 0) | (1u << 3) | (1u << 11));
}

}  // namespace
