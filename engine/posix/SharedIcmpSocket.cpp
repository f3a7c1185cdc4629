/*
 * Sorts what one raw ICMP socket receives into queues, one for each open share, and sends each
 * share's requests with per-packet options. Send registers the request's identifier, DrainLocked
 * looks that identifier up for every datagram it reads and queues the bytes, and Receive pops
 * them. Wait repeats drain, check and block until there is an answer, a stop, a deadline or an
 * error. One mutex guards the shares, the identifier map, the reader's turn and the receive
 * buffer; it is released around sendmsg and ppoll, so neither holds up other runs. A handle comes
 * from Open and is unknown again after Close.
 */
#include "engine/posix/SharedIcmpSocket.h"

#include "engine/IcmpWire.h"
#include "engine/StopSignal.h"
#include "engine/posix/IcmpFilter.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t QUEUED_PER_SHARE = 32;  // a flood of answers to one run cannot grow without end
constexpr int DRAINED_PER_PASS = 256;    // nor keep one pass reading for ever
// An IP packet's total length is at most 65535, so a read into a buffer of this size is never cut
// short.
constexpr size_t LARGEST_DATAGRAM = 65536;

// Reads the same clock that Wait's deadlineNs is measured on; setting the wall clock does not move
// it.
uint64_t NowNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The hop limit, Don't Fragment (IPv6) and the source (in6_pktinfo is the larger).
union Control {
    // Gives the byte array the alignment a cmsghdr needs. On 64-bit Linux the array is 24 + 24 +
    // 40 = 88 bytes, just what IPv6 fills with a source set; IPv4 needs at most 24 + 32 = 56.
    cmsghdr align;
    uint8_t bytes[CMSG_SPACE(sizeof(int)) * 2 + CMSG_SPACE(sizeof(in6_pktinfo))];
};

// Appends one ancillary item to the message's control buffer (its length so far is
// msg_controllen; the buffer holds all that Send appends).
void AppendControl(msghdr& message, int level, int type, const void* data, size_t length)
{
    auto* c = reinterpret_cast<cmsghdr*>(static_cast<uint8_t*>(message.msg_control) + message.msg_controllen);
    // CMSG_SPACE counts the padding up to the next header, CMSG_LEN below does not. For an int on
    // 64-bit Linux the item says 20 bytes, but the next one starts at offset 24.
    message.msg_controllen += CMSG_SPACE(length);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(length);
    std::memcpy(CMSG_DATA(c), data, length);
}

}  // namespace

SharedIcmpSocket::SharedIcmpSocket(AddressFamily family, int receive, int sendPlain, int sendDontFragment)
    : family_(family), receive_(receive), sendPlain_(sendPlain), sendDontFragment_(sendDontFragment),
      scratch_(LARGEST_DATAGRAM)
{
    if (family_ == FAMILY_IPV6) {
        // A raw ICMPv6 socket delivers no IP header, so the hop limit has to be asked for as
        // ancillary data.
        const int on = 1;
        setsockopt(receive_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    }
    RefilterLocked();  // no run yet: nothing to queue
}

// Closes only the eventfds that Open made; the sockets given to the constructor stay open.
SharedIcmpSocket::~SharedIcmpSocket()
{
    for (auto& entry : shares_)
        close(entry.second->wake);
}

int SharedIcmpSocket::Open(int& error)
{
    auto share = std::make_unique<Share>();
    // Non-blocking, because ReaderTurn::Unblock reads it after every block, also when a timeout or
    // a stop ended the block and no wake was written.
    share->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (share->wake < 0) {
        error = errno;
        return -1;
    }
    const int handle = share->wake;
    const std::lock_guard<std::mutex> lock(lock_);
    shares_[handle] = std::move(share);
    error = 0;
    return handle;
}

bool SharedIcmpSocket::Owns(int handle)
{
    const std::lock_guard<std::mutex> lock(lock_);
    return FindLocked(handle) != nullptr;
}

// The caller holds lock_. The pointer stays good until Close erases the share, as the map owns
// each one through a unique_ptr.
SharedIcmpSocket::Share* SharedIcmpSocket::FindLocked(int handle)
{
    const auto found = shares_.find(handle);
    return found == shares_.end() ? nullptr : found->second.get();
}

int SharedIcmpSocket::SetOption(int handle, SocketOption option, int32_t value)
{
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    return share == nullptr ? -1 : share->Set(option, value);
}

int SharedIcmpSocket::SetSource(int handle, const SendSource& source, int& error)
{
    // AF_UNSPEC passes for both families, so a default SendSource takes an earlier choice back.
    if (source.family != AF_UNSPEC && source.family != (family_ == FAMILY_IPV6 ? AF_INET6 : AF_INET)) {
        error = EAFNOSUPPORT;
        return -1;
    }
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return -1;
    }
    share->source = source;
    error = 0;
    return 0;
}

SendOutcome SharedIcmpSocket::Send(int handle, const void* data, size_t length, const sockaddr* to, socklen_t toLength,
                                   int& error)
{
    int32_t hopLimit = 0;
    bool dontFragment = false;
    SendSource source;
    {
        const std::lock_guard<std::mutex> lock(lock_);
        Share* share = FindLocked(handle);
        if (share == nullptr) {
            error = EBADF;
            return SEND_FAILED;
        }
        // A message too short for an ICMP header has no identifier to read; the share then keeps
        // the one it had.
        if (length >= ICMP_HEADER_BYTES) {
            uint16_t identifier = 0;
            std::memcpy(&identifier, static_cast<const uint8_t*>(data) + 4, sizeof identifier);
            ForgetIdentifierLocked(*share);
            share->identified = true;
            share->identifier = identifier;
            // The latest sender owns an identifier: if another share used the same one, its
            // answers come here from now on.
            byIdentifier_[identifier] = share;
            // Before the request leaves: its answer must pass the filter.
            RefilterLocked();
        }
        share->answers.clear();
        // Copied while locked, since the share may not be touched once the lock is released for
        // sendmsg.
        hopLimit = share->hopLimit;
        dontFragment = share->dontFragment;
        source = share->source;
    }

    Control control{};
    iovec part{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to);
    message.msg_namelen = toLength;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = 0;
    int fd = receive_;
    // Either part is enough: with an interface alone the address stays zero and the kernel picks
    // one.
    const bool sourced = source.interfaceIndex != 0 || source.family != AF_UNSPEC;
    if (family_ == FAMILY_IPV6) {
        const int df = dontFragment ? 1 : 0;
        AppendControl(message, IPPROTO_IPV6, IPV6_HOPLIMIT, &hopLimit, sizeof hopLimit);
        AppendControl(message, IPPROTO_IPV6, IPV6_DONTFRAG, &df, sizeof df);
        if (sourced) {
            in6_pktinfo info{};
            info.ipi6_ifindex = source.interfaceIndex;
            if (source.family == AF_INET6)
                info.ipi6_addr = source.address6;
            AppendControl(message, IPPROTO_IPV6, IPV6_PKTINFO, &info, sizeof info);
        }
    } else {
        AppendControl(message, IPPROTO_IP, IP_TTL, &hopLimit, sizeof hopLimit);
        if (sourced) {
            // ipi_spec_dst is the source of what is sent; ipi_addr is only read on receipt.
            in_pktinfo info{};
            info.ipi_ifindex = int(source.interfaceIndex);
            if (source.family == AF_INET)
                info.ipi_spec_dst = source.address4;
            AppendControl(message, IPPROTO_IP, IP_PKTINFO, &info, sizeof info);
        }
        fd = dontFragment ? sendDontFragment_ : sendPlain_;
    }
    ssize_t n;
    do {
        n = sendmsg(fd, &message, 0);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    if (n >= 0)
        return SEND_OK;
    return error == EMSGSIZE ? SEND_NEEDS_FRAGMENT : SEND_FAILED;
}

void SharedIcmpSocket::ForgetIdentifierLocked(Share& share)
{
    const auto found = byIdentifier_.find(share.identifier);
    // Another share may have taken the identifier over. If A sent with 7 and then B did, the entry
    // points to B, and closing A must leave it there.
    if (share.identified && found != byIdentifier_.end() && found->second == &share)
        byIdentifier_.erase(found);
    share.identified = false;
}

void SharedIcmpSocket::RefilterLocked()
{
    // The map iterates in ascending order, so two equal sets give equal vectors and can be
    // compared directly.
    std::vector<uint16_t> identifiers;
    identifiers.reserve(byIdentifier_.size());
    for (const auto& entry : byIdentifier_)
        identifiers.push_back(entry.first);
    // The flag matters for the constructor's call: both lists are empty then, and without it the
    // filter that passes nothing would not be attached.
    if (filterAttached_ && identifiers == filtered_)
        return;
    // Attaching replaces the program before in one step. Where it fails (more identifiers
    // than one program holds) the filter is detached and the sorting below does it all.
    AttachIcmpIdentifierFilter(receive_, family_, identifiers);
    filtered_ = std::move(identifiers);
    filterAttached_ = true;
}

void SharedIcmpSocket::DrainLocked()
{
    // Interrupted reads and datagrams for nobody count as passes too. What is left stays on the
    // socket, where a later drain finds it and poll still reports it readable.
    for (int pass = 0; pass < DRAINED_PER_PASS; ++pass) {
        Answer answer{{}, {}, -1};
        Control control{};
        iovec part{scratch_.data(), scratch_.size()};
        msghdr message{};
        message.msg_name = &answer.from;
        message.msg_namelen = sizeof answer.from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        const ssize_t n = recvmsg(receive_, &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        uint16_t identifier = 0;
        if (!AnsweredIdentifier(scratch_.data(), size_t(n), family_ == FAMILY_IPV4, identifier))
            continue;
        const auto found = byIdentifier_.find(identifier);
        if (found == byIdentifier_.end())
            continue;  // no live run sent it: a late answer, or another program's
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                std::memcpy(&answer.hopLimit, CMSG_DATA(c), sizeof answer.hopLimit);
        }
        answer.bytes.assign(scratch_.begin(), scratch_.begin() + n);
        Share& share = *found->second;
        // The oldest makes room: a 33rd answer pushes out the first.
        if (share.answers.size() >= QUEUED_PER_SHARE)
            share.answers.pop_front();
        share.answers.push_back(std::move(answer));
        ReaderTurn::Notify(share);
    }
}

WaitOutcome SharedIcmpSocket::Wait(int handle, StopSignal& stop, uint64_t deadlineNs, int& error)
{
    std::unique_lock<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return WAIT_FAILED;
    }
    for (;;) {
        DrainLocked();
        // Checked after the drain and before the deadline, so an answer that is already there is
        // returned even when the deadline has passed.
        if (!share->answers.empty() || IsStopRequested(stop)) {
            turn_.Leave(*share);
            return IsStopRequested(stop) ? WAIT_STOP : WAIT_READABLE;
        }
        const uint64_t nowNs = NowNanos();
        if (nowNs >= deadlineNs) {
            turn_.Leave(*share);
            return WAIT_TIMEOUT;
        }
        // Marked as blocked before the lock is released: an answer queued between here and ppoll
        // then writes the eventfd, which stays readable until taken, so the wake is not lost.
        const bool reading = turn_.Block(*share);
        const int wake = share->wake;
        lock.unlock();

        pollfd set[3] = {{int(stop.Handle()), POLLIN, 0}, {wake, POLLIN, 0}, {receive_, POLLIN, 0}};
        // Cannot wrap, as the deadline was found to be ahead of nowNs. 2500000000 ns left becomes
        // 2 s and 500000000 ns.
        const uint64_t leftNs = deadlineNs - nowNs;
        const timespec left{time_t(leftNs / 1000000000u), long(leftNs % 1000000000u)};
        // The shared socket is last in the set, so a count of 2 leaves it out for a waiter that
        // does not read.
        const int n = ppoll(set, reading ? 3 : 2, &left, nullptr);
        // Saved at once, since locking and the eventfd read may change errno.
        const int pollError = errno;

        lock.lock();
        // Which descriptor woke the thread is not looked at; the next round drains and checks
        // everything again, after a timeout or EINTR as well.
        turn_.Unblock(*share);
        if (n < 0 && pollError != EINTR) {
            turn_.Leave(*share);
            error = pollError;
            return WAIT_FAILED;
        }
    }
}

long SharedIcmpSocket::Receive(int handle, void* buffer, size_t capacity, sockaddr_storage& from, int& hopLimit,
                               int& error)
{
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return -1;
    }
    if (share->answers.empty())
        DrainLocked();
    if (share->answers.empty()) {
        error = EAGAIN;
        return -1;
    }
    const Answer& answer = share->answers.front();
    // An answer longer than the buffer is cut and its rest dropped: 84 bytes into a capacity of 60
    // return 60.
    const size_t length = answer.bytes.size() < capacity ? answer.bytes.size() : capacity;
    std::memcpy(buffer, answer.bytes.data(), length);
    from = answer.from;
    hopLimit = answer.hopLimit;
    share->answers.pop_front();
    error = 0;
    return long(length);
}

void SharedIcmpSocket::Close(int handle)
{
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr)
        return;
    // The identifier map and the turn's list hold plain pointers to the share, so both let go of
    // it before it is erased.
    ForgetIdentifierLocked(*share);
    RefilterLocked();
    turn_.Leave(*share);
    // The kernel may give this number to another Open at once, but that call needs lock_ to insert
    // its share and so comes after the erase.
    close(share->wake);
    shares_.erase(handle);
}

void SharedIcmpSocket::TakeReady(const std::vector<std::pair<size_t, int>>& wanted, std::vector<size_t>& ready)
{
    const std::lock_guard<std::mutex> lock(lock_);
    DrainLocked();
    for (const auto& entry : wanted) {
        const Share* share = FindLocked(entry.second);
        // Answers are only looked at here and stay queued for Receive; a handle that is no longer
        // open is passed over.
        if (share != nullptr && !share->answers.empty())
            ready.push_back(entry.first);
    }
}

void SharedIcmpSocket::TakeReady(std::vector<int>& ready)
{
    const std::lock_guard<std::mutex> lock(lock_);
    DrainLocked();
    // A share is listed again on each call until Receive has emptied its queue or a new Send has
    // cleared it.
    for (const auto& entry : shares_) {
        if (!entry.second->answers.empty())
            ready.push_back(entry.first);
    }
}
