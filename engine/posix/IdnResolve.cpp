/*
 * Host names with a byte beyond ASCII get an IDN lookup under a temporary per-thread locale;
 * everything else, and any failure there, ends in the plain lookup.
 */
#include "engine/posix/IdnResolve.h"

#include <clocale>

namespace {

bool IsAscii(const char* text)
{
    for (; *text != '\0'; ++text) {
        // Where char is signed, the 0xC3 that starts "ü" would compare as -61 without the cast.
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

int GetAddrInfoIdn(const char* host, const char* service, const addrinfo& hints, addrinfo** list)
{
    *list = nullptr;
    if (host != nullptr && !IsAscii(host)) {
        // AI_IDN converts from the thread's character set: make it UTF-8 for this call only.
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8 != locale_t(nullptr)) {
            const locale_t previous = uselocale(utf8);
            addrinfo idnHints = hints;
            idnHints.ai_flags |= AI_IDN;
            const int error = getaddrinfo(host, service, &idnHints, list);
            // The thread must leave the locale before it is freed.
            uselocale(previous);
            freelocale(utf8);
            if (error == 0)
                return 0;
            *list = nullptr;
        }
    }
    // Also reached with a null host or when no UTF-8 locale could be made.
    return getaddrinfo(host, service, &hints, list);
}
