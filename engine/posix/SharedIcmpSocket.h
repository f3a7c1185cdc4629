// A raw ICMP socket held from start-up and shared by every run of its family. Each run gets
// a share of its own: its handle is an eventfd of the run's, its TTL and Don't Fragment go
// with each request (ancillary data; for IPv4 Don't Fragment one held socket per setting),
// and the answers are sorted to it by the identifier of its requests.
//
// Whoever waits reads: a run that waits first takes what is queued on the socket and sorts
// it; while runs wait, one of them (the reader) also blocks on the socket, the others only
// on their eventfd and their stop. An answer for another run is queued there and its
// eventfd written only when that run is blocked. So a reply that arrives during its own
// send (loopback, local routes) costs no wake-up at all, and any other one at most the
// reader's and its run's. A socket filter keeps the answers to other identifiers (other
// programs, forged floods) out of the socket's queue altogether.
#pragma once
#include "engine/EngineIo.h"
#include "engine/posix/ReaderTurn.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

// Where a share's requests leave from: an interface (its index; 0: as routed) and a local
// address (family AF_UNSPEC: the kernel's choice). Both go with every request as
// IP_PKTINFO / IPV6_PKTINFO, since the held socket itself is every run's.
struct SendSource {
    unsigned interfaceIndex = 0;
    int family = AF_UNSPEC;
    in_addr address4{};
    in6_addr address6{};
};

// The options a share sends each request with, the same for the held sockets' shares and
// the probe helper's: TTL / hop limit 1..255 (0 is refused for both families alike; the
// kernel refuses an IP_TTL of 0 in ancillary data) and Don't Fragment. The ICMP type
// filter is accepted and left to the sockets, which already let only answers through.
struct ShareOptions {
    int32_t hopLimit = 64;
    bool dontFragment = false;

    // 0, or -1 when refused.
    int Set(SocketOption option, int32_t value)
    {
        switch (option) {
        case OPTION_HOP_LIMIT:
            if (value < 1 || value > 255)
                return -1;
            hopLimit = value;
            return 0;
        case OPTION_DONT_FRAGMENT:
            dontFragment = value != 0;
            return 0;
        case OPTION_ICMP_FILTER:
            return 0;
        }
        return -1;
    }
};

class SharedIcmpSocket {
public:
    // `receive` reads every answer and is the one socket kept reading. IPv4: `sendPlain`
    // sends with Don't Fragment off, `sendDontFragment` with it on (both may be `receive`);
    // IPv6 sends on `receive` and says Don't Fragment per packet.
    SharedIcmpSocket(AddressFamily family, int receive, int sendPlain, int sendDontFragment);
    SharedIcmpSocket(const SharedIcmpSocket&) = delete;
    SharedIcmpSocket& operator=(const SharedIcmpSocket&) = delete;
    ~SharedIcmpSocket();

    // A new share: its handle, or -1 with error = errno.
    int Open(int& error);
    bool Owns(int handle);
    // OPTION_HOP_LIMIT 1..255 and OPTION_DONT_FRAGMENT are the share's own; the held
    // socket's filter already lets only answers through.
    int SetOption(int handle, SocketOption option, int32_t value);
    // The share's requests leave from `source`. 0, or -1 with error = EAFNOSUPPORT for an
    // address of the other family, EBADF for an unknown handle.
    int SetSource(int handle, const SendSource& source, int& error);
    // Sends with the share's TTL and Don't Fragment; from now on answers carrying the
    // request's identifier go to this share (earlier ones queued for it are dropped).
    SendOutcome Send(int handle, const void* data, size_t length, const sockaddr* to, socklen_t toLength, int& error);
    // Until an answer is queued for the share, the stop is set, or CLOCK_MONOTONIC reaches
    // deadlineNs. A stop wins over an answer.
    WaitOutcome Wait(int handle, StopSignal& stop, uint64_t deadlineNs, int& error);
    // The oldest answer queued for the share (-1 with EAGAIN when none): its bytes as the
    // socket gave them, its source, and the IPv6 hop limit (-1 for IPv4).
    long Receive(int handle, void* buffer, size_t capacity, sockaddr_storage& from, int& hopLimit, int& error);
    void Close(int handle);
    // Sorts what the socket holds now, without blocking, and appends every share with an
    // answer queued: for one thread that serves many shares (nelvar-probe).
    void TakeReady(std::vector<int>& ready);
    // The same for one thread that waits on a few shares itself (EngineIo::WaitAny): sorts
    // what the socket holds now, then appends the position of each of `wanted` (position,
    // handle) with an answer queued. ReceiveHandle is the socket such a thread polls.
    void TakeReady(const std::vector<std::pair<size_t, int>>& wanted, std::vector<size_t>& ready);
    int ReceiveHandle() const { return receive_; }

private:
    struct Answer {
        std::vector<uint8_t> bytes;
        sockaddr_storage from;
        int hopLimit;
    };
    // Its `wake` eventfd is also the handle.
    struct Share : ShareOptions, TurnWaiter {
        bool identified = false;
        uint16_t identifier = 0;
        SendSource source;
        // A list, not a deque: an empty one takes no memory, and most shares hold at most one.
        std::list<Answer> answers;
    };

    Share* FindLocked(int handle);
    void ForgetIdentifierLocked(Share& share);
    // Gives the socket's filter the identifiers of byIdentifier_ when they changed, so
    // that the kernel queues no answer for anyone else.
    void RefilterLocked();
    // Takes what the socket holds, without blocking, and sorts it to the shares.
    void DrainLocked();

    const AddressFamily family_;
    const int receive_;
    const int sendPlain_;
    const int sendDontFragment_;
    std::mutex lock_;
    std::map<int, std::unique_ptr<Share>> shares_;
    std::map<uint16_t, Share*> byIdentifier_;
    std::vector<uint16_t> filtered_;  // the identifiers the attached filter passes
    bool filterAttached_ = false;
    ReaderTurn turn_;
    std::vector<uint8_t> scratch_;
};
