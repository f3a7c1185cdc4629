// What the engine asks of the operating system: the tick counter and a microsecond clock,
// sleeping, a random identifier, name resolution and the ICMP socket calls. One object
// passed explicitly, so that tests run the probe and the worker on a scripted network and
// a virtual clock. One implementation per system beside this interface (engine/posix/,
// engine/win32/ on Winsock); nothing here names a system header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class StopSignal;

enum AddressFamily : int32_t {
    FAMILY_ANY = 0,  // only for Resolve: both families in one lookup
    FAMILY_IPV4 = 4,
    FAMILY_IPV6 = 6,
};

// An address of our own: the family, its bytes in network order, and its numeric text.
struct NetAddress {
    AddressFamily family = FAMILY_IPV4;
    uint8_t bytes[16] = {};  // IPv4 uses the first 4
    uint32_t scope = 0;      // IPv6: the interface a link-local address belongs to (0: none)
    // "198.18.0.1", "2001:db8::1" (RFC 5952), "fe80::1%eth0" with a scope; what the report shows
    std::string text;

    size_t Size() const { return family == FAMILY_IPV6 ? 16 : 4; }
};
// Same family, bytes and scope; the text is not compared.
bool SameAddress(const NetAddress& a, const NetAddress& b);
// 224.0.0.0/4 or ff00::/8: every member of the group may answer.
bool IsMulticast(const NetAddress& address);

// What the resolver gave: the addresses in its order, each once, and its own code (0 when
// it succeeded; the address list is then never empty).
struct ResolveResult {
    std::vector<NetAddress> addresses;
    int32_t resolverCode = 0;
};

// A socket as the system names it (a descriptor on POSIX, a SOCKET on Windows).
using SocketHandle = intptr_t;
constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// Socket options in our own terms; the implementation maps them to its system's.
enum SocketOption : int32_t {
    // IPv4 TTL / IPv6 hop limit; value 1..255. A value the system cannot send (Linux: 0) is
    // refused, and the socket keeps sending with the value set before (or the default).
    OPTION_HOP_LIMIT = 0,
    OPTION_DONT_FRAGMENT = 1,  // value 1: every datagram carries DF (too long ones are refused); 0: never
    // value: bit n set = ICMP type n is delivered (types 0..31); others dropped. On an IPv6
    // socket bit n stands for ICMPv6 type n below 16 and bit 16 + n for type 128 + n.
    OPTION_ICMP_FILTER = 2,
};

enum SendOutcome : int32_t {
    SEND_OK = 0,
    SEND_NEEDS_FRAGMENT = 1,  // refused as too long to go unfragmented (EMSGSIZE, WSAEMSGSIZE)
    SEND_FAILED = -1,         // error holds the system's code
};

enum WaitOutcome : int32_t {
    WAIT_TIMEOUT = 0,   // the deadline passed with nothing to read and no stop
    WAIT_READABLE = 1,  // the socket has a datagram
    WAIT_STOP = 2,      // the stop signal is set
    WAIT_FAILED = -1,   // the wait itself failed; error holds the system's code
};

// What came with one received datagram besides its bytes. An IPv4 raw socket hands the
// IPv4 header with the message (the datagram socket's answers are rebuilt in that form);
// IPv6 sockets give the ICMPv6 message alone and its hop limit as ancillary data.
struct ReceivedMeta {
    NetAddress source;             // who sent the datagram
    bool includesIpHeader = true;  // the bytes begin with the IPv4 header (false for IPv6)
    int32_t ttl = -1;              // TTL / hop limit from ancillary data; -1: read it from the IP header
    bool fromErrorQueue = false;   // an ICMP error the system reported for our request
    NetAddress errorOrigin;        // fromErrorQueue: the router that sent the error
    uint8_t errorType = 0;         // fromErrorQueue: its ICMP type and code
    uint8_t errorCode = 0;
    // Where the socket is served by another process (the probe helper), its own clock
    // reads (MonotonicMicros' clock) right before the request went out and when the
    // answer came; 0: not known, the caller's own reads count.
    uint64_t sentMicros = 0;
    uint64_t receivedMicros = 0;
    // Receive failed because the request itself could not be sent: where another process
    // sends for us, its refusal comes after SendTo returned (error holds the system's code,
    // EMSGSIZE for a request too long to go unfragmented).
    bool sendFailed = false;
};

// The longest wait a single call takes, in milliseconds (a signed 32-bit count, as the
// systems' waits take it). Longer waits are made of several.
constexpr uint32_t ENGINE_MAX_WAIT_MS = 0x7fffffff;
inline uint32_t ClampWaitMs(uint64_t ms)
{
    return ms > ENGINE_MAX_WAIT_MS ? ENGINE_MAX_WAIT_MS : uint32_t(ms);
}

class EngineIo {
public:
    virtual ~EngineIo() = default;

    // Milliseconds of the monotonic clock modulo 2^32.
    virtual uint32_t TickCount() = 0;
    // Microseconds of the same clock, for measured round trips. The default is the tick's
    // resolution (and wraps with it), for test doubles that have only a tick.
    virtual uint64_t MonotonicMicros() { return uint64_t(TickCount()) * 1000u; }
    // A plain sleep that the stop signal does not shorten.
    virtual void Sleep(uint32_t ms) = 0;
    // A fresh random echo identifier for each run, so that runs never take each other's
    // replies (two sandboxed instances can share one process id).
    virtual uint16_t RandomIdentifier() = 0;
    // A random identifier that no other live probe on this io holds (answers on a shared
    // socket are sorted by it), kept until ReleaseIdentifier.
    uint16_t ClaimIdentifier();
    void ReleaseIdentifier(uint16_t identifier);

    // The host's addresses of `family` (FAMILY_ANY: of both, in one lookup). The system's
    // is the platform resolver (hosts file order kept, each address once); tests answer
    // names that no resolver here knows.
    virtual ResolveResult Resolve(const std::string& host, AddressFamily family) = 0;
    // The TTL / hop limit the system gives a socket of the family that sets none. The
    // default is Linux's own, for test doubles.
    virtual int32_t DefaultHopLimit(AddressFamily) { return 64; }
    // A broadcast address: 255.255.255.255 or that of a local interface. Any host on the
    // link may answer a request to it.
    virtual bool IsBroadcast(const NetAddress& address);

    // An ICMP socket of the family (ICMPv6 for FAMILY_IPV6): raw, or the system's
    // unprivileged datagram form, or a share of a raw socket held from start-up (answers
    // sorted to it by the identifier of its requests). Each probe has its own, so options
    // set on one never reach another's requests. INVALID_SOCKET_HANDLE with error = the
    // system's code.
    virtual SocketHandle OpenSocket(AddressFamily family, int& error) = 0;
    // 0, or -1 when refused.
    virtual int SetOption(SocketHandle socket, SocketOption option, int32_t value) = 0;
    // Every later request of the socket leaves from the interface named (e.g. "eth0") or
    // from the local address given ("198.18.0.1", "2001:db8::1"), whatever the route
    // would choose. 0, or -1 with error = the system's code: no such interface, not a
    // local address, an address of the other family. A share of a held socket takes it per
    // request, so no other run is affected. The default refuses (EOPNOTSUPP).
    virtual int SetSource(SocketHandle socket, const std::string& interfaceOrAddress, int& error);
    virtual SendOutcome SendTo(SocketHandle socket, const void* data, size_t length, const NetAddress& to,
                               int& error) = 0;
    // Blocks until the socket is readable (INVALID_SOCKET_HANDLE: never), the stop is set,
    // or the tick counter reaches `untilTick` (taken modulo 2^32, at most 2^31 - 1 ahead;
    // a tick already reached returns at once). The deadline is kept to well under a
    // millisecond. A stop wins over a readable socket.
    virtual WaitOutcome Wait(SocketHandle socket, StopSignal& stop, uint32_t untilTick, int& error) = 0;
    // One wait for a thread that serves many sockets: until one of `sockets` has a datagram
    // to Receive (WAIT_READABLE, `readable` then holds the positions of all that have one,
    // in order), `wake` (may be null) is set (WAIT_TIMEOUT: the caller tests it), the stop
    // is set (it wins), or the tick reaches `untilTick` (as for Wait). INVALID_SOCKET_HANDLE
    // entries are skipped. The sockets must be waited on by this thread alone. The default
    // tests each socket with a wait that ends at once, then waits a tick and tests again:
    // correct for any Wait that still reports a readable socket when its tick has come.
    virtual WaitOutcome WaitAny(const std::vector<SocketHandle>& sockets, StopSignal& stop, StopSignal* wake,
                                uint32_t untilTick, std::vector<size_t>& readable, int& error);
    // Receives one datagram into `buffer`; returns its length (at most capacity), or -1
    // with error = the system's code.
    virtual long Receive(SocketHandle socket, void* buffer, size_t capacity, ReceivedMeta& meta, int& error) = 0;
    virtual void CloseSocket(SocketHandle socket) = 0;

private:
    std::mutex identifierLock_;
    std::set<uint16_t> liveIdentifiers_;
};

// The running system's implementation (engine/posix/ on Linux).
EngineIo& SystemEngineIo();
