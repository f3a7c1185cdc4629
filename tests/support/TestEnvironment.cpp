#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool RunningInCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool CanOpenRawSocket(std::string& why)
{
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        why = std::string("a raw ICMP socket needs root or CAP_NET_RAW: ") + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}
