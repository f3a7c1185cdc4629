// Real raw ICMP socket against loopback: the kernel answers, and it hands our own echo
// request to the socket before the reply.
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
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
    AddressList list = ResolveHost("127.0.0.1");
    ASSERT_TRUE(list);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo());
    ASSERT_GE(probe->socket, 0) << probe->errorCode;
    for (const bool dontFragment : {false, true}) {
        SetProbeTarget(*probe, list.get(), "127.0.0.1", 64, 56, 2000, dontFragment);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
            EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
            const auto* from = reinterpret_cast<const sockaddr_in*>(&probe->replySource);
            EXPECT_EQ(from->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
            EXPECT_GT(probe->replyTtl, 0);
        }
        EXPECT_EQ(probe->statistics.received, 3);
    }
}

TEST(RawSocket, LocalhostResolvesToEachAddressOnce)
{
    AddressList list = ResolveHost("127.0.0.1");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_next, nullptr);
    EXPECT_FALSE(ResolveHost("no such host.invalid"));
}

}  // namespace
