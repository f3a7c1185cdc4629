// Where nelvar-cli's output goes: standard output in the program, a string in tests.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

// Receives whole lines (or whole appended report texts); each call is written at once.
using TextSink = std::function<void(const std::string&)>;

// What to do when a write fails, given the system's error code.
using WriteFailure = std::function<void(int error)>;

// Writes each text to the stream and flushes it, so a pipe sees every line as it happens.
// A failed write or flush calls `onFailure` (when set) with the error code.
TextSink StreamSink(std::FILE* stream, const WriteFailure& onFailure = {});

// A sink for an output that was closed before the program started: every write fails
// with EBADF.
TextSink ClosedSink(const WriteFailure& onFailure);

// The program's answer to a failed write of its output: "nelvar-cli: write error: ..."
// on standard error, then exit status 1 at once, from whichever thread wrote. A reader
// that went away (EPIPE, the pipe's reader closed, with SIGPIPE ignored) ends it quietly:
// that is how `| head` is meant to work.
void EndOnWriteError(int error);

// The message EndOnWriteError writes, with its line end.
std::string WriteErrorMessage(int error);
