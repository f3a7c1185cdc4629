/*
 * Opens ICMP sockets and receives their answers, turning what a datagram socket hands over into
 * the bytes a raw socket would give. A datagram receive tries the error queue first and reads an
 * ordinary message only when that queue reports EAGAIN. The payload lands at its final offset in
 * the caller's buffer, and the headers in front of it are then filled in from control messages and
 * socket addresses. For IPv4 the identifier must be restored before the ICMP checksum is stored,
 * because the sum covers it. The IPv6 functions take the same path without an outer IP header or a
 * checksum step.
 */
#include "engine/posix/IcmpDatagram.h"

#include "engine/IcmpWire.h"

#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t IPV4_HEADER = 20;
constexpr uint8_t IPV4_PROTOCOL_ICMP = 1;

// Network order, high byte first: 1500 (0x05dc) is stored as 05 dc.
void WriteNet16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

// A plain 20-byte IPv4 header with its checksum, as the kernel would have delivered it.
void WriteIpv4Header(uint8_t* at, size_t totalLength, uint8_t ttl, in_addr source, in_addr destination)
{
    // Zeroing first also clears the checksum field, which must be 0 while the header is summed
    // below.
    std::memset(at, 0, IPV4_HEADER);
    // Version 4 in the high half, header length in 4-byte words in the low half: 5 words are 20
    // bytes.
    at[0] = 0x45;
    // The field has 16 bits, so a larger total is clamped; a plain cast would turn 65540 into 4.
    WriteNet16(at + 2, uint16_t(totalLength > 0xffff ? 0xffff : totalLength));
    at[8] = ttl;
    at[9] = IPV4_PROTOCOL_ICMP;
    std::memcpy(at + 12, &source, 4);
    std::memcpy(at + 16, &destination, 4);
    const uint16_t checksum = InternetChecksum(at, IPV4_HEADER);
    // Copied without a byte swap, since InternetChecksum already returns the value in the order it
    // has to be stored.
    std::memcpy(at + 10, &checksum, sizeof checksum);
}

// The kernel writes the socket's port where the identifier stands; put ours back.
void RestoreIdentifier(int fd, uint8_t* icmp, size_t available, uint16_t sentIdentifier)
{
    // A quoted request can be cut short; with less than a whole ICMP header the bytes are left as
    // they came.
    if (available < ICMP_HEADER_BYTES)
        return;
    // The port stands at the same place in sockaddr_in and sockaddr_in6.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return;
    // Both sides are in wire order, so the raw bytes are compared. An identifier other than the
    // port is left alone, which lets the matcher still tell it from ours. The replacement goes in
    // unswapped, the way BuildEchoRequest writes it.
    if (std::memcmp(icmp + 4, &reinterpret_cast<const sockaddr_in&>(local).sin_port, 2) == 0)
        std::memcpy(icmp + 4, &sentIdentifier, 2);
}

// Follows recvfrom's convention: at most *fromLength bytes are copied but the full size is
// reported, so the caller can notice truncation. With room for 8 bytes, a 16-byte sockaddr_in
// copies 8 and reports 16. Nothing is done when either pointer is null.
template <typename Address>
void CopyAddress(const Address& address, sockaddr* from, socklen_t* fromLength)
{
    if (from == nullptr || fromLength == nullptr)
        return;
    const socklen_t length = *fromLength < socklen_t(sizeof address) ? *fromLength : socklen_t(sizeof address);
    std::memcpy(from, &address, length);
    *fromLength = sizeof address;
}

// The cmsghdr member is there for its alignment, which the CMSG macros need when they walk the
// bytes.
union ControlBuffer {
    cmsghdr align;
    uint8_t bytes[512];
};

// A message of one part, with room in control for the ancillary data the socket adds.
msghdr MessageOf(void* name, socklen_t nameLength, iovec& part, ControlBuffer& control)
{
    // The result holds pointers to the name, part and control arguments, so these must outlive it.
    // recvmsg overwrites its length fields, so each new receive needs a freshly built message.
    msghdr message{};
    message.msg_name = name;
    message.msg_namelen = nameLength;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    return message;
}

// recvmsg, again after a signal.
ssize_t ReceiveMessage(int fd, msghdr& message, int flags)
{
    ssize_t got;
    do {
        got = recvmsg(fd, &message, flags);
    } while (got < 0 && errno == EINTR);
    return got;
}

// A datagram ICMP socket that reports the hop limit or TTL of replies and queues errors.
int OpenDatagramSocket(int family, int protocol, int level, int hopOption, int errorOption, int& error)
{
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int on = 1;
    // Both options are required: without the second, ICMP errors would not reach the queue that
    // the receive functions read first.
    if (setsockopt(fd, level, hopOption, &on, sizeof on) != 0 ||
        setsockopt(fd, level, errorOption, &on, sizeof on) != 0) {
        // Saved before close, which may change errno.
        error = errno;
        close(fd);
        return -1;
    }
    error = 0;
    return fd;
}

// An error from the queue: the router's ICMP error rebuilt around the quoted request.
long ReceiveQueuedError(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                        uint16_t sentIdentifier, int& error)
{
    // The quoted ICMP message starts after the outer IPv4 header, the ICMP header and the quoted
    // IPv4 header: 20 + 8 + 20 = 48. The buffer must therefore hold at least 56 bytes, and this is
    // checked before the queue is read, so a short buffer consumes no entry.
    constexpr size_t QUOTE_AT = IPV4_HEADER + ICMP_HEADER_BYTES + IPV4_HEADER;
    if (capacity < QUOTE_AT + ICMP_HEADER_BYTES) {
        error = EMSGSIZE;
        return -1;
    }
    // For a message from the error queue, the name is the address the failed request was sent to,
    // not the sender of the error.
    sockaddr_in destination{};
    ControlBuffer control{};
    iovec part{buffer + QUOTE_AT, capacity - QUOTE_AT};
    msghdr message = MessageOf(&destination, sizeof destination, part, control);
    const ssize_t quoted = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (quoted < 0) {
        error = errno;
        return -1;
    }
    // Points into `control`, so it is usable only while that buffer lives.
    const sock_extended_err* report = nullptr;
    int ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR)
            report = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    // Local errors (EMSGSIZE once the path MTU is known) were already the send's result.
    if (report == nullptr || report->ee_origin != SO_EE_ORIGIN_ICMP)
        return 0;
    // The address of the host that sent the ICMP error follows the report in the control data; it
    // becomes the source of the rebuilt outer header.
    sockaddr_in offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(report), sizeof offender);

    // A quote of 64 bytes gives a total of 112, of which the ICMP message takes 92.
    const size_t total = QUOTE_AT + size_t(quoted);
    WriteIpv4Header(buffer, total, uint8_t(ttl), offender.sin_addr, in_addr{INADDR_ANY});
    uint8_t* icmp = buffer + IPV4_HEADER;
    std::memset(icmp, 0, ICMP_HEADER_BYTES);
    icmp[0] = report->ee_type;
    icmp[1] = report->ee_code;
    if (report->ee_type == ICMP_TYPE_DEST_UNREACHABLE && report->ee_code == ICMP_CODE_FRAGMENTATION_NEEDED)
        WriteNet16(icmp + 6, uint16_t(report->ee_info));
    WriteIpv4Header(icmp + ICMP_HEADER_BYTES, IPV4_HEADER + size_t(quoted), 1, in_addr{INADDR_ANY},
                    destination.sin_addr);
    // Must come before the checksum, which covers the quoted bytes too.
    RestoreIdentifier(fd, buffer + QUOTE_AT, size_t(quoted), sentIdentifier);
    // The kernel verified the router's checksum; this one covers the message as rebuilt.
    StoreIcmpChecksum(icmp, total - IPV4_HEADER);
    CopyAddress(offender, from, fromLength);
    return long(total);
}

}  // namespace

int OpenIcmpDatagramSocket(int& error)
{
    return OpenDatagramSocket(AF_INET, IPPROTO_ICMP, IPPROTO_IP, IP_RECVTTL, IP_RECVERR, error);
}

int OpenIcmpSocket(bool& isDatagram, int& error)
{
    isDatagram = false;
    int datagramError = 0;
    // The errno of this attempt stays in its own variable, so the caller sees an error only when
    // the raw socket fails as well.
    const int datagram = OpenIcmpDatagramSocket(datagramError);
    if (datagram >= 0) {
        isDatagram = true;
        error = 0;
        return datagram;
    }
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    error = raw < 0 ? errno : 0;
    return raw;
}

void DrainIcmpErrorQueue(int fd)
{
    // Each recvmsg removes one whole entry even if its payload is longer than this; the excess is
    // discarded. The loop ends at the first failure, normally EAGAIN on the empty queue.
    uint8_t scratch[64];
    ControlBuffer control{};
    for (;;) {
        iovec part{scratch, sizeof scratch};
        msghdr message = MessageOf(nullptr, 0, part, control);
        if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
    }
}

long ReceiveIcmpDatagram(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                         uint16_t sentIdentifier, int& error)
{
    // Only EAGAIN, an empty queue, leads on to the ordinary receive. A result of 0 also returns
    // here, so a reply already waiting stays in the socket for the next call.
    const long queued = ReceiveQueuedError(fd, buffer, capacity, from, fromLength, sentIdentifier, error);
    if (queued >= 0 || error != EAGAIN)
        return queued;

    if (capacity < IPV4_HEADER + ICMP_HEADER_BYTES) {
        error = EMSGSIZE;
        return -1;
    }
    sockaddr_in source{};
    ControlBuffer control{};
    // Leaves 20 bytes in front for the header that the datagram socket strips; a 64-byte reply
    // gives a total of 84.
    iovec part{buffer + IPV4_HEADER, capacity - IPV4_HEADER};
    msghdr message = MessageOf(&source, sizeof source, part, control);
    const ssize_t got = ReceiveMessage(fd, message, MSG_DONTWAIT);
    if (got < 0) {
        error = errno;
        return -1;
    }
    // Stays 0 when no TTL control message came.
    int ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    const size_t total = IPV4_HEADER + size_t(got);
    WriteIpv4Header(buffer, total, uint8_t(ttl), source.sin_addr, in_addr{INADDR_ANY});
    RestoreIdentifier(fd, buffer + IPV4_HEADER, size_t(got), sentIdentifier);
    // Verified by the kernel; summed again over the identifier put back.
    if (size_t(got) >= ICMP_HEADER_BYTES)
        StoreIcmpChecksum(buffer + IPV4_HEADER, size_t(got));
    CopyAddress(source, from, fromLength);
    error = 0;
    return long(total);
}

namespace {

constexpr uint8_t IPV6_NEXT_ICMPV6 = 58;

// Gives -1 when no hop limit came, which cannot be confused with a real one, as those lie between
// 0 and 255.
int HopLimitOf(msghdr& message)
{
    int hopLimit = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
            std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
    }
    return hopLimit;
}

// The IPv6 counterpart of ReceiveQueuedError. The buffer starts with the ICMPv6 header itself,
// followed by the quoted IPv6 header, so the quoted request begins at 8 + 40 = 48.
long ReceiveQueuedError6(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                         uint16_t sentIdentifier, int& hopLimit, int& error)
{
    constexpr size_t QUOTE_AT = ICMP_HEADER_BYTES + IPV6_HEADER_BYTES;
    if (capacity < QUOTE_AT + ICMP_HEADER_BYTES) {
        error = EMSGSIZE;
        return -1;
    }
    sockaddr_in6 destination{};
    ControlBuffer control{};
    iovec part{buffer + QUOTE_AT, capacity - QUOTE_AT};
    msghdr message = MessageOf(&destination, sizeof destination, part, control);
    const ssize_t quoted = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (quoted < 0) {
        error = errno;
        return -1;
    }
    const sock_extended_err* report = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR)
            report = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }
    // Read before the origin test, so the caller's value is also set when a local error returns 0.
    hopLimit = HopLimitOf(message);
    // Local errors (EMSGSIZE with Don't Fragment) were already the send's result.
    if (report == nullptr || report->ee_origin != SO_EE_ORIGIN_ICMP6)
        return 0;
    sockaddr_in6 offender{};
    std::memcpy(&offender, SO_EE_OFFENDER(report), sizeof offender);

    // Leaves the ICMPv6 checksum and the quoted source address at 0; neither is filled in later.
    std::memset(buffer, 0, QUOTE_AT);
    buffer[0] = report->ee_type;
    buffer[1] = report->ee_code;
    if (report->ee_type == ICMP6_TYPE_PACKET_TOO_BIG) {
        const uint32_t mtu = report->ee_info;
        // The MTU takes all four bytes after the checksum, high byte first: 1280 becomes 00 00 05
        // 00.
        const uint8_t net[4] = {uint8_t(mtu >> 24), uint8_t(mtu >> 16), uint8_t(mtu >> 8), uint8_t(mtu)};
        std::memcpy(buffer + 4, net, 4);
    }
    uint8_t* ip = buffer + ICMP_HEADER_BYTES;
    ip[0] = 0x60;
    // IPv6 counts only the payload here, without its 40-byte header, whereas the IPv4 field holds
    // the total.
    WriteNet16(ip + 4, uint16_t(quoted > 0xffff ? 0xffff : quoted));
    ip[6] = IPV6_NEXT_ICMPV6;
    ip[7] = 1;
    // The destination field sits at offset 24 of the header; MatchReply compares it with the
    // target.
    std::memcpy(ip + 24, &destination.sin6_addr, 16);
    RestoreIdentifier(fd, buffer + QUOTE_AT, size_t(quoted), sentIdentifier);
    CopyAddress(offender, from, fromLength);
    return long(QUOTE_AT + size_t(quoted));
}

}  // namespace

int OpenIcmp6DatagramSocket(int& error)
{
    return OpenDatagramSocket(AF_INET6, IPPROTO_ICMPV6, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, IPV6_RECVERR, error);
}

int OpenIcmp6Socket(bool& isDatagram, int& error)
{
    isDatagram = false;
    int datagramError = 0;
    const int datagram = OpenIcmp6DatagramSocket(datagramError);
    if (datagram >= 0) {
        isDatagram = true;
        error = 0;
        return datagram;
    }
    const int raw = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (raw < 0) {
        error = errno;
        return -1;
    }
    // A raw socket receives ICMPv6 errors as ordinary messages, so only the hop limit is asked for
    // and no error queue. Without the option, HopLimitOf would find nothing and give -1.
    const int on = 1;
    setsockopt(raw, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    error = 0;
    return raw;
}

long ReceiveIcmp6Datagram(int fd, uint8_t* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                          uint16_t sentIdentifier, int& hopLimit, int& error)
{
    // Still -1 after an empty queue, because ReceiveQueuedError6 returns before it touches the
    // value.
    hopLimit = -1;
    const long queued = ReceiveQueuedError6(fd, buffer, capacity, from, fromLength, sentIdentifier, hopLimit, error);
    if (queued >= 0 || error != EAGAIN)
        return queued;
    sockaddr_in6 source{};
    ControlBuffer control{};
    // The whole buffer is used, since there is no IPv6 header to make room for.
    iovec part{buffer, capacity};
    msghdr message = MessageOf(&source, sizeof source, part, control);
    const ssize_t got = ReceiveMessage(fd, message, MSG_DONTWAIT);
    if (got < 0) {
        error = errno;
        return -1;
    }
    hopLimit = HopLimitOf(message);
    RestoreIdentifier(fd, buffer, size_t(got), sentIdentifier);
    CopyAddress(source, from, fromLength);
    error = 0;
    return long(got);
}

long ReceiveIcmp6Raw(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength, int& hopLimit,
                     int& error)
{
    hopLimit = -1;
    ControlBuffer control{};
    iovec part{buffer, capacity};
    // The caller's address buffer is handed straight to recvmsg, which writes no more than the
    // given length. No identifier is restored, since a raw socket sends the one the request was
    // built with.
    msghdr message = MessageOf(from, fromLength != nullptr ? *fromLength : 0, part, control);
    const ssize_t got = ReceiveMessage(fd, message, 0);
    if (got < 0) {
        error = errno;
        return -1;
    }
    if (fromLength != nullptr)
        *fromLength = message.msg_namelen;
    hopLimit = HopLimitOf(message);
    error = 0;
    return long(got);
}
