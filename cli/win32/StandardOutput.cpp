// Standard output's descriptors for the relay, on Windows: the C runtime's descriptors over
// the console's or the redirection's handles, in binary mode (the report has LF line ends).
#include "cli/StandardOutputRelay.h"

#include <fcntl.h>
#include <io.h>

namespace relay {

std::FILE* DuplicateStandardOutput()
{
    const int report = _dup(_fileno(stdout));
    if (report < 0)
        return nullptr;
    std::FILE* stream = _fdopen(report, "wb");
    if (stream == nullptr)
        _close(report);
    return stream;
}

bool OpenPipe(int& readEnd, int& writeEnd)
{
    int ends[2];
    if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0)
        return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void MoveToStandardOutput(int descriptor)
{
    _dup2(descriptor, _fileno(stdout));
    _close(descriptor);
}

void StandardOutputToNull()
{
    const int null = _open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (null >= 0)
        MoveToStandardOutput(null);
}

size_t ReadSome(int descriptor, char* buffer, size_t size)
{
    const int n = _read(descriptor, buffer, unsigned(size));
    return n > 0 ? size_t(n) : 0;
}

void Close(int descriptor)
{
    _close(descriptor);
}

}  // namespace relay
