// The file system over POSIX calls.
#include "platform/Desktop.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <climits>
#include <unistd.h>

namespace {

class PosixFileSystem final : public FileSystem {
public:
    LocalTime LocalTimeNow() override
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        LocalTime t;
        t.year = local.tm_year + 1900;
        t.month = local.tm_mon + 1;
        t.day = local.tm_mday;
        t.hour = local.tm_hour;
        t.minute = local.tm_min;
        t.second = local.tm_sec;
        return t;
    }

    std::string CurrentDirectory() override
    {
        char buffer[PATH_MAX];
        return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }

    int CreateFile(const std::string& path, intptr_t& handle) override
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        handle = fd;
        return 0;
    }

    // A short write is retried from where it stopped.
    int WriteAll(intptr_t handle, const std::string& bytes) override
    {
        const int fd = int(handle);
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if (n == 0)
                return ENOSPC;
            p += n;
            left -= size_t(n);
        }
        return 0;
    }

    // Synced before closing, so that a delayed write error is not lost.
    int Close(intptr_t handle) override
    {
        const int fd = int(handle);
        int error = 0;
        if (::fsync(fd) != 0 && errno != EINVAL)  // EINVAL: a file kind without syncing (a pipe, /dev/null)
            error = errno;
        if (::close(fd) != 0 && error == 0 && errno != EINTR)
            error = errno;
        return error;
    }

    std::string ErrorText(int error) override { return std::strerror(error); }
};

}  // namespace

FileSystem& SystemFileSystem()
{
    static PosixFileSystem files;
    return files;
}
