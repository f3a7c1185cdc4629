// The programs' side of nelvar-probe, the helper that holds the raw ICMP sockets: it is
// started at start-up over a socket pair (engine/posix/ProbeProtocol.h), and every run
// whose datagram socket is refused gets a share of it. As with the raw sockets held in
// the process before, a share's handle is an eventfd of its own, its TTL, Don't Fragment
// and source go with each request, and the probe sorts the answers to it by identifier.
//
// A send returns once its record is on the pair: the probe answers only a request it could
// not send, and that word, when it comes, is what the run's wait finds (Receive reports
// the send's errno). Whoever waits reads, as on the held sockets: a run waiting for an
// answer first takes what the pair holds and sorts it to the shares; while
// runs wait, one of them (the reader) also blocks on the pair, the others only on their
// eventfd (and stop), written when the reader queues something for them. So a run alone
// wakes once for its answer, and no thread of ours exists only to read.
#pragma once
#include "engine/EngineIo.h"
#include "engine/posix/ReaderTurn.h"
#include "engine/posix/SharedIcmpSocket.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

class ProbeClient {
public:
    // Starts the probe at `path` with its end of the pair and an empty environment, and
    // exchanges the hello. Null when there is no file at `path` (message empty) or the
    // probe could not be started or speaks another version (message says why). Call
    // before the capabilities are dropped (root's probe needs root's).
    static std::unique_ptr<ProbeClient> Start(const std::string& path, std::string& message);
    // Over a pair end that speaks the probe's side (tests); the hello already exchanged.
    ProbeClient(int channel, pid_t pid, int error4, int error6);
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;
    ~ProbeClient();

    // Whether the probe holds the family's raw socket.
    bool Serves(AddressFamily family) const;
    // The errno of the probe's raw socket of the family (0 when it holds one).
    int FamilyError(AddressFamily family) const { return family == FAMILY_IPV6 ? error6_ : error4_; }

    // A new share of the family: its handle, or -1 with error = errno.
    int Open(AddressFamily family, int& error);
    bool Owns(int handle);
    AddressFamily FamilyOf(int handle);
    int SetOption(int handle, SocketOption option, int32_t value);
    int SetSource(int handle, const SendSource& source, int& error);
    // Hands the request to the probe (EPIPE once it is gone); the earlier requests' answers
    // and words are dropped.
    SendOutcome Send(int handle, const void* data, size_t length, const NetAddress& to, int& error);
    WaitOutcome Wait(int handle, StopSignal& stop, uint64_t deadlineNs, int& error);
    // The oldest queued answer, with the probe's send and receive times (CLOCK_MONOTONIC).
    // -1 with sendFailed and error = the errno when the probe could not send the latest
    // request; -1 with EAGAIN when nothing is queued.
    long Receive(int handle, void* buffer, size_t capacity, sockaddr_storage& from, int& hopLimit, uint64_t& sentMicros,
                 uint64_t& receivedMicros, bool& sendFailed, int& error);
    void Close(int handle);
    // For one thread that waits on a few shares itself (EngineIo::WaitAny): takes what the
    // pair holds now, then appends the position of each of `wanted` (position, handle) with
    // an answer or a failed send queued. False once the probe is gone. Channel is what such a thread polls.
    bool TakeReady(const std::vector<std::pair<size_t, int>>& wanted, std::vector<size_t>& ready);
    int Channel() const { return channel_; }

private:
    struct Answer {
        std::vector<uint8_t> bytes;
        sockaddr_storage from;
        int hopLimit;
        uint64_t sentMicros;
        uint64_t receivedMicros;
    };
    // Its `wake` eventfd is also the handle.
    struct Share : ShareOptions, TurnWaiter {
        uint32_t id = 0;
        AddressFamily family = FAMILY_IPV4;
        SendSource source;
        uint32_t sequence = 0;    // of its latest request
        bool sendFailed = false;  // the probe could not send the latest request: sendError says why
        int sendError = 0;
        // A list, not a deque: an empty one takes no memory, and most shares hold at most one.
        std::list<Answer> answers;
    };

    Share* FindLocked(int handle);
    // Sends one record whole; what the probe sent meanwhile is taken, so that neither side
    // can wait for the other with full buffers.
    bool SendRecordLocked(std::unique_lock<std::mutex>& lock, const void* header, size_t headerLength, const void* body,
                          size_t bodyLength);
    // Takes every record the pair holds now, without blocking, and sorts it to the shares.
    void PumpLocked();
    void TakeRecordLocked(const uint8_t* record, size_t length);
    // Until `ready` holds for the share, the stop is set (none: null), or CLOCK_MONOTONIC
    // reaches deadlineNs. A stop wins over ready.
    template <typename Ready>
    WaitOutcome AwaitLocked(std::unique_lock<std::mutex>& lock, Share& share, StopSignal* stop, uint64_t deadlineNs,
                            Ready ready, int& error);
    void EndLocked();

    const int channel_;
    const pid_t pid_;
    const int error4_;
    const int error6_;
    std::mutex lock_;
    std::map<int, std::unique_ptr<Share>> shares_;
    std::map<uint32_t, Share*> byId_;
    uint32_t nextId_ = 1;
    bool gone_ = false;  // the probe ended: every call fails with EPIPE
    ReaderTurn turn_;
    std::vector<uint8_t> record_;
};
