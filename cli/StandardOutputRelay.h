// The engine writes its resolver diagnostic ("Invalid address ...", with the host name as
// given) to the process's standard output. In nelvar-cli standard output is the report and
// must carry nothing else: the report keeps a duplicate of it, and the process's own
// standard output becomes a pipe whose lines go on to standard error as a terminal may
// show them (TerminalText). The descriptor calls are the system's (cli/posix/, cli/win32/).
#pragma once
#include "cli/TextSink.h"

#include <cstddef>
#include <cstdio>
#include <thread>

class StandardOutputRelay {
public:
    // The report's stream; stdout itself when no duplicate could be made.
    std::FILE* Start(const TextSink& err);
    // Hands on what the engine wrote, then ends the relay: the pipe closes, the reader ends.
    // A resolver still blocked on another thread may write later: that goes to the null device.
    void Finish();
    ~StandardOutputRelay() { Finish(); }

private:
    std::thread reader;
};

// What the relay needs of the system. Descriptors are the C library's.
namespace relay {

// A stream of its own on a duplicate of standard output's descriptor, not inherited by
// child processes; nullptr when none can be had.
std::FILE* DuplicateStandardOutput();
// A pipe whose ends child processes do not inherit; false when the system gives none.
bool OpenPipe(int& readEnd, int& writeEnd);
// Makes `descriptor` the process's standard output and closes it.
void MoveToStandardOutput(int descriptor);
// Standard output goes to the null device from now on.
void StandardOutputToNull();
// Up to `size` bytes; 0 at the end and when the read fails (an interrupted read is retried).
size_t ReadSome(int descriptor, char* buffer, size_t size);
void Close(int descriptor);

}  // namespace relay
