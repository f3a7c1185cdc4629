#include "cli/ChoiceEngineIo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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

bool IsAddress(const std::string& source, int& family)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    for (const int f : {AF_INET, AF_INET6}) {
        if (SourceAddress(source, f, storage, length)) {
            family = f;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string CheckSource(const std::string& source)
{
    if (source.empty())
        return "";
    int family = 0;
    if (!IsAddress(source, family)) {
        if (if_nametoindex(source.c_str()) == 0)
            return "-I: no interface named '" + source + "'";
        return "";
    }
    // Binding a datagram socket tells whether the address is one of ours, without sending.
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

ChoiceEngineIo::ChoiceEngineIo(EngineIo& systemIo, CliFamily chosen, std::string sourceChoice)
    : system(systemIo), family(chosen), source(std::move(sourceChoice))
{
    int addressFamily = 0;
    if (IsAddress(source, addressFamily))
        sourceFamily = addressFamily == AF_INET6 ? FAMILY_IPV6 : FAMILY_IPV4;
}

ResolveResult ChoiceEngineIo::Resolve(const std::string& host, AddressFamily asked)
{
    // The run asks for both families in one lookup; -4 and -6 make that one lookup ask for
    // their family alone, so a name without an address of it fails with the resolver's code.
    if (family == CLI_FAMILY_ANY) {
        ResolveResult result = system.Resolve(host, asked);
        // A source address speaks for its family, as in ping: a name's addresses of that
        // family are the ones a request can be sent to. A name without any keeps its list,
        // and the run reports the source refused.
        if (sourceFamily != FAMILY_ANY) {
            std::vector<NetAddress> usable;
            for (const NetAddress& address : result.addresses) {
                if (address.family == sourceFamily)
                    usable.push_back(address);
            }
            if (!usable.empty())
                result.addresses = std::move(usable);
        }
        return result;
    }
    return system.Resolve(host, family == CLI_FAMILY_IPV4 ? FAMILY_IPV4 : FAMILY_IPV6);
}

SocketHandle ChoiceEngineIo::OpenSocket(AddressFamily asked, int& error)
{
    const SocketHandle socket = system.OpenSocket(asked, error);
    if (socket == INVALID_SOCKET_HANDLE || source.empty())
        return socket;
    // The engine gives the socket (or its share of a held one) its source; a refusal
    // fails the socket, and the run reports it as any other socket error.
    if (system.SetSource(socket, source, error) != 0) {
        system.CloseSocket(socket);
        return INVALID_SOCKET_HANDLE;
    }
    return socket;
}
