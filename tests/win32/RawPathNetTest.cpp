// The Winsock engine's raw socket sees every ICMP message of the host (Winsock has no
// socket filter). Here, in the namespaces of in-netns.sh, a second raw socket writes whole
// IPv4 packets (IP_HDRINCL) with the source of its choice, so that answers come exactly
// when and as the test says: an answer queued before its request is dropped at the send,
// other identifiers' messages are read off without waking the waiter for each, and a run
// keeps all its replies under a flood of them.
#include "dialog/OutputBox.h"
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/IcmpWire.h"
#include "engine/StopSignal.h"
#include "run/RunAssembly.h"
#include "tests/support/FakeDialog.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// The engine's wait outcomes, not the kernel's wait results.
#undef WAIT_TIMEOUT
#undef WAIT_FAILED

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

NetAddress Ipv4(const std::string& dotted)
{
    NetAddress address;
    address.family = FAMILY_IPV4;
    inet_pton(AF_INET, dotted.c_str(), address.bytes);
    address.text = dotted;
    return address;
}

// Nothing answers this address: the router has no host there.
const char* const SILENT = "198.19.1.99";

// Writes IPv4 packets carrying ICMP from any source to this host (loopback), as a
// misbehaving network would deliver them. A protocol-255 socket receives nothing itself.
class Forger {
public:
    Forger()
    {
        socket_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
        const DWORD on = 1;
        if (socket_ != INVALID_SOCKET)
            setsockopt(socket_, IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&on), sizeof on);
    }
    ~Forger()
    {
        if (socket_ != INVALID_SOCKET)
            closesocket(socket_);
    }
    Forger(const Forger&) = delete;
    Forger& operator=(const Forger&) = delete;
    bool Ready() const { return socket_ != INVALID_SOCKET; }

    // An echo reply from `from` with this identifier and sequence and 32 data bytes.
    bool Reply(const std::string& from, uint16_t identifier, uint16_t sequence)
    {
        std::vector<uint8_t> icmp(ICMP_HEADER_BYTES + 32, PROBE_DATA_BYTE);
        BuildEchoRequest(icmp.data(), icmp.size(), identifier, sequence);
        icmp[0] = ICMP_TYPE_ECHO_REPLY;
        StoreIcmpChecksum(icmp.data(), icmp.size());
        return Send(from, icmp);
    }

    // A time-exceeded error from `from` that quotes a request to `to` with this identifier.
    bool TimeExceeded(const std::string& from, const std::string& to, uint16_t identifier, uint16_t sequence)
    {
        std::vector<uint8_t> icmp(ICMP_HEADER_BYTES, 0);
        icmp[0] = ICMP_TYPE_TIME_EXCEEDED;
        std::vector<uint8_t> quoted = Ipv4Header("198.18.0.2", to, ICMP_HEADER_BYTES + 32);
        std::vector<uint8_t> request(ICMP_HEADER_BYTES + 32, PROBE_DATA_BYTE);
        BuildEchoRequest(request.data(), request.size(), identifier, sequence);
        quoted.insert(quoted.end(), request.begin(), request.begin() + ICMP_HEADER_BYTES);
        icmp.insert(icmp.end(), quoted.begin(), quoted.end());
        StoreIcmpChecksum(icmp.data(), icmp.size());
        return Send(from, icmp);
    }

private:
    static std::vector<uint8_t> Ipv4Header(const std::string& from, const std::string& to, size_t payload)
    {
        std::vector<uint8_t> header(20, 0);
        header[0] = 0x45;
        const uint16_t total = htons(static_cast<uint16_t>(20 + payload));
        std::memcpy(&header[2], &total, 2);
        header[8] = 64;
        header[9] = IPPROTO_ICMP;
        inet_pton(AF_INET, from.c_str(), &header[12]);
        inet_pton(AF_INET, to.c_str(), &header[16]);
        const uint16_t sum = InternetChecksum(header.data(), 20);
        std::memcpy(&header[10], &sum, 2);
        return header;
    }

    bool Send(const std::string& from, const std::vector<uint8_t>& icmp)
    {
        std::vector<uint8_t> packet = Ipv4Header(from, "127.0.0.1", icmp.size());
        packet.insert(packet.end(), icmp.begin(), icmp.end());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return sendto(socket_, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to) == static_cast<int>(packet.size());
    }

    SOCKET socket_ = INVALID_SOCKET;
};

class RawPathNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        target_ = Env("NELVAR_NET_TARGET");
        if (target_.empty())
            GTEST_SKIP() << "runs only inside the namespaces of in-netns.sh";
        ResetStopSignal(stop_);
        ResetStopSignal(ProcessStopSignal());
        ASSERT_TRUE(forger_.Ready()) << WSAGetLastError();
        int error = 0;
        socket_ = io_.OpenSocket(FAMILY_IPV4, error);
        ASSERT_NE(socket_, INVALID_SOCKET_HANDLE) << error;
        identifier_ = io_.ClaimIdentifier();
    }
    void TearDown() override
    {
        if (socket_ != INVALID_SOCKET_HANDLE) {
            io_.CloseSocket(socket_);
            io_.ReleaseIdentifier(identifier_);
        }
    }

    void SendRequest(const std::string& to, uint16_t sequence)
    {
        std::vector<uint8_t> request(ICMP_HEADER_BYTES + 32);
        BuildEchoRequest(request.data(), request.size(), identifier_, sequence);
        int error = 0;
        ASSERT_EQ(io_.SendTo(socket_, request.data(), request.size(), Ipv4(to), error), SEND_OK) << error;
    }

    // Waits up to `ms` for the datagram that answers (identifier_, sequence) from `to`; each
    // wait that ends readable is counted in `wakes`.
    bool Answered(const std::string& to, uint16_t sequence, uint32_t ms, int& wakes)
    {
        EchoKey key;
        key.target = Ipv4(to);
        key.identifier = identifier_;
        key.sequence = sequence;
        const uint32_t until = io_.TickCount() + ms;
        for (;;) {
            int error = 0;
            const WaitOutcome outcome = io_.Wait(socket_, stop_, until, error);
            if (outcome != WAIT_READABLE)
                return false;
            ++wakes;
            ReceivedMeta meta;
            const long n = io_.Receive(socket_, buffer_.data(), buffer_.size(), meta, error);
            if (n > 0 && MatchReply(buffer_.data(), size_t(n), meta.source, key).accepted)
                return true;
        }
    }

    EngineIo& io_ = SystemEngineIo();
    StopSignal stop_;
    Forger forger_;
    SocketHandle socket_ = INVALID_SOCKET_HANDLE;
    uint16_t identifier_ = 0;
    std::string target_;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(PROBE_RECEIVE_CAPACITY);
};

// A reply that came late for an earlier request, with the very identifier and sequence of
// the next one (two requests in one tick share their sequence), is queued before that
// request goes: it must not answer it. The same reply after the send does.
TEST_F(RawPathNet, AnAnswerQueuedBeforeItsRequestIsNotTakenForIt)
{
    ASSERT_TRUE(forger_.Reply(SILENT, identifier_, 700));
    ASSERT_TRUE(forger_.TimeExceeded("198.18.0.1", SILENT, identifier_, 700));
    Sleep(100);  // both are queued on the socket now
    SendRequest(SILENT, 700);
    int wakes = 0;
    EXPECT_FALSE(Answered(SILENT, 700, 300, wakes)) << "a reply from before the request was taken for its answer";
    EXPECT_EQ(wakes, 0) << "what was dropped at the send still woke the wait";

    SendRequest(SILENT, 701);
    ASSERT_TRUE(forger_.Reply(SILENT, identifier_, 701));
    EXPECT_TRUE(Answered(SILENT, 701, 1000, wakes)) << "the forged answer after the send must be seen";
}

// Messages for other identifiers queued ahead of the answer are read off in the receive
// that finds the answer: one wake, not one for each. When only such messages came, the
// wait afterwards sleeps until something new arrives.
TEST_F(RawPathNet, OtherIdentifiersAreReadOffWithoutWakingTheWaitForEach)
{
    constexpr int FOREIGN = 100;
    SendRequest(SILENT, 800);
    const uint16_t other = uint16_t(identifier_ ^ 0x5a5a);
    for (int i = 0; i < FOREIGN; ++i) {
        ASSERT_TRUE(i % 2 ? forger_.Reply(SILENT, other, uint16_t(800 + i))
                          : forger_.TimeExceeded("198.18.0.1", SILENT, other, 800));
    }
    ASSERT_TRUE(forger_.Reply(SILENT, identifier_, 800));
    Sleep(100);
    int wakes = 0;
    ASSERT_TRUE(Answered(SILENT, 800, 1000, wakes));
    EXPECT_EQ(wakes, 1) << FOREIGN << " messages of another identifier came first";

    for (int i = 0; i < FOREIGN; ++i)
        ASSERT_TRUE(forger_.Reply(SILENT, other, uint16_t(i)));
    Sleep(100);
    int error = 0;
    ASSERT_EQ(io_.Wait(socket_, stop_, io_.TickCount() + 1000, error), WAIT_READABLE);
    ReceivedMeta meta;
    EXPECT_EQ(io_.Receive(socket_, buffer_.data(), buffer_.size(), meta, error), -1);
    EXPECT_EQ(error, WSAEWOULDBLOCK);
    const DWORD start = GetTickCount();
    EXPECT_EQ(io_.Wait(socket_, stop_, io_.TickCount() + 300, error), WAIT_TIMEOUT)
        << "woken again for messages already read off";
    EXPECT_GE(GetTickCount() - start, 280u);
}

// A whole run through the shipped assembly while forged replies and errors for other
// identifiers, from the target itself and its router, pour in: no request times out.
TEST_F(RawPathNet, AFloodOfOtherIdentifiersCostsTheRunNoReply)
{
    constexpr long FLOOD_BURST = 20;  // messages between two sleeps of a tick
    std::atomic<bool> flooding{true};
    std::atomic<long> forged{0};
    std::thread flood([&] {
        std::mt19937 random(GetCurrentProcessId());
        Forger forger;
        while (flooding) {
            const uint16_t id = uint16_t(random()), sequence = uint16_t(random());
            const bool sent = id % 4 == 0 ? forger.TimeExceeded("198.18.0.1", target_, id, sequence)
                                          : forger.Reply(target_, id, sequence);
            forged += sent ? 1 : 0;
            // About 10,000 a second here: twice what the engine lost replies at before it
            // read other identifiers off at once, well below what it now keeps up with.
            if (forged % FLOOD_BURST == 0)
                Sleep(1);
        }
    });
    Sleep(200);
    const long before = forged;

    PingParameters p;
    p.host = target_;
    p.ttl = 128;
    p.bytes = 32;
    p.count = 50;
    p.timeout = 1000;
    p.interval = 0;
    FakeDialog dialog;
    OutputBoxWriter box(dialog);
    RunAssembly run(p);
    run.Report(box);
    run.Run(SystemEngineIo(), ProcessStopSignal());
    const long during = forged - before;
    flooding = false;
    flood.join();

    const std::string out = dialog.Output();
    EXPECT_NE(out.find("Packets: Sent = 50, Received = 50, Lost = 0 <0% Lost>"), std::string::npos) << out;
    EXPECT_EQ(out.find("Request timed out"), std::string::npos) << out;
    EXPECT_GT(during, 500) << "the flood hardly ran";
    RecordProperty("forged_during_the_run", std::to_string(during));
    std::printf("%ld forged messages during the run\n", during);
}

}  // namespace
