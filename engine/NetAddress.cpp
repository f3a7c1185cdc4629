/*
 * Compares and classifies addresses by family: the scope counts only for IPv6, and multicast is
 * told from the first byte.
 */
#include "engine/EngineIo.h"

#include <cstring>

bool SameAddress(const NetAddress& a, const NetAddress& b)
{
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, a.Size()) == 0 &&
           (a.family != FAMILY_IPV6 || a.scope == b.scope);
}

bool IsMulticast(const NetAddress& address)
{
    // An IPv4 first byte of 239 (0xef) masks to 0xe0 and counts; 240 (0xf0) does not.
    return address.family == FAMILY_IPV6 ? address.bytes[0] == 0xff : (address.bytes[0] & 0xf0) == 0xe0;
}
