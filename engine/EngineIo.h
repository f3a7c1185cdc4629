// What the engine asks of the system: the millisecond tick counter, sleeping, the
// process id and the raw ICMP socket calls. One object passed explicitly, so that tests
// can run the probe and the worker on a scripted network and a virtual clock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

struct AddrInfoRelease {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoRelease>;

enum WaitOutcome : int32_t {
    WAIT_TIMEOUT = 0,   // the time limit passed with nothing to read and no stop
    WAIT_READABLE = 1,  // the socket has a datagram
    WAIT_STOP = 2,      // the stop signal is set
    WAIT_FAILED = -1,   // the wait itself failed; error holds errno
};

class EngineIo {
public:
    virtual ~EngineIo() = default;

    // Milliseconds of CLOCK_MONOTONIC modulo 2^32.
    virtual uint32_t TickCount() = 0;
    // A plain sleep that the stop signal does not shorten.
    virtual void Sleep(uint32_t ms) = 0;
    virtual uint32_t ProcessId() = 0;

    // AF_INET, SOCK_RAW, IPPROTO_ICMP. Returns the descriptor, or -1 with error = errno.
    virtual int OpenSocket(int& error) = 0;
    // setsockopt at IPPROTO_IP with a 32-bit integer value; 0 or -1.
    virtual int SetIpOption(int fd, int name, int value) = 0;
    // Returns the bytes sent, or -1 with error = errno.
    virtual long SendTo(int fd, const void* data, size_t length, const sockaddr* to, socklen_t toLength,
                        int& error) = 0;
    // Blocks until the socket is readable (fd < 0: never), the stop signal is set, or
    // timeoutMs milliseconds have passed. A stop wins over a readable socket.
    virtual WaitOutcome Wait(int fd, uint32_t timeoutMs, int& error) = 0;
    // Receives one datagram; returns its length, or -1 with error = errno.
    virtual long RecvFrom(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                          int& error) = 0;
    virtual void CloseSocket(int fd) = 0;

    // The host's IPv4 addresses; the system's is ResolveHost. Tests may answer names
    // that no resolver here knows (a host with several addresses).
    virtual AddressList Resolve(const std::string& host);
};

// The real system: CLOCK_MONOTONIC, nanosleep, getpid, POSIX sockets and poll(2) on the
// socket and the stop signal's descriptor.
EngineIo& SystemEngineIo();
