// Real raw ICMP socket against loopback: the kernel answers, and it hands our own echo
// request to the socket before the reply.
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <net/if.h>  // before the kernel's headers, which then leave its names alone
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// Runs three echoes with Don't Fragment off and three with it on, all through one probe and its
// one socket. A request of our own mistaken for an answer would show as a wrong reply type.
TEST(RawSocket, LoopbackReplyIsMatchedAfterOurOwnRequest)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    std::ifstream ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all");
    int ignoring = 0;
    // A file that can't be read counts as not ignoring, so the test then runs.
    if (ignore >> ignoring && ignoring != 0)
        NELVAR_SKIP_OR_FAIL("this host ignores echo requests (net.ipv4.icmp_echo_ignore_all)");

    ResetStopSignal(ProcessStopSignal());
    const ResolveResult list = ResolveHost("127.0.0.1");
    ASSERT_EQ(list.addresses.size(), 1u);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    for (const bool dontFragment : {false, true}) {
        SetProbeTarget(*probe, list.addresses[0], "127.0.0.1", 64, 56, 2000, dontFragment);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
            EXPECT_EQ(probe->replyType, ICMP_TYPE_ECHO_REPLY);
            EXPECT_EQ(probe->replySource.text, "127.0.0.1");
            EXPECT_GT(probe->replyTtl, 0);
        }
        // The count is 3 in the second round too, not 6: setting the target starts the statistics
        // afresh even though the probe is kept.
        EXPECT_EQ(probe->statistics.received, 3);
    }
}

TEST(RawSocket, LocalhostResolvesToEachAddressOnce)
{
    // One entry is worth checking because getaddrinfo, when not told a socket type, lists the same
    // address once for each type.
    const ResolveResult list = ResolveHost("127.0.0.1");
    ASSERT_EQ(list.addresses.size(), 1u);
    EXPECT_EQ(list.addresses[0].family, FAMILY_IPV4);
    EXPECT_EQ(list.addresses[0].text, "127.0.0.1");
    EXPECT_EQ(list.resolverCode, 0);
    // The spaces make this name impossible to resolve. Failure is reported by an empty list
    // together with a nonzero resolverCode.
    const ResolveResult none = ResolveHost("no such host.invalid");
    EXPECT_TRUE(none.addresses.empty());
    EXPECT_NE(none.resolverCode, 0);
}

TEST(RawSocket, AsksTheKernelOnlyForTheTypesThatCanAnswer)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    icmp_filter filter{};
    socklen_t size = sizeof filter;
    // Reads the filter back from the kernel, so the check covers what is in force on the socket
    // and not what the probe meant to set.
    ASSERT_EQ(getsockopt(int(probe->socket), SOL_RAW, ICMP_FILTER, &filter, &size), 0);
    // The kernel's mask names the types it drops: all but echo reply, unreachable and time exceeded.
    EXPECT_EQ(~filter.data, (1u << 0) | (1u << 3) | (1u << 11));
}

// ::1 over ICMPv6: the kernel answers on loopback; our own request, which the raw socket's
// filter or the datagram socket keeps away, is never taken for the reply.
TEST(RawSocket, Ipv6LoopbackReplyIsMatched)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    // Opened only to learn whether the host has IPv6. A datagram socket needs no privilege, so a
    // failure here isn't about raw socket rights.
    const int probe6 = socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe6 < 0)
        NELVAR_SKIP_OR_FAIL("this host has no IPv6");
    close(probe6);
    std::ifstream ignore("/proc/sys/net/ipv6/icmp/echo_ignore_all");
    int ignoring = 0;
    if (ignore >> ignoring && ignoring != 0)
        NELVAR_SKIP_OR_FAIL("this host ignores ICMPv6 echo requests (net.ipv6.icmp.echo_ignore_all)");

    ResetStopSignal(ProcessStopSignal());
    const ResolveResult list = ResolveHost("::1");
    ASSERT_EQ(list.addresses.size(), 1u);
    EXPECT_EQ(list.addresses[0].family, FAMILY_IPV6);
    EXPECT_EQ(list.addresses[0].text, "::1");
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal(), FAMILY_IPV6);
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    for (const bool dontFragment : {false, true}) {
        SetProbeTarget(*probe, list.addresses[0], "::1", 64, 56, 2000, dontFragment);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
            EXPECT_EQ(probe->replyType, ICMP6_TYPE_ECHO_REPLY);
            EXPECT_EQ(probe->replySource.text, "::1");
            EXPECT_EQ(probe->replyTtl, 64) << "the reply's hop limit, from the ancillary data";
        }
        EXPECT_EQ(probe->statistics.received, 3);
    }
    // Loopback's MTU is 65536: the largest request with its IPv6 header is 12 bytes over.
    // With DF the send refuses it; without, the kernel fragments it and the reply comes.
    SetProbeTarget(*probe, list.addresses[0], "::1", 64, 65500, 2000, true);
    // 65500 bytes of data, 8 of ICMPv6 header and 40 of IPv6 header make 65548, against the MTU of
    // 65536.
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_NEEDS_FRAGMENT) << "status " << probe->status;
    SetProbeTarget(*probe, list.addresses[0], "::1", 64, 65500, 2000, false);
    EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
    // Just the fragmented request counts: the refused one got no reply, and setting the target
    // again restarted the count.
    EXPECT_EQ(probe->statistics.received, 1);
}

TEST(RawSocket, Ipv6RawSocketIsFilteredToTheAnswerTypes)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal(), FAMILY_IPV6);
    ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
    int type = 0;
    socklen_t length = sizeof type;
    ASSERT_EQ(getsockopt(int(probe->socket), SOL_SOCKET, SO_TYPE, &type, &length), 0);
    // Creating the probe can give either kind of socket, and ICMP6_FILTER has a meaning only on a
    // raw one, so the kind is asked for first.
    if (type != SOCK_RAW)
        GTEST_SKIP() << "the group range gave a datagram socket, which has no filter";
    icmp6_filter filter{};
    socklen_t size = sizeof filter;
    ASSERT_EQ(getsockopt(int(probe->socket), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, &size), 0);
    for (int t = 0; t < 256; ++t) {
        // Destination unreachable, packet too big, time exceeded and echo reply. Type 128, the
        // echo request, must be blocked, or on loopback the socket would receive our own.
        const bool wanted = t == 1 || t == 2 || t == 3 || t == 129;
        // The macro yields a mask bit and not 0 or 1, so it is compared with 0 before being
        // matched with a bool.
        EXPECT_EQ(ICMP6_FILTER_WILLPASS(t, &filter) != 0, wanted) << "type " << t;
    }
}

TEST(RawSocket, ALinkLocalAddressKeepsItsScopeInItsText)
{
    // The index is looked up, not assumed, as both the expected scope and the numeric form below
    // depend on it.
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const ResolveResult scoped = ResolveHost("fe80::1%lo");
    ASSERT_EQ(scoped.addresses.size(), 1u);
    EXPECT_EQ(scoped.addresses[0].text, "fe80::1%lo");
    EXPECT_EQ(scoped.addresses[0].scope, loopback);
    // The same address with its scope as a number: with index 1 the input is fe80::1%1, and the
    // text must still come back with the name.
    const ResolveResult numbered = ResolveHost("fe80::1%" + std::to_string(loopback));
    ASSERT_EQ(numbered.addresses.size(), 1u);
    EXPECT_EQ(numbered.addresses[0].text, "fe80::1%lo") << "the interface's name, as getaddrinfo reads it back";
    const ResolveResult plain = ResolveHost("2001:DB8:0:0::0001");
    ASSERT_EQ(plain.addresses.size(), 1u);
    // The text is rebuilt from the parsed address, so capitals, leading zeros and written-out zero
    // groups in the input disappear.
    EXPECT_EQ(plain.addresses[0].text, "2001:db8::1");
    // Scope 0 means that no interface is named, which is why the text has no % part.
    EXPECT_EQ(plain.addresses[0].scope, 0u);
}

}  // namespace
