// The source a share of a held socket gives its requests goes with each request as
// IP_PKTINFO / IPV6_PKTINFO. Plain UDP sockets on loopback take the same ancillary data, so
// here they stand in for the held raw socket (which needs root): the receiver sees the
// chosen address as the sender's, an unknown interface index fails the send, and the
// shares of one socket keep their sources apart. And the system's EngineIo on a socket of
// a run's own: what it takes as a source, what it refuses, and a reply still comes.
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "engine/posix/SharedIcmpSocket.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <string>
#include <unistd.h>

namespace {

// An echo request header (type 8) with identifier `id`, which the share registers.
std::vector<uint8_t> EchoRequest(uint16_t id)
{
    std::vector<uint8_t> bytes(8, 0);
    bytes[0] = 8;
    std::memcpy(bytes.data() + 4, &id, sizeof id);
    return bytes;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// A UDP receiver on the loopback address of the family, and its address.
bool OpenReceiver(int family, Descriptor& fd, sockaddr_storage& address, socklen_t& length)
{
    address = sockaddr_storage{};
    if (family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof in;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        length = sizeof in6;
    }
    timeval wait{2, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd.Get() >= 0 && bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
           getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

// The numeric text of the sender of the next datagram ("" when none came).
std::string NextSender(int fd)
{
    uint8_t buffer[64];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
        return "";
    char text[INET6_ADDRSTRLEN] = "";
    if (from.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(from).sin6_addr, text, sizeof text);
    return text;
}

TEST(SharedSource, EachShareSendsFromItsOwnAddress)
{
    Descriptor receiver(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage to{};
    socklen_t toLength = 0;
    ASSERT_TRUE(OpenReceiver(AF_INET, receiver, to, toLength)) << std::strerror(errno);
    Descriptor held(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(held.Get(), 0);
    SharedIcmpSocket shared(FAMILY_IPV4, held.Get(), held.Get(), held.Get());
    int error = 0;
    const int chosen = shared.Open(error);
    const int routed = shared.Open(error);
    ASSERT_GE(chosen, 0);
    ASSERT_GE(routed, 0);

    SendSource source;
    source.family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &source.address4);
    ASSERT_EQ(shared.SetSource(chosen, source, error), 0);
    const std::vector<uint8_t> a = EchoRequest(0x1111), b = EchoRequest(0x2222);
    const auto* name = reinterpret_cast<const sockaddr*>(&to);
    // In turn, so that a source left on the held socket would show on the other share.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(shared.Send(chosen, a.data(), a.size(), name, toLength, error), SEND_OK) << std::strerror(error);
        EXPECT_EQ(NextSender(receiver.Get()), "127.0.0.2");
        ASSERT_EQ(shared.Send(routed, b.data(), b.size(), name, toLength, error), SEND_OK) << std::strerror(error);
        EXPECT_EQ(NextSender(receiver.Get()), "127.0.0.1");
    }

    // An address of the other family is refused and leaves the share's source as it was.
    SendSource other;
    other.family = AF_INET6;
    EXPECT_EQ(shared.SetSource(chosen, other, error), -1);
    EXPECT_EQ(error, EAFNOSUPPORT);
    ASSERT_EQ(shared.Send(chosen, a.data(), a.size(), name, toLength, error), SEND_OK);
    EXPECT_EQ(NextSender(receiver.Get()), "127.0.0.2");
    EXPECT_EQ(shared.SetSource(routed + chosen + 1000, source, error), -1) << "not a share's handle";
    EXPECT_EQ(error, EBADF);
    shared.Close(chosen);
    shared.Close(routed);
}

// The interface goes with each request: loopback's index reaches the receiver, an index no
// interface has fails the send, on both families.
TEST(SharedSource, TheInterfaceGoesWithEachRequest)
{
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        Descriptor receiver(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_storage to{};
        socklen_t toLength = 0;
        if (!OpenReceiver(family, receiver, to, toLength)) {
            ASSERT_EQ(family, AF_INET6) << std::strerror(errno);
            GTEST_SKIP() << "no IPv6 loopback here: " << std::strerror(errno);
        }
        Descriptor held(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ASSERT_GE(held.Get(), 0);
        SharedIcmpSocket shared(family == AF_INET6 ? FAMILY_IPV6 : FAMILY_IPV4, held.Get(), held.Get(), held.Get());
        int error = 0;
        const int share = shared.Open(error);
        ASSERT_GE(share, 0);
        const std::vector<uint8_t> request = EchoRequest(0x3333);
        const auto* name = reinterpret_cast<const sockaddr*>(&to);

        SendSource source;
        source.interfaceIndex = if_nametoindex("lo");
        ASSERT_NE(source.interfaceIndex, 0u);
        ASSERT_EQ(shared.SetSource(share, source, error), 0);
        ASSERT_EQ(shared.Send(share, request.data(), request.size(), name, toLength, error), SEND_OK)
            << std::strerror(error);
        EXPECT_EQ(NextSender(receiver.Get()), family == AF_INET ? "127.0.0.1" : "::1");

        source.interfaceIndex = 0x7ffffff0;
        ASSERT_EQ(shared.SetSource(share, source, error), 0);
        EXPECT_EQ(shared.Send(share, request.data(), request.size(), name, toLength, error), SEND_FAILED);
        EXPECT_EQ(error, ENODEV) << std::strerror(error);
        shared.Close(share);
    }
}

// Each case on a fresh socket of the run's own (a bound socket cannot be bound again).
TEST(SystemSource, TakesAnInterfaceOrALocalAddressOfTheSocketsFamily)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    const struct {
        AddressFamily family;
        const char* source;
        int error;  // 0: taken
    } cases[] = {
        {FAMILY_IPV4, "lo", 0},
        {FAMILY_IPV4, "127.0.0.1", 0},
        {FAMILY_IPV4, "::1", EAFNOSUPPORT},
        {FAMILY_IPV4, "nosuch0", ENODEV},
        {FAMILY_IPV4, "", ENODEV},
        {FAMILY_IPV4, "198.18.255.254", EADDRNOTAVAIL},  // not an address of this machine
        {FAMILY_IPV6, "lo", 0},
        {FAMILY_IPV6, "::1", 0},
        {FAMILY_IPV6, "127.0.0.1", EAFNOSUPPORT},
    };
    EngineIo& io = SystemEngineIo();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family == FAMILY_IPV6 ? "IPv6" : "IPv4") + " socket from '" + c.source + "'");
        int error = 0;
        const SocketHandle socket = io.OpenSocket(c.family, error);
        if (socket == INVALID_SOCKET_HANDLE && c.family == FAMILY_IPV6)
            continue;  // no IPv6 here; the IPv4 cases still count
        ASSERT_NE(socket, INVALID_SOCKET_HANDLE) << std::strerror(error);
        error = -1;
        EXPECT_EQ(io.SetSource(socket, c.source, error), c.error == 0 ? 0 : -1);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        io.CloseSocket(socket);
    }
}

// A run from loopback's interface and from its address still gets its reply.
TEST(SystemSource, ARunFromTheChosenSourceGetsItsReply)
{
    std::string why;
    if (!CanOpenRawSocket(why))
        NELVAR_SKIP_OR_FAIL(why);
    ResetStopSignal(ProcessStopSignal());
    const ResolveResult list = ResolveHost("127.0.0.1");
    ASSERT_EQ(list.addresses.size(), 1u);
    for (const char* source : {"lo", "127.0.0.1"}) {
        SCOPED_TRACE(source);
        EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
        ASSERT_NE(probe->socket, INVALID_SOCKET_HANDLE) << probe->errorCode;
        int error = 0;
        ASSERT_EQ(SystemEngineIo().SetSource(probe->socket, source, error), 0) << std::strerror(error);
        SetProbeTarget(*probe, list.addresses[0], "127.0.0.1", 64, 56, 2000, false);
        EXPECT_EQ(SendEchoAndWait(*probe), RESULT_REPLY) << "status " << probe->status;
        EXPECT_EQ(probe->replySource.text, "127.0.0.1");
    }
}

}  // namespace
