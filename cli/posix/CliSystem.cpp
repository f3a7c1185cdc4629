#include "cli/CliSystem.h"

#include "engine/StopSignal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The source as a socket address of the family; false when it is not a numeric address of it.
bool SourceAddress(const std::string& source, int family, sockaddr_storage& storage, socklen_t& length)
{
    storage = sockaddr_storage{};
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        length = sizeof *in;
        return inet_pton(AF_INET, source.c_str(), &in->sin_addr) == 1;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    length = sizeof *in6;
    return inet_pton(AF_INET6, source.c_str(), &in6->sin6_addr) == 1;
}

}  // namespace

AddressFamily NumericAddressFamily(const std::string& text)
{
    in6_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1)
        return FAMILY_IPV4;
    if (inet_pton(AF_INET6, text.c_str(), &address) == 1)
        return FAMILY_IPV6;
    return FAMILY_ANY;
}

CliPlatform ThisPlatform()
{
    return PLATFORM_LINUX;
}

size_t InterfaceNameSize()
{
    return IFNAMSIZ;
}

std::string CheckSource(const std::string& source)
{
    if (source.empty())
        return "";
    const AddressFamily numeric = NumericAddressFamily(source);
    if (numeric == FAMILY_ANY) {
        if (if_nametoindex(source.c_str()) == 0)
            return "-I: no interface named '" + source + "'";
        return "";
    }
    // Binding a datagram socket tells whether the address is one of ours, without sending.
    const int family = numeric == FAMILY_IPV6 ? AF_INET6 : AF_INET;
    sockaddr_storage storage{};
    socklen_t length = 0;
    SourceAddress(source, family, storage, length);
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("-I: ") + std::strerror(errno);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    const int error = errno;
    close(fd);
    if (!bound)
        return "-I: cannot send from " + source + ": " + std::strerror(error);
    return "";
}

int WaitForEitherSignal(StopSignal& first, StopSignal& second)
{
    // Each signal's eventfd is readable exactly while it is set.
    pollfd fds[2] = {{int(first.Handle()), POLLIN, 0}, {int(second.Handle()), POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
            return 0;
        if (fds[1].revents & POLLIN)
            return 1;
    }
}

std::string SocketErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

bool UtcCalendar(time_t time, tm& utc)
{
    return gmtime_r(&time, &utc) != nullptr;
}
