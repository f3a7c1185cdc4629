/*
 * Simulates one socket, its peers and a clock that counts milliseconds from 0. SendTo records the
 * request and puts the peer's answers into pending, sorted by due time. Wait picks the earliest of
 * the next datagram, the next scripted stop and the deadline, blocks in real time if paced, and
 * moves the clock there; Receive then hands out the front datagram once it is due. The mutex
 * guards this state but is released around real blocking and around onSend, so other threads can
 * inspect or script the fake meanwhile.
 */
#include "tests/support/FakeEngineIo.h"

#include "engine/EchoProbe.h"
#include "engine/IcmpWire.h"
#include "engine/StopSignal.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// The engine's wait outcomes, not the kernel's wait results.
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace {

// Stands for "no such event" in Wait, where std::min then picks one of the other times.
constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

in_addr ParseIpv4Text(const std::string& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address;
}

void StoreChecksum(std::vector<uint8_t>& icmp)
{
    // The checksum is defined over the message with its own field as zero, so old bytes must be
    // cleared before summing.
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = InternetChecksum(icmp.data(), int32_t(icmp.size()));
    std::memcpy(&icmp[2], &sum, 2);
}

}  // namespace

FakeEngineIo::FakeEngineIo(uint32_t firstTick) : startTick(firstTick) {}

uint32_t FakeEngineIo::TickCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The sum is 64 bits wide and cut to 32, so it wraps as a tick counter does: a first tick of
    // 0xFFFFFF00 reads 0x100 after 0x200 ms.
    return uint32_t(startTick + now);
}

void FakeEngineIo::Sleep(uint32_t ms)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        sleeps.push_back(ms);
    }
    // Blocks without the mutex, and a stop does not cut it short; stops that fall due during the
    // sleep fire in AdvanceTo below.
    PacedBlock(ms, false);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    AdvanceTo(now + ms);
}

uint64_t FakeEngineIo::MonotonicMicros()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Stays in 64 bits, so unlike TickCount it does not wrap at 2^32 ms.
    return (uint64_t(startTick) + now) * 1000u;
}

uint16_t FakeEngineIo::RandomIdentifier()
{
    return identifier;
}

int32_t FakeEngineIo::DefaultHopLimit(AddressFamily family)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return family == FAMILY_IPV6 ? defaultHopLimit6 : defaultHopLimit;
}

bool FakeEngineIo::IsBroadcast(const NetAddress& address)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Compared as text, so an entry in broadcasts must be spelled exactly like address.text.
    return EngineIo::IsBroadcast(address) ||
           std::find(broadcasts.begin(), broadcasts.end(), address.text) != broadcasts.end();
}

SocketHandle FakeEngineIo::OpenSocket(AddressFamily family, int& error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (openError != 0) {
        error = openError;
        return INVALID_SOCKET_HANDLE;
    }
    // SendTo compares destinations with this family. There is a single socket state, so opening
    // twice gives the same number and still counts as one open socket.
    socketFamily = family;
    socketOpen = true;
    error = 0;
    return SOCKET_FD;
}

int FakeEngineIo::SetOption(SocketHandle fd, SocketOption option, int32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Recorded before the checks, so Options() also shows values that were refused.
    options.emplace_back(int(option), value);
    // As Linux: a TTL / hop limit of 0 cannot be sent.
    if (option == OPTION_HOP_LIMIT && (value < 1 || value > 255))
        return -1;
    return fd == SOCKET_FD && socketOpen ? 0 : -1;
}

SendOutcome FakeEngineIo::SendTo(SocketHandle fd, const void* data, size_t length, const NetAddress& to, int& error)
{
    // Declared outside the locked block because onSend needs it after the mutex is released.
    SentRequest request;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (fd != SOCKET_FD || !socketOpen) {
            error = EBADF;
            return SEND_FAILED;
        }
        // A scripted failure returns before the request is recorded: it does not appear in Sent(),
        // and neither peers nor onSend see it.
        if (sendError != 0) {
            error = sendError;
            return sendError == EMSGSIZE ? SEND_NEEDS_FRAGMENT : SEND_FAILED;
        }
        if (to.family != socketFamily) {
            error = to.family == FAMILY_IPV6 ? EAFNOSUPPORT : EINVAL;
            return SEND_FAILED;
        }
        char text[INET6_ADDRSTRLEN] = "";
        // This text is the key into peers, so AddPeer needs the spelling inet_ntop produces:
        // "2001:db8::1" matches, "2001:DB8::1" does not.
        inet_ntop(to.family == FAMILY_IPV6 ? AF_INET6 : AF_INET, to.bytes, text, sizeof text);
        request.family = to.family;
        request.at = now;
        request.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        request.to = text;
        sent.push_back(request);
        auto peer = peers.find(request.to);
        // The looped request is queued before the reply, so with a delay of 0 both are due at once
        // and the loop is still read first.
        if (peer != peers.end()) {
            if (peer->second.loopsRequest)
                QueueLocked(now, LoopedRequest(request), "127.0.0.1");
            if (peer->second.replyDelayMs >= 0 && request.family == FAMILY_IPV6)
                QueueLocked(now + uint64_t(peer->second.replyDelayMs), Echo6Reply(request), request.to,
                            peer->second.replyTtl);
            else if (peer->second.replyDelayMs >= 0)
                QueueLocked(now + uint64_t(peer->second.replyDelayMs),
                            EchoReply(request, peer->second.replyTtl, peer->second.ipOptionBytes), request.to);
        }
    }
    // Called in place, not copied: a script may keep its own state from request to request.
    if (onSend)
        onSend(*this, request);
    error = 0;
    return SEND_OK;
}

WaitOutcome FakeEngineIo::Wait(SocketHandle fd, StopSignal& stop, uint32_t untilTick, int& error)
{
    uint64_t until, span;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        ++waitCalls;
        lastStop = &stop;
        if (IsStopRequested(stop))
            return WAIT_STOP;
        // A deadline already reached (or behind) ends the wait at once.
        const uint32_t ahead = untilTick - uint32_t(startTick + now);
        // The unsigned difference stays right when the tick wraps. A deadline of 900 at tick 1000
        // gives 4294967196, and a distance above ENGINE_MAX_WAIT_MS counts as a deadline already
        // reached.
        const uint64_t timeoutMs = ahead > ENGINE_MAX_WAIT_MS ? 0 : ahead;
        if (waitError != 0) {
            error = waitError;
            return WAIT_FAILED;
        }
        const bool watchSocket = fd == SOCKET_FD && socketOpen;
        // The front of pending is the earliest. An overdue time is raised to now, which keeps
        // until from falling behind the clock and span from underflowing.
        const uint64_t data = watchSocket && !pending.empty() ? std::max(pending.front().at, now) : NEVER;
        // stops is kept in the order of the StopAt calls, so the earliest has to be searched for.
        const uint64_t scripted = stops.empty() ? NEVER : std::max(*std::min_element(stops.begin(), stops.end()), now);
        // At time 0 with a reply due at 30, a stop at 100 and a timeout of 5000, until and span
        // are both 30.
        until = std::min({data, scripted, now + timeoutMs});
        span = until - now;
    }
    // Runs without the mutex, so a paced wait does not hold up threads that call Sent() or
    // Deliver().
    const bool stoppedMeanwhile = PacedBlock(span, true, stop.Handle());
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A stop from another thread leaves the virtual clock where it was.
    if (stoppedMeanwhile)
        return WAIT_STOP;
    // May fire a scripted stop, so the signal is tested again right after it. A stop therefore
    // wins over a datagram due in the same millisecond.
    AdvanceTo(until);
    if (IsStopRequested(stop))
        return WAIT_STOP;
    // Looks at the queue afresh, because it may have changed while the mutex was free.
    if (fd == SOCKET_FD && socketOpen && !pending.empty() && pending.front().at <= now)
        return WAIT_READABLE;
    return WAIT_TIMEOUT;
}

long FakeEngineIo::Receive(SocketHandle fd, void* buffer, size_t capacity, ReceivedMeta& meta, int& error)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (fd != SOCKET_FD || !socketOpen) {
        error = EBADF;
        return -1;
    }
    // A datagram that is queued but not yet due is invisible to the reader, which gets EAGAIN as
    // from an empty non-blocking socket.
    if (pending.empty() || pending.front().at > now) {
        error = EAGAIN;
        return -1;
    }
    // Copied, since erase would invalidate a reference to the front element.
    const Pending datagram = pending.front();
    pending.erase(pending.begin());
    // A datagram longer than the buffer is cut, and its remainder is lost because the entry has
    // already left the queue.
    const size_t n = std::min(capacity, datagram.bytes.size());
    std::memcpy(buffer, datagram.bytes.data(), n);
    meta = ReceivedMeta{};
    ParseAddress(datagram.from, meta.source);
    if (meta.source.family == FAMILY_IPV6) {
        meta.includesIpHeader = false;
        meta.ttl = datagram.hopLimit;
    }
    error = 0;
    return long(n);
}

void FakeEngineIo::CloseSocket(SocketHandle fd)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Queued datagrams stay in pending and can be read after the next OpenSocket.
    if (fd == SOCKET_FD)
        socketOpen = false;
}

ResolveResult FakeEngineIo::Resolve(const std::string& host, AddressFamily family)
{
    std::vector<std::string> addresses;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Logged before the table lookup, so names passed on to the system's resolver are listed
        // as well.
        resolved.push_back(host);
        resolvedFamilies.push_back(family);
        auto it = hosts.find(host);
        if (it == hosts.end())
            return SystemEngineIo().Resolve(host, family);
        addresses = it->second;
    }
    ResolveResult result;
    for (const std::string& text : addresses) {
        NetAddress address;
        if (ParseAddress(text, address) && (family == FAMILY_ANY || address.family == family))
            result.addresses.push_back(address);
    }
    if (result.addresses.empty())
        result.resolverCode = EAI_NONAME;
    return result;
}

void FakeEngineIo::AddPeer(const std::string& address, FakePeer peer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    peers[address] = peer;
}

void FakeEngineIo::AddHost(const std::string& name, const std::vector<std::string>& addresses)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    hosts[name] = addresses;
}

void FakeEngineIo::Deliver(uint32_t delayMs, std::vector<uint8_t> datagram, const std::string& from, int hopLimit)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The delay counts from the current virtual time; inside onSend that is normally the time of
    // the send.
    QueueLocked(now + delayMs, std::move(datagram), from, hopLimit);
}

void FakeEngineIo::StopAt(uint64_t atMs)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // An absolute time, unlike the delay of Deliver. One that has already passed fires at the next
    // Wait or Sleep that moves the clock.
    stops.push_back(atMs);
}

uint64_t FakeEngineIo::Now()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return now;
}

std::vector<SentRequest> FakeEngineIo::Sent()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return sent;
}

std::vector<std::pair<int, int>> FakeEngineIo::Options()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return options;
}

std::vector<uint32_t> FakeEngineIo::Sleeps()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return sleeps;
}

std::vector<std::string> FakeEngineIo::ResolvedNames()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return resolved;
}

std::vector<AddressFamily> FakeEngineIo::ResolvedFamilies()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return resolvedFamilies;
}

int FakeEngineIo::WaitCalls()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return waitCalls;
}

int FakeEngineIo::OpenSockets()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return socketOpen ? 1 : 0;
}

void FakeEngineIo::AdvanceTo(uint64_t at)
{
    // Another thread may have moved the clock while the caller was blocked, and it must not run
    // backwards.
    if (at < now)
        return;
    now = at;
    // now is already updated here, so a stop exactly at the new time is due too. Several due stops
    // set the signal once.
    auto due = std::remove_if(stops.begin(), stops.end(), [&](uint64_t stop) { return stop <= now; });
    if (due != stops.end()) {
        stops.erase(due, stops.end());
        // Before the first Wait there is no signal to remember, so the process-wide one is set.
        SetStopSignal(lastStop != nullptr ? *lastStop : ProcessStopSignal());
    }
}

void FakeEngineIo::QueueLocked(uint64_t at, std::vector<uint8_t> datagram, const std::string& from, int hopLimit)
{
    // upper_bound places a datagram behind those with the same time: a new 30 in 10, 30, 30 goes
    // last, which preserves arrival order.
    auto after =
        std::upper_bound(pending.begin(), pending.end(), at, [](uint64_t t, const Pending& p) { return t < p.at; });
    pending.insert(after, Pending{at, std::move(datagram), from, hopLimit});
}

// Returns true if the stop signal ended the block early. It takes no lock itself, and callers must
// not hold the mutex, or other threads would wait for the whole real time.
bool FakeEngineIo::PacedBlock(uint64_t virtualMs, bool interruptible, intptr_t stop)
{
    if (pace <= 0 || virtualMs == 0)
        return false;
    // With a pace of 0.01, a wait of 5000 virtual ms lasts 50 real ms.
    const auto realMs = std::chrono::duration<double, std::milli>(double(virtualMs) * pace);
    if (!interruptible) {
        std::this_thread::sleep_for(realMs);
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + realMs;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops the fraction, so 1 is added to avoid waking early and spinning: 12.7 ms
        // left becomes 13. The lower bound of 0 matters because poll takes a negative timeout as
        // endless.
        const int ms = int(std::max<int64_t>(0, std::min<int64_t>(left.count() + 1, 0x7fffffff)));
#ifdef _WIN32
        // The stop signal's handle is its event there.
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(stop), DWORD(ms)) == WAIT_OBJECT_0)
            return true;
#else
        // Elsewhere the handle is a file descriptor that becomes readable when the stop is set.
        pollfd p{int(stop), POLLIN, 0};
        if (poll(&p, 1, ms) > 0)
            return true;
#endif
        // poll can return before its time, for instance on a signal, so the loop works out the
        // remainder and waits again.
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

std::vector<uint8_t> FakeEngineIo::Ipv4(const std::vector<uint8_t>& payload, const std::string& from,
                                        const std::string& to, uint8_t ttl, size_t optionBytes)
{
    const size_t header = 20 + optionBytes;
    std::vector<uint8_t> datagram(header, 0);
    // The high half is version 4, the low half the header length in 32-bit words: 0x45 without
    // options, 0x46 with 4 option bytes. Four bits hold at most 15 words, so options may take up
    // to 40 bytes.
    datagram[0] = uint8_t(0x40 | (header / 4));
    const uint16_t total = htons(uint16_t(header + payload.size()));
    std::memcpy(&datagram[2], &total, 2);
    datagram[8] = ttl;
    datagram[9] = 1;  // ICMP
    const in_addr source = ParseIpv4Text(from), destination = ParseIpv4Text(to);
    std::memcpy(&datagram[12], &source, 4);
    std::memcpy(&datagram[16], &destination, 4);
    // Must run before the payload is appended, or it would overwrite that as well.
    std::fill(datagram.begin() + 20, datagram.end(), uint8_t(1));  // no-operation options
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return datagram;
}

std::vector<uint8_t> FakeEngineIo::EchoReply(const SentRequest& request, uint8_t ttl, size_t optionBytes)
{
    // Identifier, sequence number and data are carried over from the request, which is what lets
    // the reply be matched; the changed type makes a new checksum necessary.
    std::vector<uint8_t> icmp = request.bytes;
    icmp[0] = ICMP_TYPE_ECHO_REPLY;
    StoreChecksum(icmp);
    return Ipv4(icmp, request.to, "127.0.0.1", ttl, optionBytes);
}

std::vector<uint8_t> FakeEngineIo::IcmpError(const SentRequest& request, uint8_t type, uint8_t code,
                                             const std::string& router, uint8_t ttl)
{
    // Eight bytes cover the echo header with its identifier and sequence number; min keeps a
    // shorter request from being read past its end.
    std::vector<uint8_t> quoted(request.bytes.begin(),
                                request.bytes.begin() + std::min<size_t>(8, request.bytes.size()));
    std::vector<uint8_t> icmp = {type, code, 0, 0, 0, 0, 0, 0};
    // The quoted header's total length is computed from the quoted part, so it says 28 for 8
    // quoted bytes whatever the size of the request. The whole datagram then has 56 bytes.
    const std::vector<uint8_t> inner = Ipv4(quoted, "127.0.0.1", request.to, 1);
    icmp.insert(icmp.end(), inner.begin(), inner.end());
    StoreChecksum(icmp);
    return Ipv4(icmp, router, "127.0.0.1", ttl);
}

std::vector<uint8_t> FakeEngineIo::LoopedRequest(const SentRequest& request)
{
    return Ipv4(request.bytes, "127.0.0.1", request.to, 64);
}

bool FakeEngineIo::ParseAddress(const std::string& text, NetAddress& out)
{
    in_addr address4{};
    // IPv4 is tried first, then IPv6; out stays untouched if both fail. The text is rebuilt from
    // the binary form, so different spellings of an address give the same out.text.
    if (inet_pton(AF_INET, text.c_str(), &address4) == 1) {
        out = NetAddress{};
        std::memcpy(out.bytes, &address4, 4);
        char canonical[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address4, canonical, sizeof canonical);
        out.text = canonical;
        return true;
    }
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
        return false;
    char canonical[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &address, canonical, sizeof canonical);
    out = NetAddress{};
    out.family = FAMILY_IPV6;
    std::memcpy(out.bytes, &address, 16);
    out.text = canonical;
    return true;
}

std::vector<uint8_t> FakeEngineIo::Echo6Reply(const SentRequest& request)
{
    std::vector<uint8_t> icmp = request.bytes;
    // The checksum bytes remain those of the request.
    icmp[0] = ICMP6_TYPE_ECHO_REPLY;
    return icmp;
}

std::vector<uint8_t> FakeEngineIo::Icmp6Error(const SentRequest& request, uint8_t type, uint8_t code, uint32_t info,
                                              bool fragmented)
{
    // info goes out in network byte order: an MTU of 1280 becomes the bytes 0, 0, 5, 0.
    std::vector<uint8_t> icmp = {type,         code, 0, 0, uint8_t(info >> 24), uint8_t(info >> 16), uint8_t(info >> 8),
                                 uint8_t(info)};
    std::vector<uint8_t> header(IPV6_HEADER_BYTES, 0);
    header[0] = 0x60;
    // The length of the original packet, not of the quoted part: a 1000-byte request with a
    // fragment header gives 1008, stored as 0x03 and 0xF0.
    const size_t payload = request.bytes.size() + (fragmented ? 8 : 0);
    header[4] = uint8_t(payload >> 8);
    header[5] = uint8_t(payload);
    // Next header: 44 announces a fragment header, which then names ICMPv6 (58) itself.
    header[6] = fragmented ? 44 : 58;
    header[7] = 64;
    header[8] = 0x20;  // 2001:db8::2 as our source
    header[9] = 0x01;
    header[10] = 0x0d;
    header[11] = 0xb8;
    header[23] = 2;
    NetAddress to;
    ParseAddress(request.to, to);
    std::memcpy(&header[24], to.bytes, 16);
    icmp.insert(icmp.end(), header.begin(), header.end());
    if (fragmented) {
        const std::vector<uint8_t> fragment = {58, 0, 0, 1, 0, 0, 0x12, 0x34};  // offset 0, more fragments
        icmp.insert(icmp.end(), fragment.begin(), fragment.end());
    }
    // RFC 4443: as much of the request as fits in the minimum MTU.
    const size_t room = 1280 - 40 - icmp.size();
    // The 40 bytes set aside are the outer IPv6 header. With 48 bytes already in icmp, 1192 remain
    // for the request, or 1184 behind a fragment header.
    icmp.insert(icmp.end(), request.bytes.begin(), request.bytes.begin() + std::min(room, request.bytes.size()));
    return icmp;
}
