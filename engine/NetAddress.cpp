#include "engine/EngineIo.h"

#include <cstdio>
#include <cstring>

bool SameAddress(const NetAddress& a, const NetAddress& b)
{
    return a.family == b.family && std::memcmp(a.bytes, b.bytes, a.Size()) == 0 &&
           (a.family != FAMILY_IPV6 || a.scope == b.scope);
}

bool ParseIpv4(const std::string& text, NetAddress& out)
{
    unsigned part[4];
    char tail;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &part[0], &part[1], &part[2], &part[3], &tail) != 4)
        return false;
    NetAddress address;
    for (int i = 0; i < 4; ++i) {
        if (part[i] > 255)
            return false;
        address.bytes[i] = uint8_t(part[i]);
    }
    char canonical[16];
    std::snprintf(canonical, sizeof canonical, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
    address.text = canonical;
    out = address;
    return true;
}
