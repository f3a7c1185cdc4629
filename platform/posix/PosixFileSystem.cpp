// The file system over POSIX calls.
#include "platform/Desktop.h"

#include "platform/TextCodec.h"

#include <climits>
#include <ctime>
#include <unistd.h>

namespace {

class PosixFileSystem final : public FileSystem {
public:
    // Takes the clock once and converts it with localtime_r, which fills the caller's own struct
    // rather than a shared static one.
    LocalTime LocalTimeNow() override
    {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        LocalTime t;
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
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
        // getcwd gives null on failure, such as a path longer than the buffer; the caller then
        // gets an empty string.
        return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }

    ReplaceOutcome ReplaceFile(const std::string& path, const std::string& bytes) override
    {
        return ReplaceFileContents(path, bytes);
    }
};

}  // namespace

FileSystem& SystemFileSystem()
{
    // Built on the first call and kept until exit, so callers may hold the reference.
    static PosixFileSystem files;
    return files;
}

std::string LogFileBytes(const std::u16string& text)
{
    return WideToAnsi(text);
}
