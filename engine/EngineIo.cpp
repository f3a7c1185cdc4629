// What EngineIo does the same on every system: identifiers unique among the live probes,
// and the defaults a system's implementation (or a test double) may keep.
#include "engine/EngineIo.h"

#include "engine/StopSignal.h"

#include <cerrno>
#include <cstring>

bool EngineIo::IsBroadcast(const NetAddress& address)
{
    static const uint8_t LIMITED[4] = {255, 255, 255, 255};
    return address.family == FAMILY_IPV4 && std::memcmp(address.bytes, LIMITED, 4) == 0;
}

int EngineIo::SetSource(SocketHandle, const std::string&, int& error)
{
    error = EOPNOTSUPP;
    return -1;
}

uint16_t EngineIo::ClaimIdentifier()
{
    const std::lock_guard<std::mutex> lock(identifierLock_);
    // A few fresh draws; a source that keeps repeating itself (a test double) gets the
    // next free value after its draw instead.
    uint16_t identifier = RandomIdentifier();
    for (int draw = 1; draw < 16 && liveIdentifiers_.count(identifier) != 0; ++draw)
        identifier = RandomIdentifier();
    for (uint32_t step = 0; step < 0x10000u && liveIdentifiers_.count(identifier) != 0; ++step)
        ++identifier;
    liveIdentifiers_.insert(identifier);
    return identifier;
}

void EngineIo::ReleaseIdentifier(uint16_t identifier)
{
    const std::lock_guard<std::mutex> lock(identifierLock_);
    liveIdentifiers_.erase(identifier);
}

WaitOutcome EngineIo::WaitAny(const std::vector<SocketHandle>& sockets, StopSignal& stop, StopSignal* wake,
                              uint32_t untilTick, std::vector<size_t>& readable, int& error)
{
    readable.clear();
    for (;;) {
        if (IsStopRequested(stop))
            return WAIT_STOP;
        if (wake != nullptr && IsStopRequested(*wake))
            return WAIT_TIMEOUT;
        const uint32_t now = TickCount();
        SocketHandle first = INVALID_SOCKET_HANDLE;
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (sockets[i] == INVALID_SOCKET_HANDLE)
                continue;
            if (first == INVALID_SOCKET_HANDLE)
                first = sockets[i];
            const WaitOutcome outcome = Wait(sockets[i], stop, now, error);
            if (outcome == WAIT_STOP || outcome == WAIT_FAILED) {
                readable.clear();
                return outcome;
            }
            if (outcome == WAIT_READABLE)
                readable.push_back(i);
        }
        if (!readable.empty())
            return WAIT_READABLE;
        const uint32_t ahead = untilTick - now;
        if (ahead == 0 || ahead > ENGINE_MAX_WAIT_MS)
            return WAIT_TIMEOUT;
        // Without a wake to block on, a tick at a time: the wake is tested at least that often.
        const uint32_t step = wake != nullptr || sockets.size() > 1 ? now + 1 : untilTick;
        const WaitOutcome outcome = Wait(first, stop, step, error);
        if (outcome == WAIT_STOP || outcome == WAIT_FAILED)
            return outcome;
    }
}
