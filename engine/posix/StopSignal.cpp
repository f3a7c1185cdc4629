// The stop signal on Linux: an eventfd whose counter is non-zero (readable) exactly while
// the signal is set, so a wait can block on the socket and the stop at once.
#include "engine/StopSignal.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

StopSignal::StopSignal() : handle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopSignal::~StopSignal()
{
    if (handle >= 0)
        close(int(handle));
}

StopSignal& ProcessStopSignal()
{
    // Never destroyed: the handle must outlive every worker, also one still running at exit.
    static StopSignal* const signal = new StopSignal();
    return *signal;
}

void ResetStopSignal(StopSignal& stop)
{
    if (stop.Handle() < 0)
        return;
    // Reading drains the whole counter; EAGAIN means it was not set.
    eventfd_t value;
    while (eventfd_read(int(stop.Handle()), &value) != 0 && errno == EINTR) {
    }
}

void SetStopSignal(StopSignal& stop)
{
    if (stop.Handle() < 0)
        return;
    // Once set, writing again would only raise the counter; keep it at one.
    if (IsStopRequested(stop))
        return;
    eventfd_write(int(stop.Handle()), 1);
}

bool IsStopRequested(StopSignal& stop)
{
    if (stop.Handle() < 0)
        return false;
    pollfd p{int(stop.Handle()), POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & POLLIN);
}
