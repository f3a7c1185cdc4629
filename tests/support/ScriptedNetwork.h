// A scripted network of many sockets on one virtual clock, for runs that go side by side
// (RunPingLoop) and for the same runs one at a time: peers answer by address, each
// socket has its own queue, and time moves only in waits and sleeps, straight to the next
// datagram, scripted stop or deadline. Names resolve from a table only.
#pragma once
#include "engine/EngineIo.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct ScriptedPeer {
    int32_t replyDelayMs = 1;  // -1: never answers
    uint8_t ttl = 64;
    int32_t loseEvery = 0;  // every n-th request of a socket to it goes unanswered; 0: none
    size_t mtu = 0;         // a longer request with Don't Fragment is refused as too long; 0: any
    int sendError = 0;      // errno of every send to it
    // An ICMP error from `router` answers instead of the echo reply (type 0: none).
    uint8_t errorType = 0;
    uint8_t errorCode = 0;
    std::string router;
    bool foreignFirst = false;  // an echo reply to another program's request comes first
};

class ScriptedNetwork : public EngineIo {
public:
    ScriptedNetwork() = default;
    // Releases every held name and waits for the lookups still inside Resolve: a loop that
    // gave a hung lookup up leaves its thread there, and it must not outlive the network.
    ~ScriptedNetwork() override;

    uint32_t TickCount() override;
    uint64_t MonotonicMicros() override;
    void Sleep(uint32_t ms) override;
    uint16_t RandomIdentifier() override;
    ResolveResult Resolve(const std::string& host, AddressFamily family) override;
    SocketHandle OpenSocket(AddressFamily family, int& error) override;
    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override;
    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override;
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override;
    // Its own, jumping to the next event of any socket; with `useDefaultWaitAny` the
    // engine's default over Wait instead.
    WaitOutcome WaitAny(const std::vector<SocketHandle>& sockets, StopSignal& stop, StopSignal* wake,
                        uint32_t untilTick, std::vector<size_t>& readable, int& error) override;
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override;
    void CloseSocket(SocketHandle socket) override;

    // --- Script ---
    void AddPeer(const std::string& address, ScriptedPeer peer);
    // An empty list makes the name unresolvable.
    void AddHost(const std::string& name, const std::vector<std::string>& addresses);
    // Resolve of `name` blocks (in real time) until ReleaseName.
    void HoldName(const std::string& name);
    void ReleaseName(const std::string& name);
    void StopAt(uint64_t atMs);  // sets the stop waited on when the clock reaches it
    int openError = 0;
    int waitError = 0;
    bool useDefaultWaitAny = false;

    // --- Inspection ---
    uint64_t Now();
    int OpenSockets();
    size_t MaxAwaited();  // the most sockets one WaitAny was given

private:
    struct Datagram {
        uint64_t at;
        std::vector<uint8_t> bytes;
        std::string from;
        int hopLimit;
    };
    struct Socket {
        AddressFamily family = FAMILY_IPV4;
        bool dontFragment = false;
        std::vector<Datagram> queue;  // by time, then by arrival
    };
    static constexpr uint32_t START_TICK = 1000;
    void AdvanceLocked(uint64_t to);
    void QueueLocked(Socket& socket, Datagram datagram);
    uint64_t NextLocked(const std::vector<SocketHandle>& sockets, uint64_t until);
    bool ReadableLocked(SocketHandle socket);

    std::recursive_mutex mutex;
    uint64_t now = 0;
    uint16_t nextIdentifier = 0x4000;
    SocketHandle nextSocket = 5000;
    std::map<SocketHandle, Socket> sockets;
    std::map<std::string, ScriptedPeer> peers;
    std::map<std::string, int32_t> sentTo;  // requests by socket and peer
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<uint64_t> stops;
    StopSignal* lastStop = nullptr;
    size_t maxAwaited = 0;
    std::mutex nameMutex;
    std::condition_variable nameReleased;
    std::map<std::string, bool> heldNames;
    int resolving = 0;  // lookups inside Resolve (under nameMutex)
};
