// Run events as tests and benchmarks hand them to a listener: the identity left 0 unless given.
#pragma once
#include "run/RunEvents.h"

#include <string>
#include <utility>
#include <vector>

inline BadHostEvent BadHostOf(std::string host)
{
    BadHostEvent e;
    e.host = std::move(host);
    return e;
}

// The list is taken by value and moved in, so a caller's temporary is not copied; fields not set
// here keep the event's own defaults.
inline ResolvedEvent ResolvedOf(std::vector<std::string> addresses)
{
    ResolvedEvent e;
    e.addresses = std::move(addresses);
    return e;
}

inline AddressStartedEvent StartedOf(int32_t addressIndex, std::string address, int32_t bytes)
{
    AddressStartedEvent e;
    e.addressIndex = addressIndex;
    e.address = std::move(address);
    e.bytes = bytes;
    return e;
}

// The address comes first, the reverse of StartedOf, so that the index can be left out and default
// to 0.
inline FastestEvent FastestOf(std::string address, int32_t addressIndex = 0)
{
    FastestEvent e;
    e.addressIndex = addressIndex;
    e.address = std::move(address);
    return e;
}

inline RunEndEvent EndOf(RunEnd end)
{
    RunEndEvent e;
    e.end = end;
    return e;
}
