/*
 * Builds the callables that put text on a stdio stream or refuse it, and turns a failed write into
 * an error code for a callback, which may be the one here that ends the process.
 */
#include "cli/TextSink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

TextSink StreamSink(std::FILE* stream, const WriteFailure& onFailure)
{
    return [stream, onFailure](const std::string& text) {
        // Cleared first so that an old errno is not reported; a failure that leaves it 0 becomes
        // EIO.
        errno = 0;
        // Empty text counts as written, since 0 equals 0.
        const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
        const bool flushed = std::fflush(stream) == 0;
        if ((!written || !flushed) && onFailure) {
            const int error = errno != 0 ? errno : EIO;
            std::clearerr(stream);
            onFailure(error);
        }
    };
}

TextSink ClosedSink(const WriteFailure& onFailure)
{
    return [onFailure](const std::string&) {
        if (onFailure)
            onFailure(EBADF);
    };
}

std::string WriteErrorMessage(int error)
{
    return std::string("nelvar-cli: write error: ") + std::strerror(error) + "\n";
}

void EndOnWriteError(int error)
{
    if (error != EPIPE) {
        const std::string message = WriteErrorMessage(error);
        const ssize_t n = write(STDERR_FILENO, message.data(), message.size());
        (void)n;
    }
    // Skips exit handlers and stdio flushing, so buffered output is not tried again.
    _exit(1);
}
