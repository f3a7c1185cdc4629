#include "engine/StopSignal.h"

#include "engine/EngineIo.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// The signal's one long-lived handle: created on first use, never closed, so a stop
// that was set cannot be lost while the process runs. The eventfd's counter is non-zero
// (readable) exactly while the signal is set.
int SignalFd()
{
    static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd;
}

}  // namespace

int StopSignalDescriptor()
{
    return SignalFd();
}

std::string StopSignalName()
{
    char name[32];
    std::snprintf(name, sizeof name, "%d_STOP", int(getpid()));
    return name;
}

void ResetStopSignal()
{
    const int fd = SignalFd();
    if (fd < 0)
        return;
    // Reading drains the whole counter; EAGAIN means it was not set.
    eventfd_t value;
    while (eventfd_read(fd, &value) != 0 && errno == EINTR) {
    }
}

void SetStopSignal()
{
    const int fd = SignalFd();
    if (fd < 0)
        return;
    // Once set, writing again would only raise the counter; keep it at one.
    if (IsStopRequested())
        return;
    eventfd_write(fd, 1);
}

bool IsStopRequested()
{
    const int fd = SignalFd();
    if (fd < 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN);
}

int32_t WaitOrStop(uint32_t duration, EngineIo& io)
{
    const uint32_t start = io.TickCount();
    for (;;) {
        const uint32_t elapsed = io.TickCount() - start;
        if (elapsed > duration)
            return 0;
        if (IsStopRequested())
            return 1;
        // Block until one tick past the duration, or the stop, whichever comes first.
        const uint64_t remaining = uint64_t(duration) - elapsed + 1;
        int error = 0;
        const WaitOutcome outcome = io.Wait(-1, remaining > 0x7fffffff ? 0x7fffffff : uint32_t(remaining), error);
        if (outcome == WAIT_STOP)
            return 1;
        // A failed wait must not turn into a busy loop.
        if (outcome == WAIT_FAILED)
            io.Sleep(1);
    }
}

int32_t WaitOrStop(uint32_t duration)
{
    return WaitOrStop(duration, SystemEngineIo());
}
