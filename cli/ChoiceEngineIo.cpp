#include "cli/ChoiceEngineIo.h"

#include "cli/CliSystem.h"

#include <vector>

ChoiceEngineIo::ChoiceEngineIo(EngineIo& systemIo, CliFamily chosen, std::string sourceChoice)
    : system(systemIo), family(chosen), source(std::move(sourceChoice))
{
    sourceFamily = NumericAddressFamily(source);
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
