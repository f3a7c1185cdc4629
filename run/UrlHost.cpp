#include "run/UrlHost.h"

#include <cctype>
#include <string_view>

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

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// What RFC 3986 lets stand in a URL as it is: unreserved and reserved characters.
bool StandsAsItIs(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::iscntrl(u) != 0)
        return false;
    return std::isalnum(u) != 0 || std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::string PercentEncoded(const std::string& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escape = c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]);
        if (StandsAsItIs(c) || escape) {
            out += c;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        out += '%';
        out += HEX[u >> 4];
        out += HEX[u & 15];
    }
    return out;
}

// The length of a leading "http://" or "https://" in any case, else 0.
size_t SchemeLength(const std::string& text)
{
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (text.size() < scheme.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(text[i])) == scheme[i];
        if (same)
            return scheme.size();
    }
    return 0;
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

std::string QuickLaunchUrl(const std::string& typed)
{
    const size_t scheme = SchemeLength(typed);
    const std::string rest = typed.substr(scheme);
    if (rest.find_first_not_of(" \t") == std::string::npos)
        return {};
    const std::string prefix = scheme > 0 ? typed.substr(0, scheme) : std::string("http://");
    return prefix + PercentEncoded(UrlHostText(rest));
}
