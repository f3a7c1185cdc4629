// What the command line needs of the operating system beyond the engine: one
// implementation per system, in cli/posix/ and cli/win32/.
#pragma once
#include "engine/EngineIo.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class StopSignal;

// The systems nelvar-cli is built for, as a set: which of them has an option.
enum CliPlatform : uint32_t {
    PLATFORM_LINUX = 1,
    PLATFORM_WINDOWS = 2,
    PLATFORM_ALL = PLATFORM_LINUX | PLATFORM_WINDOWS,
};

// The system this program runs on.
CliPlatform ThisPlatform();

// The family of a numeric IPv4 or IPv6 address; FAMILY_ANY for any other text.
AddressFamily NumericAddressFamily(const std::string& text);

// The longest interface name the system takes, its terminating zero included.
size_t InterfaceNameSize();

// Checks -I against the system before anything is sent: an interface must exist, an
// address must be one of this machine's. The message otherwise ("" when it will do).
std::string CheckSource(const std::string& source);

// Blocks until one of the two signals is set: 0 for the first (also when the wait itself
// fails), 1 for the second. A second signal without a handle is never seen set.
int WaitForEitherSignal(StopSignal& first, StopSignal& second);

// The system's text for a socket error code.
std::string SocketErrorText(int error);

// The calendar time in UTC; false when the system cannot tell it.
bool UtcCalendar(time_t time, tm& utc);
