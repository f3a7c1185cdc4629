// A scripted network on a virtual clock. Time moves only when the engine waits or sleeps,
// and then jumps straight to the next event (a datagram, a scripted stop, the end of the
// wait), so runs of minutes take microseconds and every timing is exact. Peers answer
// requests by address; anything else can be scripted through onSend and Deliver.
#pragma once
#include "engine/EngineIo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct SentRequest {
    uint64_t at = 0;             // virtual ms since the fake was made
    std::vector<uint8_t> bytes;  // the ICMP (ICMPv6) message as sent
    std::string to;              // the destination's numeric text
    AddressFamily family = FAMILY_IPV4;
};

struct FakePeer {
    int32_t replyDelayMs = 0;   // echo reply after this long; -1: never answers
    uint8_t replyTtl = 64;      // TTL, or hop limit of an IPv6 peer
    bool loopsRequest = false;  // hands our own request back first, as Linux does for a local target
    size_t ipOptionBytes = 0;   // IPv4 options in the reply's header (a multiple of 4)
};

class FakeEngineIo : public EngineIo {
public:
    explicit FakeEngineIo(uint32_t startTick = 1000);

    uint32_t TickCount() override;
    uint64_t MonotonicMicros() override;  // the virtual clock in microseconds
    void Sleep(uint32_t ms) override;
    uint16_t RandomIdentifier() override;  // `identifier`: deterministic
    SocketHandle OpenSocket(AddressFamily family, int& error) override;
    int SetOption(SocketHandle socket, SocketOption option, int32_t value) override;
    SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to, int& error) override;
    WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) override;
    long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) override;
    void CloseSocket(SocketHandle socket) override;
    // Names added with AddHost answer from the table; every other name goes to the system's resolver.
    ResolveResult Resolve(const std::string& host, AddressFamily family) override;
    int32_t DefaultHopLimit(AddressFamily family) override;  // defaultHopLimit, defaultHopLimit6
    bool IsBroadcast(const NetAddress& address) override;    // 255.255.255.255 and `broadcasts`

    // --- Script (set before the run, or from onSend) ---
    uint16_t identifier = 0x1234;  // what RandomIdentifier draws
    int openError = 0;             // errno that OpenSocket fails with; 0: it succeeds
    int sendError = 0;             // errno that every SendTo fails with; 0: sends succeed
    int waitError = 0;             // errno that every Wait fails with
    int32_t defaultHopLimit = 64;  // what the system sends instead of a TTL it refuses
    int32_t defaultHopLimit6 = 64;
    std::vector<std::string> broadcasts;  // addresses the fake's interfaces broadcast to
    // Real milliseconds that one virtual millisecond takes; 0 jumps. A paced fake still
    // notices a stop set from another thread at once (for tests of a window).
    double pace = 0;
    // Called for every request sent, after the peers have answered.
    std::function<void(FakeEngineIo&, const SentRequest&)> onSend;

    void AddPeer(const std::string& address, FakePeer peer);
    // An empty list makes the name unresolvable.
    void AddHost(const std::string& name, const std::vector<std::string>& addresses);
    // Queues a datagram from `from`, readable `delayMs` from now. An IPv4 source's datagram
    // begins with its IPv4 header; an IPv6 source's is the ICMPv6 message alone, with
    // `hopLimit` as the socket's ancillary data (-1: none).
    void Deliver(uint32_t delayMs, std::vector<uint8_t> datagram, const std::string& from, int hopLimit = -1);
    // Sets the stop signal when the virtual clock reaches `atMs` (ms since the fake was made).
    void StopAt(uint64_t atMs);

    // --- Inspection ---
    uint64_t Now();
    std::vector<SentRequest> Sent();
    std::vector<std::pair<int, int>> Options();  // (SocketOption, value) of every SetOption
    std::vector<uint32_t> Sleeps();
    std::vector<std::string> ResolvedNames();
    std::vector<AddressFamily> ResolvedFamilies();  // beside ResolvedNames, the family asked for
    int WaitCalls();
    int OpenSockets();  // sockets opened and not yet closed

    // --- Datagrams as the raw socket shows them ---
    static std::vector<uint8_t> Ipv4(const std::vector<uint8_t>& payload, const std::string& from,
                                     const std::string& to, uint8_t ttl, size_t optionBytes = 0);
    static std::vector<uint8_t> EchoReply(const SentRequest& request, uint8_t ttl = 64, size_t optionBytes = 0);
    // Destination unreachable (3) or time exceeded (11) quoting the request's IPv4 header
    // and its first 8 ICMP bytes.
    static std::vector<uint8_t> IcmpError(const SentRequest& request, uint8_t type, uint8_t code,
                                          const std::string& router, uint8_t ttl = 255);
    static std::vector<uint8_t> LoopedRequest(const SentRequest& request);

    // --- ICMPv6 messages as its sockets show them (no IPv6 header) ---
    // "2001:db8::1" or "198.18.0.1"; false when the text is neither.
    static bool ParseAddress(const std::string& text, NetAddress& out);
    static std::vector<uint8_t> Echo6Reply(const SentRequest& request);
    // Destination unreachable (1), packet too big (2, `info` the MTU) or time exceeded (3)
    // quoting the request's IPv6 header and the request; with `fragmented` the quoted header
    // is followed by the fragment header of a first fragment.
    static std::vector<uint8_t> Icmp6Error(const SentRequest& request, uint8_t type, uint8_t code, uint32_t info = 0,
                                           bool fragmented = false);

    static constexpr SocketHandle SOCKET_FD = 1000;  // never a real descriptor's number in a test

private:
    struct Pending {
        uint64_t at;
        std::vector<uint8_t> bytes;
        std::string from;
        int hopLimit;
    };
    StopSignal* lastStop = nullptr;  // the signal the engine waits on, for scripted stops
    void AdvanceTo(uint64_t at);     // fires scripted stops on the way; mutex held
    void QueueLocked(uint64_t at, std::vector<uint8_t> datagram, const std::string& from, int hopLimit = -1);
    // Blocks in real time for a paced fake; `stop` is watched when interruptible.
    bool PacedBlock(uint64_t virtualMs, bool interruptible, intptr_t stop = -1);

    std::recursive_mutex mutex;
    uint32_t startTick;
    uint64_t now = 0;
    bool socketOpen = false;
    AddressFamily socketFamily = FAMILY_IPV4;
    std::vector<Pending> pending;  // ordered by time, then by arrival
    std::vector<uint64_t> stops;
    std::map<std::string, FakePeer> peers;
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<SentRequest> sent;
    std::vector<std::pair<int, int>> options;
    std::vector<uint32_t> sleeps;
    std::vector<std::string> resolved;
    std::vector<AddressFamily> resolvedFamilies;
    int waitCalls = 0;
};
