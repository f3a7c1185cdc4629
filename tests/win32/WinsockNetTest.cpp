// Raw ICMP through Winsock on a real network of namespaces (see in-netns.sh): echo and
// reply with the IPv4 header, the TTL on the wire, Don't Fragment against a small path,
// the wait that blocks on the socket and the stop event together, and the ICMPv6
// socket's options and hop limit.
#include "engine/StopSignal.h"
#include "engine/win32/WinsockIo.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using win32::IcmpSocket;
using win32::SocketWait;

constexpr uint8_t ICMP_ECHO_REPLY = 0;
constexpr uint8_t ICMP_UNREACHABLE = 3;
constexpr uint8_t ICMP_TIME_EXCEEDED = 11;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

sockaddr_in Address(const std::string& dotted)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, dotted.c_str(), &to.sin_addr);
    return to;
}

uint16_t Checksum(const std::vector<uint8_t>& data)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum += uint32_t(data[i]) | uint32_t(data[i + 1]) << 8;
    if (data.size() % 2)
        sum += data.back();
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An echo request as the engine sends it: type 8, identifier, sequence, data bytes.
std::vector<uint8_t> EchoRequest(uint16_t id, uint16_t sequence, size_t dataBytes)
{
    std::vector<uint8_t> m(8 + dataBytes, 'E');
    m[0] = 8;
    m[1] = 0;
    m[2] = m[3] = 0;
    std::memcpy(&m[4], &id, 2);
    std::memcpy(&m[6], &sequence, 2);
    const uint16_t sum = Checksum(m);
    std::memcpy(&m[2], &sum, 2);
    return m;
}

struct Answer {
    bool got = false;
    uint8_t ttl = 0, type = 0, code = 0;
    std::string from;
    size_t length = 0;
};

class WinsockNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        router_ = Env("NELVAR_NET_ROUTER");
        target_ = Env("NELVAR_NET_TARGET");
        if (target_.empty())
            GTEST_SKIP() << "runs only inside the namespaces of in-netns.sh";
        ASSERT_TRUE(session_.Started()) << session_.Error();
        int error = 0;
        ASSERT_TRUE(win32::OpenIcmpSocket(icmp_, error)) << "Winsock error " << error;
        ResetStopSignal(stop_);
        id_ = static_cast<uint16_t>(GetCurrentProcessId() ^ GetTickCount());
    }
    void TearDown() override { win32::CloseIcmpSocket(icmp_); }

    int Send(const std::string& to, uint16_t sequence, size_t dataBytes)
    {
        const auto request = EchoRequest(id_, sequence, dataBytes);
        const sockaddr_in address = Address(to);
        int error = 0;
        const long sent = win32::SendTo(icmp_, request.data(), request.size(),
                                        reinterpret_cast<const sockaddr*>(&address), sizeof address, error);
        if (sent < 0)
            return error;
        EXPECT_EQ(sent, static_cast<long>(request.size()));
        return 0;
    }

    // Waits for the answer to (id_, sequence): an echo reply, or an error quoting the request.
    Answer Await(uint16_t sequence, uint32_t timeoutMs = 2000)
    {
        Answer answer;
        const DWORD start = GetTickCount();
        std::vector<uint8_t> buffer(65535);
        for (;;) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed > timeoutMs)
                return answer;
            int error = 0;
            const SocketWait w =
                win32::WaitReadableOrStop(icmp_, reinterpret_cast<HANDLE>(stop_.Handle()), timeoutMs - elapsed, error);
            if (w != SocketWait::Readable)
                return answer;
            sockaddr_in from{};
            int fromLength = sizeof from;
            const long n = win32::RecvFrom(icmp_, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from),
                                           &fromLength, error);
            if (n < 28)
                continue;
            const size_t ihl = (buffer[0] & 0x0F) * 4u;
            const uint8_t type = buffer[ihl];
            size_t quoted = ihl;  // where the echo header that carries id and sequence starts
            if (type == ICMP_UNREACHABLE || type == ICMP_TIME_EXCEEDED)
                quoted = ihl + 8 + (buffer[ihl + 8] & 0x0F) * 4u;
            else if (type != ICMP_ECHO_REPLY)
                continue;  // our own request looped back, or other traffic
            if (static_cast<size_t>(n) < quoted + 8)
                continue;
            uint16_t id, seq;
            std::memcpy(&id, &buffer[quoted + 4], 2);
            std::memcpy(&seq, &buffer[quoted + 6], 2);
            if (id != id_ || seq != sequence)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            answer = {true, buffer[8], type, buffer[ihl + 1], text, static_cast<size_t>(n)};
            return answer;
        }
    }

    win32::WinsockSession session_;
    IcmpSocket icmp_;
    StopSignal stop_;
    std::string router_, target_;
    uint16_t id_ = 0;
};

TEST_F(WinsockNet, EchoReplyComesWithItsIpv4Header)
{
    ASSERT_EQ(Send(target_, 1, 32), 0);
    const Answer a = Await(1);
    ASSERT_TRUE(a.got);
    EXPECT_EQ(a.type, ICMP_ECHO_REPLY);
    EXPECT_EQ(a.from, target_);
    EXPECT_EQ(a.length, 20u + 8u + 32u) << "the datagram starts with the IPv4 header";
    EXPECT_EQ(a.ttl, 63) << "64 from the target, one router on the way";
}

TEST_F(WinsockNet, TtlIsAppliedOnTheWire)
{
    ASSERT_EQ(win32::SetTtl(icmp_, 1), 0);
    EXPECT_EQ(win32::GetTtl(icmp_), 1);
    ASSERT_EQ(Send(target_, 2, 32), 0);
    const Answer expired = Await(2);
    ASSERT_TRUE(expired.got);
    EXPECT_EQ(expired.type, ICMP_TIME_EXCEEDED) << "TTL 1 ends at the router";
    EXPECT_EQ(expired.from, router_);

    ASSERT_EQ(win32::SetTtl(icmp_, 2), 0);
    ASSERT_EQ(Send(target_, 3, 32), 0);
    const Answer reply = Await(3);
    ASSERT_TRUE(reply.got);
    EXPECT_EQ(reply.type, ICMP_ECHO_REPLY);
}

TEST_F(WinsockNet, DontFragmentMeetsTheSmallPathAsMessageTooLong)
{
    ASSERT_EQ(win32::SetDontFragment(icmp_, true), 0);
    EXPECT_EQ(win32::GetDontFragment(icmp_), 1);
    // The first large send leaves the client and the router answers "fragmentation
    // needed"; from then on the path's MTU is known (an earlier test in this namespace
    // may have taught it already) and the send itself is refused.
    const int first = Send(target_, 10, 1000);
    if (first == 0) {
        const Answer needFrag = Await(10);
        ASSERT_TRUE(needFrag.got);
        EXPECT_EQ(needFrag.type, ICMP_UNREACHABLE);
        EXPECT_EQ(needFrag.code, 4);
        EXPECT_EQ(needFrag.from, router_);
    } else {
        EXPECT_EQ(first, WSAEMSGSIZE);
    }
    EXPECT_EQ(Send(target_, 11, 1000), WSAEMSGSIZE);
    // Small enough for the path: answered.
    ASSERT_EQ(Send(target_, 12, 500), 0);
    EXPECT_TRUE(Await(12).got);

    // Without the flag the large request is fragmented and answered.
    ASSERT_EQ(win32::SetDontFragment(icmp_, false), 0);
    EXPECT_EQ(win32::GetDontFragment(icmp_), 0);
    ASSERT_EQ(Send(target_, 13, 1000), 0);
    const Answer whole = Await(13);
    ASSERT_TRUE(whole.got);
    EXPECT_EQ(whole.type, ICMP_ECHO_REPLY);
    EXPECT_EQ(whole.length, 20u + 8u + 1000u);
}

TEST_F(WinsockNet, WaitBlocksWithoutSpendingCpuAndWakesForTheStop)
{
    // Nothing answers 198.19.1.99 (no such host behind the router).
    ASSERT_EQ(Send("198.19.1.99", 20, 32), 0);
    FILETIME created, exited, kernelBefore, userBefore, kernelAfter, userAfter;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelBefore, &userBefore);
    int error = 0;
    const DWORD start = GetTickCount();
    // Our own request may be seen looping back on the raw socket: drain until the time is up.
    SocketWait w;
    while ((w = win32::WaitReadableOrStop(icmp_, reinterpret_cast<HANDLE>(stop_.Handle()),
                                          1000 - std::min<DWORD>(1000, GetTickCount() - start), error)) ==
           SocketWait::Readable) {
        char buffer[2048];
        win32::RecvFrom(icmp_, buffer, sizeof buffer, nullptr, nullptr, error);
    }
    EXPECT_EQ(w, SocketWait::Timeout);
    EXPECT_GE(GetTickCount() - start, 990u);
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernelAfter, &userAfter);
    auto hundredNs = [](FILETIME t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    const uint64_t cpuMs =
        (hundredNs(kernelAfter) - hundredNs(kernelBefore) + hundredNs(userAfter) - hundredNs(userBefore)) / 10000;
    EXPECT_LT(cpuMs, 100u) << "a second's wait must block, not poll";
    RecordProperty("cpu_ms_per_second_of_waiting", std::to_string(cpuMs));

    std::thread setter([&] {
        Sleep(100);
        SetStopSignal(stop_);
    });
    const DWORD stopStart = GetTickCount();
    EXPECT_EQ(win32::WaitReadableOrStop(icmp_, reinterpret_cast<HANDLE>(stop_.Handle()), 10000, error),
              SocketWait::Stop);
    EXPECT_LT(GetTickCount() - stopStart, 2000u);
    setter.join();

    // A set stop wins over a datagram that is waiting to be read.
    ASSERT_EQ(Send(target_, 21, 32), 0);
    Sleep(200);
    EXPECT_EQ(win32::WaitReadableOrStop(icmp_, reinterpret_cast<HANDLE>(stop_.Handle()), 1000, error),
              SocketWait::Stop);
    ResetStopSignal(stop_);
    EXPECT_TRUE(Await(21).got) << "the reply stays queued for the next wait";
}

}  // namespace

namespace {

// The ICMPv6 socket's options and its receive, on a UDP socket over ::1 (the same calls
// whatever the socket carries; wine has no raw ICMPv6 socket to try them on).
TEST(WinsockIpv6, HopLimitAndDontFragmentAreSetAndTheHopLimitIsReceived)
{
    win32::WinsockSession session;
    ASSERT_TRUE(session.Started());
    const SOCKET sender = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    const SOCKET receiver = socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(sender, INVALID_SOCKET);
    ASSERT_NE(receiver, INVALID_SOCKET);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
    int length = sizeof loopback;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&loopback), &length), 0);
    const DWORD on = 1;
    ASSERT_EQ(setsockopt(receiver, IPPROTO_IPV6, IPV6_HOPLIMIT, reinterpret_cast<const char*>(&on), sizeof on), 0);

    IcmpSocket tx, rx;
    tx.socket = sender;
    tx.ipv6 = rx.ipv6 = true;
    rx.socket = receiver;
    ASSERT_EQ(win32::SetTtl(tx, 7), 0);
    EXPECT_EQ(win32::GetTtl(tx), 7);
    ASSERT_EQ(win32::SetDontFragment(tx, true), 0);
    EXPECT_EQ(win32::GetDontFragment(tx), 1);
    ASSERT_EQ(win32::SetDontFragment(tx, false), 0);
    EXPECT_EQ(win32::GetDontFragment(tx), 0);

    const auto message = EchoRequest(0x1234, 5, 24);
    int error = 0;
    ASSERT_EQ(win32::SendTo(tx, message.data(), message.size(), reinterpret_cast<const sockaddr*>(&loopback),
                            sizeof loopback, error),
              static_cast<long>(message.size()))
        << error;
    std::vector<uint8_t> buffer(2048);
    sockaddr_in6 from{};
    int fromLength = sizeof from;
    int hopLimit = -1;
    const long got = win32::RecvFromWithHopLimit(rx, buffer.data(), buffer.size(), reinterpret_cast<sockaddr*>(&from),
                                                 &fromLength, hopLimit, error);
    ASSERT_EQ(got, static_cast<long>(message.size())) << error;
    EXPECT_EQ(hopLimit, 7) << "the hop limit set on the sender, from the ancillary data";
    EXPECT_EQ(std::memcmp(&from.sin6_addr, &in6addr_loopback, 16), 0);

    // The checksum over the pseudo header: summed again with it in place, the message gives 0.
    std::vector<uint8_t> echo(message);
    echo[0] = 128;
    echo[2] = echo[3] = 0;
    uint16_t checksum = 0;
    if (win32::Icmp6Checksum(tx, echo.data(), echo.size(), reinterpret_cast<const sockaddr*>(&loopback),
                             sizeof loopback, checksum)) {
        std::memcpy(&echo[2], &checksum, 2);
        std::vector<uint8_t> whole(40, 0);
        whole[15] = 1;  // from ::1
        whole[31] = 1;  // to ::1
        whole[35] = static_cast<uint8_t>(echo.size());
        whole[39] = IPPROTO_ICMPV6;
        whole.insert(whole.end(), echo.begin(), echo.end());
        EXPECT_EQ(Checksum(whole), 0) << std::hex << checksum;
    }
    closesocket(sender);
    closesocket(receiver);
}

}  // namespace
