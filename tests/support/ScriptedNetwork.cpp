/*
 * Simulates a network on a clock of its own, so that delays, losses and stops take hardly any real
 * time. SendTo looks up the scripted peer and queues its answer on the socket with the time it
 * falls due; Wait and WaitAny move the clock to the next answer, scripted stop or deadline, and
 * Receive takes the answer off the queue. The recursive mutex guards the clock, sockets and
 * scripts, and helpers ending in Locked expect it held. Held names have a second mutex, so a
 * blocked Resolve does not block the rest.
 */
#include "tests/support/ScriptedNetwork.h"

#include "engine/StopSignal.h"
#include "tests/support/FakeEngineIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace {

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

}  // namespace

uint32_t ScriptedNetwork::TickCount()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // Wraps at 2^32 like a 32-bit tick counter, while MonotonicMicros keeps counting in 64 bits.
    return uint32_t(START_TICK + now);
}

uint64_t ScriptedNetwork::MonotonicMicros()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return (START_TICK + now) * 1000u;
}

void ScriptedNetwork::Sleep(uint32_t ms)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // No real time passes; the clock jumps, and scripted stops on the way fire.
    AdvanceLocked(now + ms);
}

uint16_t ScriptedNetwork::RandomIdentifier()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return nextIdentifier++;
}

ScriptedNetwork::~ScriptedNetwork()
{
    std::unique_lock<std::mutex> lock(nameMutex);
    // Dropping the holds lets blocked lookups go on, and the wait keeps the members alive until
    // the last Resolve has left.
    heldNames.clear();
    nameReleased.notify_all();
    nameReleased.wait(lock, [this] { return resolving == 0; });
}

ResolveResult ScriptedNetwork::Resolve(const std::string& host, AddressFamily family)
{
    {
        std::unique_lock<std::mutex> lock(nameMutex);
        ++resolving;
        nameReleased.wait(lock, [&] {
            const auto held = heldNames.find(host);
            return held == heldNames.end() || !held->second;
        });
    }
    // Leaves last, after everything below has read the network.
    struct Leaving {
        ScriptedNetwork& net;
        ~Leaving()
        {
            // Notified under the lock, so the destructor, waiting for resolving to reach 0, cannot
            // finish and destroy nameReleased while it is still in use.
            const std::lock_guard<std::mutex> lock(net.nameMutex);
            --net.resolving;
            net.nameReleased.notify_all();
        }
    } leaving{*this};
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    ResolveResult result;
    const auto found = hosts.find(host);
    std::vector<std::string> texts;
    if (found != hosts.end())
        texts = found->second;
    else if (peers.count(host) != 0)
        texts = {host};
    for (const std::string& text : texts) {
        NetAddress address;
        if (FakeEngineIo::ParseAddress(text, address) && (family == FAMILY_ANY || family == address.family))
            result.addresses.push_back(address);
    }
    // Also reached when the name exists but has no address of the wanted family, such as an
    // IPv4-only host asked for IPv6.
    if (result.addresses.empty())
        result.resolverCode = -2;  // EAI_NONAME
    return result;
}

SocketHandle ScriptedNetwork::OpenSocket(AddressFamily family, int& error)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (openError != 0) {
        error = openError;
        return INVALID_SOCKET_HANDLE;
    }
    const SocketHandle handle = nextSocket++;
    sockets[handle].family = family;
    error = 0;
    return handle;
}

int ScriptedNetwork::SetOption(SocketHandle socket, SocketOption option, int32_t value)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = sockets.find(socket);
    if (found == sockets.end())
        return -1;
    if (option == OPTION_HOP_LIMIT && value == 0)
        return -1;  // as Linux refuses TTL 0
    // Of the accepted options only this one is remembered, for the size check in SendTo.
    if (option == OPTION_DONT_FRAGMENT)
        found->second.dontFragment = value != 0;
    return 0;
}

SendOutcome ScriptedNetwork::SendTo(SocketHandle handle, const void* data, size_t length, const NetAddress& to,
                                    int& error)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = sockets.find(handle);
    if (found == sockets.end()) {
        error = EBADF;
        return SEND_FAILED;
    }
    Socket& socket = found->second;
    const auto peer = peers.find(to.text);
    if (peer != peers.end() && peer->second.sendError != 0) {
        error = peer->second.sendError;
        return SEND_FAILED;
    }
    // With an mtu of 1400, 1400 bytes pass and 1401 are refused, but only if the socket forbids
    // fragmenting; refused sends do not count towards loseEvery.
    if (peer != peers.end() && peer->second.mtu != 0 && socket.dontFragment && length > peer->second.mtu) {
        error = EMSGSIZE;
        return SEND_NEEDS_FRAGMENT;
    }
    error = 0;
    // An address without a script swallows the request: the send succeeds and no answer comes.
    if (peer == peers.end())
        return SEND_OK;
    const ScriptedPeer& script = peer->second;
    const int32_t number = ++sentTo[std::to_string(handle) + " " + to.text];
    SentRequest request;
    request.at = now;
    request.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    request.to = to.text;
    request.family = to.family;
    // This reply is due at once and queued first, so it is read before the real one even at a
    // delay of 0, and it comes even when the real one is lost.
    if (script.foreignFirst) {
        SentRequest other = request;
        other.bytes[4] ^= 0x5a;  // another identifier
        QueueLocked(socket, {now,
                             to.family == FAMILY_IPV6 ? FakeEngineIo::Echo6Reply(other)
                                                      : FakeEngineIo::EchoReply(other, script.ttl),
                             to.text, script.ttl});
    }
    // Requests are counted per socket and address: with loseEvery 3, numbers 3, 6 and 9 get no
    // answer. A negative delay means no answer at all and must be caught before the unsigned
    // conversion below.
    if (script.replyDelayMs < 0 || (script.loseEvery != 0 && number % script.loseEvery == 0))
        return SEND_OK;
    const uint64_t at = now + uint64_t(script.replyDelayMs);
    if (script.errorType != 0)
        QueueLocked(socket, {at, FakeEngineIo::IcmpError(request, script.errorType, script.errorCode, script.router),
                             script.router, -1});
    else if (to.family == FAMILY_IPV6)
        QueueLocked(socket, {at, FakeEngineIo::Echo6Reply(request), to.text, script.ttl});
    else
        QueueLocked(socket, {at, FakeEngineIo::EchoReply(request, script.ttl), to.text, -1});
    return SEND_OK;
}

WaitOutcome ScriptedNetwork::Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    lastStop = &stop;
    if (IsStopRequested(stop))
        return WAIT_STOP;
    if (waitError != 0) {
        error = waitError;
        return WAIT_FAILED;
    }
    // Unsigned subtraction survives the wrap of the tick: from 4294967290 to 4 is 10 ms. A
    // deadline just passed gives a huge value instead, which the next line turns into no wait.
    const uint32_t ahead = untilTick - uint32_t(START_TICK + now);
    const uint64_t until = now + (ahead > ENGINE_MAX_WAIT_MS ? 0 : ahead);
    AdvanceLocked(NextLocked({socket}, until));
    // Moving the clock may have fired a scripted stop, which takes precedence over a datagram due
    // at the same moment.
    if (IsStopRequested(stop))
        return WAIT_STOP;
    return ReadableLocked(socket) ? WAIT_READABLE : WAIT_TIMEOUT;
}

WaitOutcome ScriptedNetwork::WaitAny(const std::vector<SocketHandle>& list, StopSignal& stop, StopSignal* wake,
                                     uint32_t untilTick, std::vector<size_t>& readable, int& error)
{
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        maxAwaited = std::max(maxAwaited, list.size());
    }
    if (useDefaultWaitAny)
        return EngineIo::WaitAny(list, stop, wake, untilTick, readable, error);
    readable.clear();
    uint32_t ahead;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        lastStop = &stop;
        if (IsStopRequested(stop))
            return WAIT_STOP;
        if (waitError != 0) {
            error = waitError;
            return WAIT_FAILED;
        }
        ahead = untilTick - uint32_t(START_TICK + now);
    }
    // A wake ends the wait early as a timeout, without moving the clock.
    if (wake != nullptr && IsStopRequested(*wake))
        return WAIT_TIMEOUT;
    bool idle;
    {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        idle = NextLocked(list, NEVER) == NEVER;
    }
    // With nothing scripted to happen, moving the clock could use up the whole wait while the
    // lookup still runs in real time; so the clock stays put and the caller gets an early timeout.
    if (wake != nullptr && ahead >= ENGINE_MAX_WAIT_MS && idle) {
        // Only a lookup can end this wait: it comes in real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return IsStopRequested(stop) ? WAIT_STOP : WAIT_TIMEOUT;
    }
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    const uint64_t until = now + (ahead > ENGINE_MAX_WAIT_MS ? 0 : ahead);
    AdvanceLocked(NextLocked(list, until));
    if (IsStopRequested(stop))
        return WAIT_STOP;
    for (size_t i = 0; i < list.size(); ++i) {
        if (ReadableLocked(list[i]))
            readable.push_back(i);
    }
    return readable.empty() ? WAIT_TIMEOUT : WAIT_READABLE;
}

long ScriptedNetwork::Receive(SocketHandle handle, void* buffer, size_t capacity, ReceivedMeta& meta, int& error)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!ReadableLocked(handle)) {
        error = sockets.count(handle) != 0 ? EAGAIN : EBADF;
        return -1;
    }
    Socket& socket = sockets[handle];
    // Copied because the erase would leave a reference dangling. Bytes beyond the capacity are
    // lost, as with a datagram socket.
    const Datagram datagram = socket.queue.front();
    socket.queue.erase(socket.queue.begin());
    const size_t n = std::min(capacity, datagram.bytes.size());
    std::memcpy(buffer, datagram.bytes.data(), n);
    meta = ReceivedMeta{};
    FakeEngineIo::ParseAddress(datagram.from, meta.source);
    // IPv6 raw sockets deliver no IP header, so the hop limit has to come beside the data.
    if (meta.source.family == FAMILY_IPV6) {
        meta.includesIpHeader = false;
        meta.ttl = datagram.hopLimit;
    }
    error = 0;
    return long(n);
}

void ScriptedNetwork::CloseSocket(SocketHandle socket)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    sockets.erase(socket);
}

void ScriptedNetwork::AddPeer(const std::string& address, ScriptedPeer peer)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    peers[address] = std::move(peer);
}

void ScriptedNetwork::AddHost(const std::string& name, const std::vector<std::string>& addresses)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    hosts[name] = addresses;
}

void ScriptedNetwork::HoldName(const std::string& name)
{
    const std::lock_guard<std::mutex> lock(nameMutex);
    heldNames[name] = true;
}

void ScriptedNetwork::ReleaseName(const std::string& name)
{
    {
        const std::lock_guard<std::mutex> lock(nameMutex);
        heldNames[name] = false;
    }
    nameReleased.notify_all();
}

void ScriptedNetwork::StopAt(uint64_t atMs)
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    // Counted on the clock that Now returns, not in ticks; a time already past fires at the next
    // wait.
    stops.push_back(atMs);
}

uint64_t ScriptedNetwork::Now()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return now;
}

int ScriptedNetwork::OpenSockets()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return int(sockets.size());
}

size_t ScriptedNetwork::MaxAwaited()
{
    const std::lock_guard<std::recursive_mutex> lock(mutex);
    return maxAwaited;
}

void ScriptedNetwork::AdvanceLocked(uint64_t to)
{
    now = std::max(now, to);
    for (auto it = stops.begin(); it != stops.end();) {
        // A stop due before any wait has supplied a signal stays pending: after StopAt(300) and
        // Sleep(500), the first Wait returns WAIT_STOP at 500. lastStop is only a pointer, so its
        // signal must outlive later clock moves while stops remain.
        if (*it <= now && lastStop != nullptr) {
            SetStopSignal(*lastStop);
            it = stops.erase(it);
        } else {
            ++it;
        }
    }
}

void ScriptedNetwork::QueueLocked(Socket& socket, Datagram datagram)
{
    // Inserting before the first later one keeps equal times in the order they were queued and the
    // earliest at the front, which is all that NextLocked and ReadableLocked look at.
    const auto later = std::find_if(socket.queue.begin(), socket.queue.end(),
                                    [&](const Datagram& queued) { return queued.at > datagram.at; });
    socket.queue.insert(later, std::move(datagram));
}

uint64_t ScriptedNetwork::NextLocked(const std::vector<SocketHandle>& list, uint64_t until)
{
    uint64_t next = until;
    for (const SocketHandle handle : list) {
        const auto found = sockets.find(handle);
        // An unread datagram may have been due long ago; clamping to now keeps its time from lying
        // in the past.
        if (found != sockets.end() && !found->second.queue.empty())
            next = std::min(next, std::max(found->second.queue.front().at, now));
    }
    for (const uint64_t stop : stops)
        next = std::min(next, std::max(stop, now));
    return next;
}

bool ScriptedNetwork::ReadableLocked(SocketHandle handle)
{
    const auto found = sockets.find(handle);
    return found != sockets.end() && !found->second.queue.empty() && found->second.queue.front().at <= now;
}
