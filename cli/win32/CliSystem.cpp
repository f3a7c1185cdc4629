#include "cli/CliSystem.h"

#include "engine/StopSignal.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace {

// A source address Winsock's raw IPv4 socket can bind: numeric IPv4 only.
bool SourceAddress(const std::string& source, sockaddr_in& in)
{
    in = sockaddr_in{};
    in.sin_family = AF_INET;
    return inet_pton(AF_INET, source.c_str(), &in.sin_addr) == 1;
}

}  // namespace

AddressFamily NumericAddressFamily(const std::string& text)
{
    in6_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1)
        return FAMILY_IPV4;
    if (inet_pton(AF_INET6, text.c_str(), &address) == 1)
        return FAMILY_IPV6;
    return FAMILY_ANY;
}

CliPlatform ThisPlatform()
{
    return PLATFORM_WINDOWS;
}

size_t InterfaceNameSize()
{
    // Windows names its adapters by GUID or by a friendly name; -I takes neither, so any
    // length is left to CheckSource to refuse.
    return 256;
}

std::string CheckSource(const std::string& source)
{
    if (source.empty())
        return "";
    sockaddr_in in{};
    if (!SourceAddress(source, in))
        return "-I: on Windows only an IPv4 source address is supported, not '" + source + "'";
    // Binding a socket tells whether the address is one of ours, without sending: the raw
    // socket the run will use, else (without the right to one) a datagram socket.
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return "-I: Winsock is not available";
    std::string message;
    SOCKET probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (probe == INVALID_SOCKET)
        probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (probe == INVALID_SOCKET) {
        message = "-I: " + SocketErrorText(WSAGetLastError());
    } else {
        if (bind(probe, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0)
            message = "-I: cannot send from " + source + ": " + SocketErrorText(WSAGetLastError());
        closesocket(probe);
    }
    WSACleanup();
    return message;
}

int WaitForEitherSignal(StopSignal& first, StopSignal& second)
{
    const HANDLE handles[2] = {reinterpret_cast<HANDLE>(first.Handle()), reinterpret_cast<HANDLE>(second.Handle())};
    const DWORD count = second.Handle() != -1 ? 2 : 1;
    const DWORD which = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    return which == WAIT_OBJECT_0 + 1 ? 1 : 0;
}

std::string SocketErrorText(int error)
{
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        utf8.resize(size_t(size));
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), size, nullptr, nullptr);
    }
    LocalFree(text);
    // The system's texts end with CR LF (and often a full stop): one line of our own here.
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
        utf8.pop_back();
    if (utf8.empty())
        utf8 = "Winsock error " + std::to_string(error);
    return utf8;
}

bool UtcCalendar(time_t time, tm& utc)
{
    return gmtime_s(&utc, &time) == 0;
}
