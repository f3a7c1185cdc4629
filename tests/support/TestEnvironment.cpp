/*
 * Answers a test's questions about its machine (CI, raw sockets, the temporary folder) and gives
 * it a scratch folder that lives as long as its object.
 */
#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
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
        // Read at once, before another call can change errno.
        why = std::string("a raw ICMP socket needs root or CAP_NET_RAW: ") + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

std::string TemporaryRoot()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

ScratchFolder::ScratchFolder(const std::string& tag)
{
    const std::string pattern = TemporaryRoot() + "/nelvar-" + tag + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy with its own end
    // mark.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        path = name.data();
    else
        why = "mkdtemp " + pattern + ": " + std::strerror(errno);
}

ScratchFolder::~ScratchFolder()
{
    // With an error code remove_all reports a failure here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}
