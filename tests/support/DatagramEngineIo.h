// The system's EngineIo with the socket choice of an unprivileged process: the ICMP
// datagram socket where the group range admits us, else a raw socket handed over at
// start-up, else a raw socket of its own. Answers on the datagram socket reach the probe in
// the raw socket's form (engine/posix/IcmpDatagram).
#pragma once
#include "engine/EngineIo.h"

class DatagramEngineIo final : public EngineIo {
public:
    explicit DatagramEngineIo(int heldRawSocket = -1) : heldRawSocket_(heldRawSocket) {}

    uint32_t TickCount() override { return SystemEngineIo().TickCount(); }
    void Sleep(uint32_t ms) override { SystemEngineIo().Sleep(ms); }
    uint32_t ProcessId() override { return SystemEngineIo().ProcessId(); }
    int OpenSocket(int& error) override;
    int SetIpOption(int fd, int name, int value) override { return SystemEngineIo().SetIpOption(fd, name, value); }
    long SendTo(int fd, const void* data, size_t length, const sockaddr* to, socklen_t toLength,
                int& error) override;
    WaitOutcome Wait(int fd, uint32_t timeoutMs, int& error) override
    {
        return SystemEngineIo().Wait(fd, timeoutMs, error);
    }
    long RecvFrom(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                  int& error) override;
    void CloseSocket(int fd) override;

    // What the last OpenSocket gave.
    bool OpenedDatagram() const { return datagram_; }

private:
    int heldRawSocket_;
    bool datagram_ = false;
    uint16_t sentIdentifier_ = 0;
};
