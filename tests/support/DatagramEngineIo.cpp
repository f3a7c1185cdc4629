/*
 * Opens, feeds and reads the probe's ICMP socket, with a separate path when that is a datagram
 * socket. OpenSocket sets datagram_, which SendTo and RecvFrom then follow. SendTo notes the
 * identifier of the request so that RecvFrom can pass it to ReceiveIcmpDatagram.
 */
#include "tests/support/DatagramEngineIo.h"

#include "engine/posix/IcmpDatagram.h"

#include <cstring>
#include <unistd.h>

int DatagramEngineIo::OpenSocket(int& error)
{
    bool held = false;
    const int fd = OpenIcmpSocket(heldRawSocket_, datagram_, held, error);
    if (held) {
        // Left over from an earlier run: only answers to this run's requests count.
        uint8_t scratch[1500];
        while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) >= 0) {
        }
    }
    return fd;
}

long DatagramEngineIo::SendTo(int fd, const void* data, size_t length, const sockaddr* to, socklen_t toLength,
                              int& error)
{
    if (datagram_ && fd >= 0) {
        // The identifier is bytes 4 and 5 of the echo header, kept in network order; a shorter
        // message leaves the previous one.
        if (length >= 8)
            std::memcpy(&sentIdentifier_, static_cast<const uint8_t*>(data) + 4, sizeof sentIdentifier_);
        DrainIcmpErrorQueue(fd);
    }
    return SystemEngineIo().SendTo(fd, data, length, to, toLength, error);
}

long DatagramEngineIo::RecvFrom(int fd, void* buffer, size_t capacity, sockaddr* from, socklen_t* fromLength,
                                int& error)
{
    if (!datagram_)
        return SystemEngineIo().RecvFrom(fd, buffer, capacity, from, fromLength, error);
    return ReceiveIcmpDatagram(fd, static_cast<uint8_t*>(buffer), capacity, from, fromLength, sentIdentifier_,
                               error);
}

void DatagramEngineIo::CloseSocket(int fd)
{
    // The handed-over socket stays open for a later OpenSocket.
    if (fd != heldRawSocket_)
        close(fd);
}
