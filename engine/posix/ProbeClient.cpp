/*
 * Starts nelvar-probe as a child process and lets many runs share the one channel to it, each
 * through a share that stands in for an ICMP socket. Start checks the child's hello; a run then
 * goes through Open, the options, Send, Wait, Receive and Close. Requests leave as single records,
 * and answers come back on the same channel, where whichever thread is pumping sorts them into the
 * queue of the share whose id they carry. One mutex guards the shares and the end flag, and it is
 * let go while a thread sleeps in poll. Once the channel ends, waiting and sending fail with
 * EPIPE.
 */
#include "engine/posix/ProbeClient.h"

#include "engine/StopSignal.h"
#include "engine/posix/ProbeProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int HELLO_WAIT_MS = 5000;  // the probe only opens two or three sockets first
// The queue limit of one share: when a 33rd answer arrives unread, the oldest goes, so a run that
// stops reading can't make memory grow.
constexpr size_t QUEUED_PER_SHARE = 32;

// Monotonic time, the clock that the deadlines given to Wait must use too. The cast comes before
// the multiplication to keep it in 64 bits: 2 s and 5 ns give 2000000005.
uint64_t NowNanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// The blocking send, used for the hello while no other thread knows the channel; SendRecordLocked
// takes over later. MSG_NOSIGNAL turns a dead peer into a false result instead of a SIGPIPE that
// could end the program.
bool SendRecord(int channel, const void* header, size_t headerLength, const void* body, size_t bodyLength)
{
    iovec parts[2] = {{const_cast<void*>(header), headerLength}, {const_cast<void*>(body), bodyLength}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodyLength != 0 ? 2 : 1;
    ssize_t n;
    do {
        n = sendmsg(channel, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(headerLength + bodyLength);
}

// The child's half of the start: its end of the pair on PROBE_CHANNEL_FD, nothing else
// open beyond the standard streams, no environment, and the file at `path` itself.
[[noreturn]] void ExecProbe(const char* path, int end)
{
    // dup2 onto the same number does nothing and would leave close-on-exec set, so execve would
    // close the channel. In the other case the copy made by dup2 starts without the flag.
    if (end == PROBE_CHANNEL_FD) {
        fcntl(end, F_SETFD, 0);
    } else if (dup2(end, PROBE_CHANNEL_FD) < 0) {
        _exit(127);
    }
    // Standard error is left as inherited, so what the probe writes there still comes out.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    closefrom(PROBE_CHANNEL_FD + 1);
    // A signal mask survives execve: without this, signals blocked in the calling thread would
    // stay blocked in the probe.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char name[] = "nelvar-probe";
    char* const argv[] = {name, nullptr};
    char* const envp[] = {nullptr};
    execve(path, argv, envp);
    // _exit, not exit: the child must not run the parent's exit handlers or flush its copied stdio
    // buffers. The parent notices the failure when the channel ends without a hello.
    _exit(127);
}

}  // namespace

// Null with an empty message means that no regular file is at the path, so there is nothing to
// report; null with a message means that the start was tried and failed.
std::unique_ptr<ProbeClient> ProbeClient::Start(const std::string& path, std::string& message)
{
    message.clear();
    struct stat file {};
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return nullptr;
    int pair[2];
    // SOCK_SEQPACKET keeps record boundaries, so one recv yields one record, and it reports the
    // other end's close as a read of 0 bytes.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        message = "could not start " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const pid_t pid = fork();
    if (pid == 0)
        ExecProbe(path.c_str(), pair[1]);
    // The parent must let go of the child's end, or its own copy would keep the channel open and
    // the probe's death would never read as an end.
    close(pair[1]);
    if (pid < 0) {
        message = "could not start " + path + ": " + std::strerror(errno);
        close(pair[0]);
        return nullptr;
    }
    // Each refusal after the fork goes through here: the child is killed first so that waitpid
    // returns soon, and reaped so that no zombie stays.
    const auto refuse = [&](const std::string& why) {
        message = why;
        close(pair[0]);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    };
    const ProbeHello hello;
    if (!SendRecord(pair[0], &hello, sizeof hello, nullptr, 0))
        return refuse(path + " did not start");
    pollfd wait{pair[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, HELLO_WAIT_MS);
    } while (ready < 0 && errno == EINTR);
    ProbeHello answer{};
    // Cleared so that the type tested below comes from the received record and not from the
    // struct's own default.
    answer.type = 0;
    // Here n is 0 when the probe closed its end, and -1 either when recv failed (ready is 1) or
    // when nothing came in time (ready is 0). The two tests below tell these apart for the
    // message.
    const ssize_t n = ready > 0 ? recv(pair[0], &answer, sizeof answer, MSG_DONTWAIT) : -1;
    if (n == 0 || (n < 0 && ready > 0))
        return refuse(path + " ended before it answered (it must be nelvar-probe of this version)");
    if (n < 0)
        return refuse(path + " did not answer");
    // Size, type and magic come before the version, so an unrelated program isn't reported as a
    // probe of another version.
    if (size_t(n) != sizeof answer || answer.type != PROBE_HELLO || answer.magic != PROBE_MAGIC)
        return refuse(path + " is not nelvar-probe");
    if (answer.version != PROBE_PROTOCOL_VERSION)
        return refuse(path + " speaks version " + std::to_string(answer.version) +
                      " of the probe's protocol, and this "
                      "program version " +
                      std::to_string(PROBE_PROTOCOL_VERSION) + ": install nelvar-probe of the same release");
    // From here the object owns the channel and the child; the two errors say, for each family,
    // whether the probe can serve it (0: yes).
    return std::make_unique<ProbeClient>(pair[0], pid, answer.error4, answer.error6);
}

ProbeClient::ProbeClient(int channel, pid_t pid, int error4, int error6)
    : channel_(channel), pid_(pid), error4_(error4), error6_(error6), record_(PROBE_LARGEST_RECORD)
{
}

// The channel is closed before waitpid because that end is what tells the probe to finish; the
// other way round could wait forever. No lock is taken, so no other thread may still be inside a
// method.
ProbeClient::~ProbeClient()
{
    close(channel_);
    for (auto& entry : shares_)
        close(entry.second->wake);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

bool ProbeClient::Serves(AddressFamily family) const
{
    return FamilyError(family) == 0;
}

// The caller holds lock_. The pointer stays good while other shares come and go, since the map
// holds pointers, but it dies with Close of this handle.
ProbeClient::Share* ProbeClient::FindLocked(int handle)
{
    const auto found = shares_.find(handle);
    return found == shares_.end() ? nullptr : found->second.get();
}

// The handle is the number of the share's eventfd, a real descriptor, so it can't equal that of a
// socket open at the same time. The probe isn't told here; it first meets the id in a request.
int ProbeClient::Open(AddressFamily family, int& error)
{
    auto share = std::make_unique<Share>();
    share->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (share->wake < 0) {
        error = errno;
        return -1;
    }
    share->family = family;
    const int handle = share->wake;
    const std::lock_guard<std::mutex> lock(lock_);
    // Ids are never reused, so a late answer for a closed share reaches no new one.
    share->id = nextId_++;
    byId_[share->id] = share.get();
    shares_[handle] = std::move(share);
    error = 0;
    return handle;
}

bool ProbeClient::Owns(int handle)
{
    const std::lock_guard<std::mutex> lock(lock_);
    return FindLocked(handle) != nullptr;
}

// An unknown handle yields FAMILY_IPV4, so ask Owns first where that matters.
AddressFamily ProbeClient::FamilyOf(int handle)
{
    const std::lock_guard<std::mutex> lock(lock_);
    const Share* share = FindLocked(handle);
    return share != nullptr ? share->family : FAMILY_IPV4;
}

int ProbeClient::SetOption(int handle, SocketOption option, int32_t value)
{
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    return share == nullptr ? -1 : share->Set(option, value);
}

// AF_UNSPEC fits both families and leaves the source address out of the request. On a mismatch the
// earlier source stays in force.
int ProbeClient::SetSource(int handle, const SendSource& source, int& error)
{
    const std::lock_guard<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return -1;
    }
    if (source.family != AF_UNSPEC && source.family != (share->family == FAMILY_IPV6 ? AF_INET6 : AF_INET)) {
        error = EAFNOSUPPORT;
        return -1;
    }
    share->source = source;
    error = 0;
    return 0;
}

// SEND_OK means that the record entered the channel, not that the request reached the network. If
// the probe's own send fails, that comes back later as a record and shows up through Wait and
// Receive.
SendOutcome ProbeClient::Send(int handle, const void* data, size_t length, const NetAddress& to, int& error)
{
    if (length > PROBE_LARGEST_MESSAGE) {
        error = EMSGSIZE;  // as the kernel refuses it
        return SEND_NEEDS_FRAGMENT;
    }
    std::unique_lock<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr || gone_) {
        error = share == nullptr ? EBADF : EPIPE;
        return SEND_FAILED;
    }
    ProbeSend record;
    record.share = share->id;
    record.family = share->family == FAMILY_IPV6 ? 6 : 4;
    record.hopLimit = uint32_t(share->hopLimit);
    record.dontFragment = share->dontFragment ? 1 : 0;
    if (share->source.family == AF_INET) {
        record.sourceFamily = 4;
        std::memcpy(record.sourceAddress, &share->source.address4, 4);
    } else if (share->source.family == AF_INET6) {
        record.sourceFamily = 6;
        std::memcpy(record.sourceAddress, &share->source.address6, 16);
    }
    record.interfaceIndex = share->source.interfaceIndex;
    std::memcpy(record.destination, to.bytes, to.Size());
    record.scope = to.family == FAMILY_IPV6 ? to.scope : 0;
    record.messageLength = uint32_t(length);
    // Answers to the earlier requests are of no use to the next one.
    share->answers.clear();
    share->sendFailed = false;
    // Raised for each request so that a late failure can be told apart: after request 5 goes out,
    // a word on request 4 no longer matches. The share isn't touched after this line, as
    // SendRecordLocked may release the lock.
    record.sequence = ++share->sequence;
    if (!SendRecordLocked(lock, &record, sizeof record, data, length)) {
        error = EPIPE;
        return SEND_FAILED;
    }
    error = 0;
    return SEND_OK;
}

// A failed send counts as readable too, so the caller goes on to Receive, which hands out the
// error. The share must not be closed during the wait, since it is used again after the lock is
// retaken.
WaitOutcome ProbeClient::Wait(int handle, StopSignal& stop, uint64_t deadlineNs, int& error)
{
    std::unique_lock<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return WAIT_FAILED;
    }
    return AwaitLocked(
        lock, *share, &stop, deadlineNs, [share] { return share->sendFailed || !share->answers.empty(); }, error);
}

// Of the threads waiting here, the one whose Block returns true also polls the channel, while the
// others sleep on their own eventfd until a record for them is sorted in. Enter with the lock
// held; it is held again on return. A wake-up, a timeout or EINTR just goes round the loop, and
// the checks at its top decide.
template <typename Ready>
WaitOutcome ProbeClient::AwaitLocked(std::unique_lock<std::mutex>& lock, Share& share, StopSignal* stop,
                                     uint64_t deadlineNs, Ready ready, int& error)
{
    for (;;) {
        // Pumping before the checks means that an answer already in the channel still counts when
        // the deadline has just passed. A stop request wins over a ready answer.
        PumpLocked();
        const bool stopped = stop != nullptr && IsStopRequested(*stop);
        if (stopped || ready()) {
            turn_.Leave(share);
            return stopped ? WAIT_STOP : WAIT_READABLE;
        }
        // Tested after ready, so answers queued before the probe ended are still delivered.
        if (gone_) {
            turn_.Leave(share);
            error = EPIPE;
            return WAIT_FAILED;
        }
        const uint64_t nowNs = NowNanos();
        // Returning here also keeps the subtraction below from wrapping round to a huge wait.
        if (nowNs >= deadlineNs) {
            turn_.Leave(share);
            return WAIT_TIMEOUT;
        }
        const bool reading = turn_.Block(share);
        const int wake = share.wake;
        lock.unlock();

        pollfd set[3] = {{wake, POLLIN, 0}, {channel_, POLLIN, 0}, {-1, POLLIN, 0}};
        // A thread that isn't the reader leaves the channel out, and the stop handle then
        // overwrites slot 1: count is 2. For the reader the stop handle goes to slot 2 and count
        // is 3.
        nfds_t count = reading ? 2 : 1;
        if (stop != nullptr)
            set[count++] = {int(stop->Handle()), POLLIN, 0};
        // Splits the rest into seconds and nanoseconds: 1500000000 becomes 1 s and 500000000 ns.
        const uint64_t leftNs = deadlineNs - nowNs;
        const timespec left{time_t(leftNs / 1000000000u), long(leftNs % 1000000000u)};
        const int n = ppoll(set, count, &left, nullptr);
        // Saved at once, because taking the lock again may change errno.
        const int pollError = errno;

        lock.lock();
        turn_.Unblock(share);
        if (n < 0 && pollError != EINTR) {
            turn_.Leave(share);
            error = pollError;
            return WAIT_FAILED;
        }
    }
}

// Sends without blocking while the lock is held. When the channel is full it reads the incoming
// records first, as the probe may itself be stuck writing answers, and then sleeps unlocked.
// Shares can be closed in that gap, so callers must not rely on a Share pointer afterwards.
bool ProbeClient::SendRecordLocked(std::unique_lock<std::mutex>& lock, const void* header, size_t headerLength,
                                   const void* body, size_t bodyLength)
{
    iovec parts[2] = {{const_cast<void*>(header), headerLength}, {const_cast<void*>(body), bodyLength}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bodyLength != 0 ? 2 : 1;
    for (;;) {
        // One sendmsg is one record, whichever thread sends.
        const ssize_t n = sendmsg(channel_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return size_t(n) == headerLength + bodyLength;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        PumpLocked();
        if (gone_)
            return false;
        lock.unlock();
        // Incoming records end the sleep as well, since they need draining. The result isn't
        // looked at: the next sendmsg decides, at the latest after 100 ms.
        pollfd room{channel_, POLLOUT | POLLIN, 0};
        poll(&room, 1, 100);
        lock.lock();
    }
}

// Never waits for an answer: with nothing queued it returns -1 and EAGAIN, or EPIPE once the probe
// is gone. A failed send is reported before queued answers, and once only.
long ProbeClient::Receive(int handle, void* buffer, size_t capacity, sockaddr_storage& from, int& hopLimit,
                          uint64_t& sentMicros, uint64_t& receivedMicros, bool& sendFailed, int& error)
{
    const std::lock_guard<std::mutex> lock(lock_);
    sendFailed = false;
    Share* share = FindLocked(handle);
    if (share == nullptr) {
        error = EBADF;
        return -1;
    }
    if (share->answers.empty())
        PumpLocked();
    if (share->sendFailed) {
        share->sendFailed = false;
        sendFailed = true;
        error = share->sendError;
        return -1;
    }
    if (share->answers.empty()) {
        error = gone_ ? EPIPE : EAGAIN;
        return -1;
    }
    const Answer& answer = share->answers.front();
    // A longer answer is cut and its rest is lost with the pop below: 1500 bytes into a buffer of
    // 576 return 576.
    const size_t length = answer.bytes.size() < capacity ? answer.bytes.size() : capacity;
    std::memcpy(buffer, answer.bytes.data(), length);
    from = answer.from;
    hopLimit = answer.hopLimit;
    sentMicros = answer.sentMicros;
    receivedMicros = answer.receivedMicros;
    share->answers.pop_front();
    error = 0;
    return long(length);
}

void ProbeClient::Close(int handle)
{
    std::unique_lock<std::mutex> lock(lock_);
    Share* share = FindLocked(handle);
    if (share == nullptr)
        return;
    turn_.Leave(*share);
    // The share leaves both maps before the record is sent, because SendRecordLocked may pump and
    // release the lock; answers arriving then find no share. The id is copied first, as the erase
    // frees the share.
    byId_.erase(share->id);
    const uint32_t id = share->id;
    // The number may be given to a new eventfd at once, but Open must take the lock to enter it,
    // by which time the old entry is erased.
    close(share->wake);
    shares_.erase(handle);
    if (!gone_) {
        const ProbeClose record{PROBE_CLOSE, id};
        SendRecordLocked(lock, &record, sizeof record, nullptr, 0);
    }
}

// The end is final. Writing to every eventfd wakes the waiting threads, which then see gone_ and
// return.
void ProbeClient::EndLocked()
{
    gone_ = true;
    for (auto& entry : shares_)
        eventfd_write(entry.second->wake, 1);
}

// Each wanted entry pairs the caller's own index with a handle: {3, handle 12} adds 3 to ready if
// that share has an answer or a failed send. Unknown handles are skipped, and ready is added to,
// not cleared. False means that the probe has ended, even if answers are still queued.
bool ProbeClient::TakeReady(const std::vector<std::pair<size_t, int>>& wanted, std::vector<size_t>& ready)
{
    const std::lock_guard<std::mutex> lock(lock_);
    PumpLocked();
    if (gone_)
        return false;
    for (const auto& entry : wanted) {
        const Share* share = FindLocked(entry.second);
        if (share != nullptr && (share->sendFailed || !share->answers.empty()))
            ready.push_back(entry.first);
    }
    return true;
}

// Empties the channel for all shares, not just the caller's. MSG_DONTWAIT matters because the lock
// is held: a blocking read would stop every other run.
void ProbeClient::PumpLocked()
{
    while (!gone_) {
        const ssize_t n = recv(channel_, record_.data(), record_.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            EndLocked();  // the probe never sends an empty record: this is its end
            return;
        }
        TakeRecordLocked(record_.data(), size_t(n));
    }
}

// Headers are copied out with memcpy because the byte buffer promises no alignment. Records of
// unknown type or wrong length are dropped without a word.
void ProbeClient::TakeRecordLocked(const uint8_t* record, size_t length)
{
    uint32_t type = 0;
    if (length >= sizeof type)
        std::memcpy(&type, record, sizeof type);
    if (type == PROBE_SENT && length == sizeof(ProbeSent)) {
        ProbeSent sent;
        std::memcpy(&sent, record, sizeof sent);
        const auto found = byId_.find(sent.share);
        // A word on an earlier request comes after its run has moved on: of no use now.
        if (found != byId_.end() && sent.error != 0 && sent.sequence == found->second->sequence) {
            Share& share = *found->second;
            share.sendFailed = true;
            share.sendError = sent.error;
            ReaderTurn::Notify(share);
        }
    } else if (type == PROBE_ANSWER && length >= sizeof(ProbeAnswer)) {
        ProbeAnswer head;
        std::memcpy(&head, record, sizeof head);
        const auto found = byId_.find(head.share);
        // The declared length must match what arrived: with a header of 60 bytes, a record of 124
        // must declare 64. An answer for a closed share ends here too.
        if (found == byId_.end() || head.messageLength != length - sizeof head)
            return;
        Share& share = *found->second;
        // The address starts zeroed, so the fields not set below, such as the port, read as 0.
        Answer answer{{record + sizeof head, record + length}, {}, head.hopLimit, head.sentMicros, head.receivedMicros};
        if (share.family == FAMILY_IPV6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(answer.from);
            in6.sin6_family = AF_INET6;
            std::memcpy(&in6.sin6_addr, head.source, 16);
            in6.sin6_scope_id = head.scope;
        } else {
            auto& in = reinterpret_cast<sockaddr_in&>(answer.from);
            in.sin_family = AF_INET;
            std::memcpy(&in.sin_addr, head.source, 4);
        }
        if (share.answers.size() >= QUEUED_PER_SHARE)
            share.answers.pop_front();
        share.answers.push_back(std::move(answer));
        // Blocked: even the reader, should another thread have taken its record.
        ReaderTurn::Notify(share);
    }
}
