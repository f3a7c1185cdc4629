// The resolver's answer as the engine wants it, for either system's getaddrinfo.
#pragma once
#include "engine/EngineIo.h"

#include <cstring>
#include <initializer_list>
#include <vector>

// Appends the addresses of an addrinfo list (Entry) that are of one of the families asked
// for (the system's AF_ values), each once and in the list's order. Storage is the system's sockaddr_storage; toAddress
// turns one into a NetAddress. Entries with no address or a longer one than Storage are passed over.
template <typename Storage, typename Entry, typename ToAddress>
void AppendEachAddressOnce(const Entry* list, std::initializer_list<int> families, ToAddress toAddress,
                           std::vector<NetAddress>& addresses)
{
    for (const Entry* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(Storage))
            continue;
        Storage storage{};
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        bool wanted = false;
        for (const int family : families)
            wanted = wanted || storage.ss_family == family;
        if (!wanted)
            continue;
        NetAddress address = toAddress(storage);
        bool seen = false;
        for (const NetAddress& earlier : addresses)
            seen = seen || SameAddress(earlier, address);
        if (!seen)
            addresses.push_back(address);
    }
}
