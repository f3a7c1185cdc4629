// Whole runs over ICMPv6 on the scripted network: which hosts go IPv6, the report in the
// same formats with the standard address text, and each ICMPv6 answer's line.
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/ThreadPing.h"
#include "run/UrlHost.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/ReportLines.h"
#include "tests/support/ShippedRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <string>
#include <vector>

namespace {

// The targets share the prefix 2001:db8:1 and ROUTER6 lies outside it, so a report line naming
// ROUTER6 shows that the sender of an error was printed and not the host being pinged.
const std::string A = "198.18.0.2";
const std::string T1 = "2001:db8:1::2";
const std::string T2 = "2001:db8:1::3";
const std::string ROUTER6 = "2001:db8::1";

using report::Packets;
using report::Pinging;
using report::Reply;
using report::RoundTrip;

class Ipv6RunTest : public testing::Test {
protected:
    // These are two requests with no interval and a timeout of 1000 ms. A test that needs other
    // settings overwrites them before it calls Run.
    void SetUp() override
    {
        dialog.SetText(IDC_COUNT, std::string("2"));
        dialog.SetText(IDC_INTERVAL, std::string("0"));
        dialog.SetText(IDC_TIMEOUT, std::string("1000"));
    }

    // A run that does not end is a non-fatal failure, so the test goes on to compare the report,
    // which shows how far the run came.
    void Run(const std::string& host)
    {
        dialog.SetText(IDC_HOST, host);
        EXPECT_TRUE(dialog.Run()) << "the run did not end";
    }

    // io is declared before dialog because dialog takes its address. Members are destroyed in
    // reverse order, so the network outlives the dialog that uses it.
    FakeEngineIo io;
    ShippedRun dialog{&io};
};

TEST_F(Ipv6RunTest, AnIpv6LiteralIsPingedOverIcmpv6InTheSameFormats)
{
    // Written in a long form; the report shows its standard text.
    io.AddHost("2001:DB8:1:0:0:0:0:2", {T1});
    // The peer answers after 7 ms with hop limit 57, the two figures the Reply lines below must
    // show.
    io.AddPeer(T1, {7, 57, false, 0});
    dialog.SetText(IDC_TTL, std::string("9"));
    dialog.SetChecked(IDC_DF, true);
    Run("2001:DB8:1:0:0:0:0:2");
    EXPECT_EQ(dialog.Output(), "The IP is: " + T1 + "\r\n" + Pinging(T1) + Reply(T1, 7, 57) + Reply(T1, 7, 57) +
                                   Packets(T1, 2, 2, 0, 0) + RoundTrip(7, 7, 7));
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), T1);
    // The list is compared whole: one lookup that asks for both families, with no second lookup
    // for IPv6.
    EXPECT_EQ(io.ResolvedFamilies(), (std::vector<AddressFamily>{FAMILY_ANY}));
    // Order and number both count here. Two requests go out but the three options appear once, so
    // they are set up once for the address and not per request. The 9 is the value typed into the
    // TTL box, sent as the hop limit.
    const std::vector<std::pair<int, int>> options = {{OPTION_ICMP_FILTER, ICMP6_ANSWER_TYPES},
                                                      {OPTION_HOP_LIMIT, 9},
                                                      {OPTION_DONT_FRAGMENT, 1}};
    EXPECT_EQ(io.Options(), options);
    const std::vector<SentRequest> sent = io.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].family, FAMILY_IPV6);
    EXPECT_EQ(sent[0].to, T1);
    // The bytes box keeps its default of 32 here, and the ICMPv6 echo header adds 8, which makes
    // 40.
    EXPECT_EQ(sent[0].bytes.size(), 40u);
    EXPECT_EQ(sent[0].bytes[0], ICMP6_TYPE_ECHO_REQUEST);
    EXPECT_EQ(io.OpenSockets(), 0);
}

TEST_F(Ipv6RunTest, ANameWithIpv4AddressesIsPingedOverIpv4Only)
{
    // The same run as for a name that has only the IPv4 address, byte for byte.
    std::string reports[2];
    // The first pass gives the name the IPv4 address alone, the second adds T1. The first report
    // is then the reference for the second.
    const std::vector<std::vector<std::string>> hosts = {{A}, {A, T1}};
    for (size_t i = 0; i < hosts.size(); ++i) {
        // A new network and dialog for each pass keep the output, lookups and sent requests of one
        // pass out of the other. The fixture's own pair is not used.
        FakeEngineIo net;
        ShippedRun fresh(&net);
        net.AddHost("dual", hosts[i]);
        net.AddPeer(A, {3, 64, false, 0});
        // T1 would answer in 1 ms against 3 ms for A, so pinging it by mistake would also change
        // the report's times.
        net.AddPeer(T1, {1, 64, false, 0});
        fresh.SetText(IDC_HOST, std::string("dual"));
        fresh.SetText(IDC_COUNT, std::string("2"));
        EXPECT_TRUE(fresh.Run());
        reports[i] = fresh.Output();
        EXPECT_EQ(net.ResolvedFamilies(), std::vector<AddressFamily>{FAMILY_ANY}) << "one lookup for both";
        for (const SentRequest& r : net.Sent())
            EXPECT_EQ(r.to, A);
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[0], "The IP is: " + A + "\r\n" + Pinging(A) + Reply(A, 3) + Reply(A, 3) + Packets(A, 2, 2, 0, 0) +
                              RoundTrip(3, 3, 3));
}

TEST_F(Ipv6RunTest, ANameWithOnlyIpv6AddressesPingsEachAndKeepsTheFastest)
{
    // The slower address comes first, so the fast IP box must end on the second one: 4 ms beats 30
    // ms. Both addresses are listed before the first is pinged.
    io.AddHost("six", {T1, T2});
    io.AddPeer(T1, {30, 64, false, 0});
    io.AddPeer(T2, {4, 63, false, 0});
    dialog.SetText(IDC_COUNT, std::string("1"));
    Run("six");
    EXPECT_EQ(dialog.Output(), "The IP is: " + T1 + "\r\nThe IP is: " + T2 + "\r\n" + Pinging(T1) + Reply(T1, 30) +
                                   Packets(T1, 1, 1, 0, 0) + RoundTrip(30, 30, 30) + Pinging(T2) + Reply(T2, 4, 63) +
                                   Packets(T2, 1, 1, 0, 0) + RoundTrip(4, 4, 4));
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), T2);
}

TEST_F(Ipv6RunTest, EachIcmpv6AnswerGetsItsLine)
{
    struct Answer {
        uint8_t type, code;
        uint32_t delay;
    };
    // Echo reply, unreachable (no route, address), time exceeded (hop limit, reassembly),
    // time exceeded with another code (counted, no line), packet too big with DF on.
    const std::vector<Answer> answers = {{129, 0, 2}, {1, 0, 3}, {1, 3, 1}, {3, 0, 5}, {3, 1, 7}, {3, 9, 4}, {2, 0, 1}};
    // The lambda is mutable because n lives in its capture and moves on with each send, so request
    // k gets answers[k]. The modulo keeps the index in range should more than seven requests go
    // out.
    io.onSend = [answers, n = size_t(0)](FakeEngineIo& net, const SentRequest& request) mutable {
        const Answer a = answers[n++ % answers.size()];
        if (a.type == ICMP6_TYPE_ECHO_REPLY)
            net.Deliver(a.delay, FakeEngineIo::Echo6Reply(request), request.to, 61);
        else
            net.Deliver(a.delay, FakeEngineIo::Icmp6Error(request, a.type, a.code, 1280), ROUTER6, 64);
    };
    io.AddHost("six", {T1});
    dialog.SetText(IDC_COUNT, std::string("7"));
    // 1400 bytes is more than the 1280 MTU the errors carry, so a packet-too-big answer fits the
    // request it is given for.
    dialog.SetText(IDC_BYTES, std::string("1400"));
    dialog.SetChecked(IDC_DF, true);
    Run("six");
    // Six of the seven requests are counted, as the one that needed fragmenting is left out of
    // both sent and received. The errors count as answers with their own times: 2, 3, 1, 5, 7 and
    // 4 ms add up to 22, and 22 / 6 is cut to the average of 3.
    const std::string expected =
        "The IP is: " + T1 + "\r\n" + Pinging(T1, 1400) + Reply(T1, 2, 61, 1400) + "Reply from " + ROUTER6 +
        ": Destination Unreachable![time=3ms]\r\n" + "Reply from " + ROUTER6 +
        ": Destination Unreachable![time=1ms]\r\n" + "Reply from " + ROUTER6 + ": TTL expired![time=5ms]\r\n" +
        "Reply from " + ROUTER6 + ": Fragment reassembly time exceeded![time=7ms]\r\n" +
        "Packet needs to be fragmented but DF set\r\n" + Packets(T1, 6, 6, 0, 0) + RoundTrip(1, 7, 3);
    EXPECT_EQ(dialog.Output(), expected);
}

TEST_F(Ipv6RunTest, PacketTooBigWithDontFragmentOffLosesOnlyThatRequest)
{
    // The kernel fragments from then on; the router dropped the first request.
    io.onSend = [n = 0](FakeEngineIo& net, const SentRequest& request) mutable {
        // n counts sends across calls, so the first request alone gets the router's error and the
        // later ones get a reply after 2 ms.
        if (n++ == 0)
            net.Deliver(1, FakeEngineIo::Icmp6Error(request, ICMP6_TYPE_PACKET_TOO_BIG, 0, 1280), ROUTER6, 64);
        else
            net.Deliver(2, FakeEngineIo::Echo6Reply(request), request.to, 63);
    };
    io.AddHost("six", {T1});
    dialog.SetText(IDC_BYTES, std::string("1400"));
    Run("six");
    // With Don't Fragment off the router's message gets no line of its own. The first request runs
    // into its timeout and counts as sent and lost: 1 of 2 is 50%, and the round trip comes from
    // the one 2 ms reply.
    EXPECT_EQ(dialog.Output(), "The IP is: " + T1 + "\r\n" + Pinging(T1, 1400) + "Request timed out\r\n" +
                                   Reply(T1, 2, 63, 1400) + Packets(T1, 2, 1, 1, 50) + RoundTrip(2, 2, 2));
}

TEST_F(Ipv6RunTest, SpoofedAndMisdirectedIcmpv6LeavesASilentTargetSilent)
{
    // All three packets arrive within the 1000 ms timeout, so it is matching that must reject them
    // and not lateness. The first answers the right request from the wrong address.
    io.onSend = [](FakeEngineIo& net, const SentRequest& request) {
        net.Deliver(1, FakeEngineIo::Echo6Reply(request), "2001:db8:1::77", 64);
        // The error is built from a copy with another destination, so it concerns a packet this
        // run did not send.
        SentRequest elsewhere = request;
        elsewhere.to = "2001:db8:1::9";
        net.Deliver(2, FakeEngineIo::Icmp6Error(elsewhere, 1, 0), ROUTER6, 64);
        // An IPv4 reply with our ids cannot answer an IPv6 request.
        net.Deliver(3, FakeEngineIo::EchoReply(request), A);
    };
    io.AddHost("six", {T1});
    Run("six");
    // With nothing received there is no round trip line after the counts.
    EXPECT_EQ(dialog.Output(), "The IP is: " + T1 + "\r\n" + Pinging(T1) +
                                   "Request timed out\r\nRequest timed out\r\n" + Packets(T1, 2, 0, 2, 100));
}

TEST_F(Ipv6RunTest, AHostOfNeitherKindIsABadHostWithTheIpv4LookupsCode)
{
    // An empty address list makes the name known to the network but without an address of either
    // family.
    io.AddHost("nowhere", {});
    // The lookup's message goes to standard output and not into the report, so it is captured
    // around the run and compared apart from the window's text.
    testing::internal::CaptureStdout();
    Run("nowhere");
    const std::string out = testing::internal::GetCapturedStdout();
    // The code is taken from EAI_NONAME because its number differs between platforms.
    EXPECT_EQ(out,
              "Invalid address nowhere, getaddrinfo() failed with error code " + std::to_string(EAI_NONAME) + "\n");
    // The line's text ends in a line feed of its own, followed by the CR LF that ends the line in
    // the box.
    EXPECT_EQ(dialog.Output(), "Bad host name nowhere\n\r\n");
    EXPECT_TRUE(io.Sent().empty());
}

TEST_F(Ipv6RunTest, NoIcmpv6SocketReportsTheSendsError)
{
    // Opening a socket now fails while lookups still work, so the run gets as far as the Pinging
    // line.
    io.openError = EACCES;
    io.AddHost("six", {T1});
    dialog.SetText(IDC_COUNT, std::string("1"));
    Run("six");
    // A request that found no socket does not count as sent, which leaves all the counts at zero
    // and no round trip line.
    EXPECT_EQ(dialog.Output(), "The IP is: " + T1 + "\r\n" + Pinging(T1) +
                                   "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code " + std::to_string(EACCES) +
                                   "\n\r\n" + Packets(T1, 0, 0, 0, 0));
}

TEST(UrlHostText, BracketsIpv6AddressesAndLeavesEverythingElse)
{
    // The brackets keep an address's colons from being read as the start of a port. Text that does
    // not parse as an IPv6 address passes unchanged, which covers "name:8080" and also text
    // already in brackets, so brackets are not added twice. For "fe80::1%eth0" the "%" becomes
    // "%25" inside the brackets.
    const struct {
        const char* address;
        const char* host;
    } cases[] = {
        {"2001:db8::1", "[2001:db8::1]"},
        {"::1", "[::1]"},
        {"::ffff:198.18.0.1", "[::ffff:198.18.0.1]"},
        {"fe80::1%eth0", "[fe80::1%25eth0]"},  // RFC 6874: the zone's "%" escaped
        {"fe80::1%", "fe80::1%"},              // no zone after the sign: not an address
        {"198.18.0.1", "198.18.0.1"},
        {"www.nelvar.example", "www.nelvar.example"},
        {"name:8080", "name:8080"},  // a port typed into the box keeps working
        {"[2001:db8::1]", "[2001:db8::1]"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlHostText(c.address), c.host) << c.address;
}

}  // namespace
