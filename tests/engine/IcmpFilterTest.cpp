// The raw sockets' identifier filter in the kernel: crafted answers sent over loopback to a
// raw socket with the filter attached, and which of them the socket queues. Each crafted
// datagram carries its own sequence number (in the quoted request for an error), so the
// receiver can tell which ones came through.
#include "engine/IcmpWire.h"
#include "engine/posix/IcmpFilter.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// In each value the two bytes differ, and no value is another with its bytes swapped, so a filter
// that compares the identifier in the wrong byte order fails. On a little-endian machine 0x1234
// lies in the datagram as 34 12, which a load in network order sees as 0x3412.
constexpr uint16_t OURS = 0x1234;
constexpr uint16_t ALSO_OURS = 0xabcd;
constexpr uint16_t FOREIGN = 0x4321;

using Bytes = std::vector<uint8_t>;

// An ICMP header: type, code, checksum left 0, identifier and sequence as a request holds them.
Bytes Icmp(uint8_t type, uint8_t code, uint16_t identifier, uint16_t sequence)
{
    Bytes b(ICMP_HEADER_BYTES, 0);
    b[0] = type;
    b[1] = code;
    // Copied in machine order, with no htons: the tests hand the same plain values to the filter,
    // and Queued reads the sequence back with memcpy, so all of these must agree.
    std::memcpy(&b[4], &identifier, 2);
    std::memcpy(&b[6], &sequence, 2);
    return b;
}

Bytes Ipv4Header(uint8_t optionWords, uint8_t protocol = 1)
{
    Bytes h(20 + 4 * size_t(optionWords), 1);  // options: no-operation bytes
    std::fill(h.begin(), h.begin() + 20, uint8_t(0));
    // The low nibble counts 32-bit words: 2 option words give 28 bytes and 0x47. It can hold at
    // most 15, so optionWords must not exceed 10. Length and header checksum stay 0 here; for the
    // outer header Datagram4 sets the length, and the kernel fills in the checksum on sending.
    h[0] = uint8_t(0x40 | (5 + optionWords));
    h[8] = 64;
    h[9] = protocol;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(&h[12], loopback, 4);
    std::memcpy(&h[16], loopback, 4);
    return h;
}

Bytes Join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An IPv4 datagram to loopback around the ICMP message (its checksum filled in).
Bytes Datagram4(Bytes icmp, uint8_t optionWords = 0)
{
    StoreIcmpChecksum(icmp.data(), icmp.size());
    Bytes d = Join(Ipv4Header(optionWords), icmp);
    const uint16_t total = htons(uint16_t(d.size()));
    std::memcpy(&d[2], &total, 2);
    return d;
}

// An error of `type` quoting a request (its IPv4 header with `quotedOptionWords`).
Bytes Error4(uint8_t type, uint8_t code, const Bytes& quotedIcmp, uint8_t quotedOptionWords = 0,
             uint8_t quotedProtocol = 1)
{
    // The error's own identifier and sequence are 0, so the case's number is found only in the
    // quoted request.
    return Join(Icmp(type, code, 0, 0), Join(Ipv4Header(quotedOptionWords, quotedProtocol), quotedIcmp));
}

// A network namespace of the calling thread's own, loopback up and echo requests left
// unanswered, so that nothing but the test's own datagrams reaches its sockets; the thread
// returns to its namespace when this goes (the sockets stay where they were made).
class PrivateLoopback {
public:
    PrivateLoopback()
    {
        // Opened before unshare, because afterwards the same path names the new namespace and the
        // way back would be lost. unshare moves only the calling thread, hence thread-self rather
        // than self.
        previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (previous_ < 0 || unshare(CLONE_NEWNET) != 0) {
            why_ = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        // A new namespace starts with its loopback down. The ioctl needs some socket made inside
        // it, and this one serves for nothing else.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        request.ifr_flags = IFF_UP;
        if (fd < 0 || ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            why_ = std::string("loopback not up: ") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        // These settings belong to the namespace, so the machine's own stay as they were. Without
        // them the kernel would answer the crafted echo request number 11 with an echo reply
        // carrying OURS and 11, which the filter passes, and that case would fail.
        for (const char* key : {"/proc/sys/net/ipv4/icmp_echo_ignore_all", "/proc/sys/net/ipv6/icmp/echo_ignore_all"})
            std::ofstream(key) << "1\n";
    }
    ~PrivateLoopback()
    {
        // setns comes first, as it needs the descriptor that is closed next. After a failed
        // unshare only the close is due.
        if (entered_)
            setns(previous_, CLONE_NEWNET);
        if (previous_ >= 0)
            close(previous_);
    }
    PrivateLoopback(const PrivateLoopback&) = delete;
    PrivateLoopback& operator=(const PrivateLoopback&) = delete;
    const std::string& Why() const { return why_; }

private:
    int previous_ = -1;
    bool entered_ = false;
    std::string why_;
};

// The sequence numbers of what the socket queued.
std::set<uint16_t> Queued(int fd, bool ipv4)
{
    std::set<uint16_t> sequences;
    uint8_t buffer[2048];
    // Reading ends after 200 ms without a datagram, so a call normally costs at least that wait;
    // the bound of 1000 ends it even if datagrams keep coming.
    for (int i = 0; i < 1000; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            return sequences;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return sequences;
        // A raw IPv4 socket hands over the IP header too, an ICMPv6 one only the message, so its
        // offset is 0.
        const size_t outer = ipv4 ? size_t(buffer[0] & 0x0f) * 4 : 0;
        size_t at = outer + 6;
        const uint8_t type = buffer[outer];
        // An echo message holds its own sequence, an error has it in the quoted request. The echo
        // types of both families can be tested together, since 0, 8, 128 and 129 are not among the
        // error types sent here.
        if (type != ICMP_TYPE_ECHO_REPLY && type != ICMP6_TYPE_ECHO_REPLY && type != ICMP_TYPE_ECHO_REQUEST &&
            type != ICMP6_TYPE_ECHO_REQUEST && type != 13) {
            const size_t quoted = outer + ICMP_HEADER_BYTES;
            // Without options an IPv4 error has its quote at 20 + 8 = 28 and the sequence at 28 +
            // 20 + 6 = 54. With 1 option word outside and 3 inside these become 32 and 32 + 32 + 6
            // = 70. In ICMPv6 the sequence is at 8 + 40 + 6 = 54, or at 62 behind a fragment
            // header.
            at = ipv4 ? quoted + size_t(buffer[quoted] & 0x0f) * 4 + 6 : quoted + IPV6_HEADER_BYTES + 6;
            if (!ipv4 && buffer[quoted + 6] == 44)
                at += 8;  // behind a fragment header
        }
        if (size_t(n) >= at + 2) {
            uint16_t sequence = 0;
            std::memcpy(&sequence, buffer + at, 2);
            sequences.insert(sequence);
        }
    }
    return sequences;
}

struct FilterCase {
    const char* name;
    Bytes datagram;  // IPv4: header first; IPv6: the ICMPv6 message
    bool passes;
    // Must equal the sequence crafted into the datagram and differ from every other case's in the
    // list: Check knows the arrivals by this number alone.
    uint16_t sequence;
};

class IcmpFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!CanOpenRawSocket(why))
            NELVAR_SKIP_OR_FAIL(why);
        // The namespace is entered before the test body runs, so the sockets the body opens belong
        // to it.
        loopback = std::make_unique<PrivateLoopback>();
        if (!loopback->Why().empty())
            NELVAR_SKIP_OR_FAIL(loopback->Why());
    }
    // Runs even after a failed ASSERT in the body, so the thread is back in its old namespace for
    // the next test.
    void TearDown() override { loopback.reset(); }

    std::unique_ptr<PrivateLoopback> loopback;

    // Sends every case to loopback; the cases that must pass and only those reach `receiver`.
    void Check(int receiver, int sender, bool ipv4, const std::vector<FilterCase>& cases)
    {
        std::set<uint16_t> expected;
        for (const FilterCase& c : cases) {
            sockaddr_storage to{};
            socklen_t length = 0;
            if (ipv4) {
                auto& in = reinterpret_cast<sockaddr_in&>(to);
                in.sin_family = AF_INET;
                in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                length = sizeof in;
            } else {
                auto& in6 = reinterpret_cast<sockaddr_in6&>(to);
                in6.sin6_family = AF_INET6;
                in6.sin6_addr = in6addr_loopback;
                length = sizeof in6;
            }
            ASSERT_GE(sendto(sender, c.datagram.data(), c.datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
                      0)
                << c.name << ": " << std::strerror(errno);
            if (c.passes)
                expected.insert(c.sequence);
        }
        const std::set<uint16_t> got = Queued(receiver, ipv4);
        for (const FilterCase& c : cases)
            EXPECT_EQ(got.count(c.sequence) != 0, c.passes) << c.name;
        // The loop above names the case that went wrong; this also catches a sequence that belongs
        // to no case.
        EXPECT_EQ(got, expected);
    }
};

TEST_F(IcmpFilterTest, Ipv4PassesOnlyAnswersToIdentifiersInUse)
{
    const int receiver = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // the whole datagram, as crafted
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    // The kernel runs the filter as a datagram arrives, not when it is read, so it must be
    // attached before anything is sent.
    ASSERT_EQ(AttachIcmpIdentifierFilter(receiver, FAMILY_IPV4, {OURS, ALSO_OURS}), 0);
    // Cases 1 to 5 pass at varying offsets: in case 5 the outer header has 24 bytes and the quoted
    // one 32, which puts the quoted identifier at 24 + 8 + 32 + 4 = 68. The others fail on one
    // point: the identifier in 6 and 7, the quoted type in 8, the message's own type in 9 to 11.
    const std::vector<FilterCase> cases = {
        {"echo reply", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, OURS, 1)), true, 1},
        {"echo reply, the other identifier", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, ALSO_OURS, 2)), true, 2},
        {"echo reply, header with options", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, OURS, 3), 2), true, 3},
        {"unreachable quoting ours", Datagram4(Error4(3, 1, Icmp(ICMP_TYPE_ECHO_REQUEST, 0, OURS, 4))), true, 4},
        {"time exceeded quoting ours behind options",
         Datagram4(Error4(11, 0, Icmp(ICMP_TYPE_ECHO_REQUEST, 0, OURS, 5), 3), 1), true, 5},
        {"echo reply of another program", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, FOREIGN, 6)), false, 6},
        {"unreachable quoting another program's request",
         Datagram4(Error4(3, 3, Icmp(ICMP_TYPE_ECHO_REQUEST, 0, FOREIGN, 7))), false, 7},
        {"unreachable quoting an echo reply", Datagram4(Error4(3, 3, Icmp(ICMP_TYPE_ECHO_REPLY, 0, OURS, 8))), false,
         8},
        {"parameter problem quoting ours", Datagram4(Error4(12, 0, Icmp(ICMP_TYPE_ECHO_REQUEST, 0, OURS, 9))), false,
         9},
        {"timestamp reply with our identifier", Datagram4(Icmp(14, 0, OURS, 10)), false, 10},
        {"an echo request with our identifier", Datagram4(Icmp(ICMP_TYPE_ECHO_REQUEST, 0, OURS, 11)), false, 11},
    };
    Check(receiver, sender, true, cases);

    // Re-attached for another set: the program before is gone.
    ASSERT_EQ(AttachIcmpIdentifierFilter(receiver, FAMILY_IPV4, {FOREIGN}), 0);
    // New numbers keep the two rounds apart: a late datagram of the first would belong to no case
    // here and fail the set comparison.
    Check(receiver, sender, true,
          {{"our old identifier", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, OURS, 21)), false, 21},
           {"the new one", Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, FOREIGN, 22)), true, 22}});
    close(receiver);
    close(sender);
}

TEST_F(IcmpFilterTest, Icmp6PassesOnlyAnswersToIdentifiersInUse)
{
    const int receiver = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    const int sender = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);  // the kernel sums it
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    ASSERT_EQ(AttachIcmpIdentifierFilter(receiver, FAMILY_IPV6, {OURS}), 0);
    const auto quote = [](uint8_t next, const Bytes& rest) {
        Bytes ip(IPV6_HEADER_BYTES, 0);
        ip[0] = 0x60;
        ip[6] = next;
        ip[39] = 1;  // to ::1
        return Join(ip, rest);
    };
    const auto error = [](uint8_t type, const Bytes& quoted) { return Join(Icmp(type, 0, 0, 0), quoted); };
    // Next header 58, and bytes 2 and 3 give a fragment offset of 0: the ICMPv6 header follows at
    // once, so its identifier can be read.
    const Bytes firstFragment = {58, 0, 0, 0, 0, 0, 0, 1};
    // The identifier is at 4 in an echo reply, at 8 + 40 + 4 = 52 in a quote and at 60 behind a
    // fragment header. Case 6 quotes bytes that look like our request, so only the next header 17
    // tells it from a passing one.
    const std::vector<FilterCase> cases = {
        {"echo reply", Icmp(ICMP6_TYPE_ECHO_REPLY, 0, OURS, 1), true, 1},
        {"packet too big quoting ours",
         error(ICMP6_TYPE_PACKET_TOO_BIG, quote(58, Icmp(ICMP6_TYPE_ECHO_REQUEST, 0, OURS, 2))), true, 2},
        {"time exceeded quoting our first fragment",
         error(ICMP6_TYPE_TIME_EXCEEDED, quote(44, Join(firstFragment, Icmp(ICMP6_TYPE_ECHO_REQUEST, 0, OURS, 3)))),
         true, 3},
        {"echo reply of another program", Icmp(ICMP6_TYPE_ECHO_REPLY, 0, FOREIGN, 4), false, 4},
        {"unreachable quoting another program's request",
         error(ICMP6_TYPE_DEST_UNREACHABLE, quote(58, Icmp(ICMP6_TYPE_ECHO_REQUEST, 0, FOREIGN, 5))), false, 5},
        {"unreachable quoting UDP",
         error(ICMP6_TYPE_DEST_UNREACHABLE, quote(17, Icmp(ICMP6_TYPE_ECHO_REQUEST, 0, OURS, 6))), false, 6},
        {"an echo request with our identifier", Icmp(ICMP6_TYPE_ECHO_REQUEST, 0, OURS, 7), false, 7},
    };
    Check(receiver, sender, false, cases);
    close(receiver);
    close(sender);
}

// The matcher leaves ICMPv6 checksums to the kernel: a raw ICMPv6 socket (its checksum
// offset is always set) gets no message whose checksum is wrong, filter or not.
TEST_F(IcmpFilterTest, TheKernelDropsAnIcmp6MessageWithAWrongChecksum)
{
    // Two receivers, so that the drop cannot be put down to the filter: this one has none
    // attached.
    const int plain = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    const int filtered = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    // On an ICMPv6 socket the kernel would compute the checksum; this one sends the bytes as
    // built, wrong sum included.
    const int sender = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // the IPv6 header is ours
    ASSERT_GE(plain, 0);
    ASSERT_GE(filtered, 0);
    ASSERT_GE(sender, 0) << std::strerror(errno);
    ASSERT_EQ(AttachIcmpIdentifierFilter(filtered, FAMILY_IPV6, {OURS}), 0);
    const auto packet = [](uint16_t sequence, bool damaged) {
        Bytes icmp = Icmp(ICMP6_TYPE_ECHO_REPLY, 0, OURS, sequence);
        Bytes pseudo(40, 0);  // source ::1, destination ::1, length, next header
        pseudo[15] = pseudo[31] = 1;
        pseudo[35] = uint8_t(icmp.size());
        pseudo[39] = 58;
        const Bytes summed = Join(pseudo, icmp);
        const uint16_t checksum = InternetChecksum(summed.data(), int32_t(summed.size()));
        std::memcpy(&icmp[2], &checksum, 2);
        if (damaged)
            icmp[3] ^= 0x01;
        Bytes ip(IPV6_HEADER_BYTES, 0);
        ip[0] = 0x60;
        ip[5] = uint8_t(icmp.size());
        ip[6] = 58;
        ip[7] = 64;
        // The addresses must be those of the pseudo header, there at 15 and 31, here at 23 and 39:
        // with others the sum of the undamaged packet would be wrong too.
        ip[23] = ip[39] = 1;
        return Join(ip, icmp);
    };
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    for (const auto& [sequence, damaged] : {std::make_pair(41, false), std::make_pair(42, true)}) {
        const Bytes datagram = packet(uint16_t(sequence), damaged);
        ASSERT_GE(sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0)
            << std::strerror(errno);
    }
    // 41 must arrive: it shows that a packet built this way is accepted, so the absence of 42
    // comes from its flipped checksum bit.
    EXPECT_EQ(Queued(plain, false), std::set<uint16_t>{41});
    EXPECT_EQ(Queued(filtered, false), std::set<uint16_t>{41});
    close(plain);
    close(filtered);
    close(sender);
}

TEST(IcmpFilter, OneProgramHoldsAFewThousandIdentifiers)
{
    std::vector<uint16_t> many;
    for (uint32_t i = 0; i < 3000; ++i)
        many.push_back(uint16_t(i));
    const std::vector<sock_filter> fits = IcmpIdentifierFilter(FAMILY_IPV4, many);
    EXPECT_FALSE(fits.empty());
    EXPECT_LE(fits.size(), size_t(BPF_MAXINSNS));
    for (uint32_t i = 3000; i < 5000; ++i)
        many.push_back(uint16_t(i));
    // An empty result means that no program could be had: 5000 identifiers are too many for one,
    // in either family.
    EXPECT_TRUE(IcmpIdentifierFilter(FAMILY_IPV4, many).empty());
    EXPECT_TRUE(IcmpIdentifierFilter(FAMILY_IPV6, many).empty());
}

TEST_F(IcmpFilterTest, TooManyIdentifiersLeaveTheTypeFilterAlone)
{
    std::vector<uint16_t> many;
    for (uint32_t i = 0; i < 5000; ++i)
        many.push_back(uint16_t(i));
    // Attaching what cannot be had detaches the filter before: every answer passes again.
    const int receiver = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    const int sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    ASSERT_EQ(AttachIcmpIdentifierFilter(receiver, FAMILY_IPV4, {OURS}), 0);
    EXPECT_NE(AttachIcmpIdentifierFilter(receiver, FAMILY_IPV4, many), 0);
    // A reply that the first filter, for OURS alone, would have stopped; its arrival shows that
    // the failed call left no filter behind.
    const Bytes foreign = Datagram4(Icmp(ICMP_TYPE_ECHO_REPLY, 0, FOREIGN, 31));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_GE(sendto(sender, foreign.data(), foreign.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    EXPECT_EQ(Queued(receiver, true).count(31), 1u);
    close(receiver);
    close(sender);
}

}  // namespace
