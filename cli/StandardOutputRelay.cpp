/*
 * Swaps the process's standard output for a pipe and lets a thread pass its lines to a sink, while
 * the caller writes to the returned stream.
 */
#include "cli/StandardOutputRelay.h"

#include "cli/TerminalText.h"

std::FILE* StandardOutputRelay::Start(const TextSink& err)
{
    // Text already buffered must leave before the descriptor changes.
    std::fflush(stdout);
    std::FILE* stream = relay::DuplicateStandardOutput();
    if (stream == nullptr)
        return stdout;
    int readEnd = -1, writeEnd = -1;
    if (!relay::OpenPipe(readEnd, writeEnd)) {
        // Nothing raw reaches the terminal: without the pipe the diagnostic is dropped.
        relay::StandardOutputToNull();
        return stream;
    }
    relay::MoveToStandardOutput(writeEnd);
    reader = std::thread([readEnd, err] {
        TerminalLines lines(err);
        char buffer[512];
        for (size_t n; (n = relay::ReadSome(readEnd, buffer, sizeof buffer)) > 0;)
            lines.Feed(buffer, n);
        lines.Finish();
        relay::Close(readEnd);
    });
    return stream;
}

void StandardOutputRelay::Finish()
{
    if (!reader.joinable())
        return;
    std::fflush(stdout);
    // Replaces the pipe's write end, so the reader meets the end and join can return.
    relay::StandardOutputToNull();
    reader.join();
}
