#include "engine/EngineIo.h"

#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"

#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

class PosixEngineIo final : public EngineIo {
public:
    uint32_t TickCount() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
    }

    void Sleep(uint32_t ms) override
    {
        timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    uint32_t ProcessId() override { return uint32_t(getpid()); }

    int OpenSocket(int& error) override
    {
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        error = fd < 0 ? errno : 0;
        return fd;
    }

    int SetIpOption(int fd, int name, int value) override
    {
        return setsockopt(fd, IPPROTO_IP, name, &value, sizeof value);
    }

    long SendTo(int fd, const void* data, size_t length, const sockaddr* to, socklen_t toLength,
                int& error) override
    {
        const ssize_t n = sendto(fd, data, length, 0, to, toLength);
        error = n < 0 ? errno : 0;
        return long(n);
    }

    WaitOutcome Wait(int fd, uint32_t timeoutMs, int& error) override
    {
        pollfd set[2] = {{StopSignalDescriptor(), POLLIN, 0}, {fd, POLLIN, 0}};
        const nfds_t count = fd >= 0 ? 2 : 1;
        const int limit = timeoutMs > 0x7fffffffu ? 0x7fffffff : int(timeoutMs);
        const int n = poll(set, count, limit);
        if (n < 0) {
            // An interrupted wait is an early, empty one; the caller measures time itself.
            if (errno == EINTR)
                return WAIT_TIMEOUT;
            error = errno;
            return WAIT_FAILED;
        }
        if (set[0].revents & POLLIN)
            return WAIT_STOP;
        if (count == 2 && (set[1].revents & POLLNVAL)) {
            error = EBADF;
            return WAIT_FAILED;
        }
        if (count == 2 && set[1].revents != 0)
            return WAIT_READABLE;
        return WAIT_TIMEOUT;
    }

    long RecvFrom(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                  int& error) override
    {
        ssize_t n;
        do {
            n = recvfrom(fd, buffer, capacity, 0, from, fromLength);
        } while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        return long(n);
    }

    void CloseSocket(int fd) override { close(fd); }
};

}  // namespace

AddressList EngineIo::Resolve(const std::string& host)
{
    return ResolveHost(host);
}

EngineIo& SystemEngineIo()
{
    static PosixEngineIo io;
    return io;
}
