// Standard output's descriptors for the relay, on POSIX.
#include "cli/StandardOutputRelay.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace relay {

std::FILE* DuplicateStandardOutput()
{
    // Above the three standard numbers, so that it never stands in for one of them.
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0)
        return nullptr;
    std::FILE* stream = fdopen(report, "w");
    if (stream == nullptr)
        close(report);
    return stream;
}

bool OpenPipe(int& readEnd, int& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void MoveToStandardOutput(int descriptor)
{
    dup2(descriptor, STDOUT_FILENO);
    close(descriptor);
}

void StandardOutputToNull()
{
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0)
        MoveToStandardOutput(null);
}

size_t ReadSome(int descriptor, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = read(descriptor, buffer, size);
        if (n >= 0)
            return size_t(n);
        if (errno != EINTR)
            return 0;
    }
}

void Close(int descriptor)
{
    close(descriptor);
}

}  // namespace relay
