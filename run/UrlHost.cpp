#include "run/UrlHost.h"

#include <cctype>

namespace {

// An IPv6 address in text form: hexadecimal groups and colons (at least two; an embedded
// IPv4 tail has dots), then perhaps "%zone". "name:8080" has one colon and stays a name.
bool LooksLikeIpv6(const std::string& text, size_t& zoneAt)
{
    zoneAt = text.find('%');
    const std::string address = text.substr(0, zoneAt);
    size_t colons = 0;
    for (const char c : address) {
        if (c == ':')
            ++colons;
        else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.')
            return false;
    }
    return colons >= 2 && (zoneAt == std::string::npos || zoneAt + 1 < text.size());
}

}  // namespace

std::string UrlHostText(const std::string& address)
{
    size_t zoneAt = std::string::npos;
    if (!LooksLikeIpv6(address, zoneAt))
        return address;
    if (zoneAt == std::string::npos)
        return "[" + address + "]";
    return "[" + address.substr(0, zoneAt) + "%25" + address.substr(zoneAt + 1) + "]";
}
