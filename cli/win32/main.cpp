// nelvar-cli.exe: pings a host from a console or a script with the window's run and report.
#include "cli/ChoiceEngineIo.h"
#include "cli/CliRun.h"
#include "cli/GiveUpRun.h"
#include "cli/TerminalText.h"
#include "cli/TextSink.h"
#include "cli/win32/ConsoleControl.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The deadline (-w) sets the stop as Ctrl+C does.
void CALLBACK OnDeadline(void* stop, BOOLEAN)
{
    SetStopSignal(*static_cast<StopSignal*>(stop));
}

void ArmDeadline(int64_t ms, StopSignal& stop)
{
    if (ms <= 0 || stop.Handle() == -1)
        return;
    HANDLE timer = nullptr;
    CreateTimerQueueTimer(&timer, nullptr, OnDeadline, &stop, DWORD(ms), 0, WT_EXECUTEONLYONCE);
}

std::string Utf8FromWide(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return "";
    std::string utf8(size_t(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// The report is UTF-8 with LF line ends, as on Linux: no text-mode CR, and a console that
// shows UTF-8.
void SetUpOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}

// The engine writes its resolver diagnostic ("Invalid address ...", with the host name as
// given) to the process's standard output, where the report goes: the report keeps a
// duplicate of it, and the process's own standard output becomes a pipe whose lines go
// on to standard error as a console may show them (TerminalText).
class StandardOutputRelay {
public:
    // The report's stream; stdout itself when no duplicate could be made.
    std::FILE* Start(const TextSink& err)
    {
        std::fflush(stdout);
        const int report = _dup(_fileno(stdout));
        if (report < 0)
            return stdout;
        std::FILE* stream = _fdopen(report, "wb");
        if (stream == nullptr) {
            _close(report);
            return stdout;
        }
        int ends[2];
        if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
            // Nothing raw reaches the console: without the pipe the diagnostic is dropped.
            HoldWithNull();
            return stream;
        }
        _dup2(ends[1], _fileno(stdout));
        _close(ends[1]);
        const int readEnd = ends[0];
        reader = std::thread([readEnd, err] {
            TerminalLines lines(err);
            char buffer[512];
            for (;;) {
                const int n = _read(readEnd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                lines.Feed(buffer, size_t(n));
            }
            lines.Finish();
            _close(readEnd);
        });
        return stream;
    }

    // Hands on what the engine wrote, then ends the relay: the pipe closes, the reader ends.
    // A resolver still blocked on another thread may write later: that goes to NUL.
    void Finish()
    {
        if (!reader.joinable())
            return;
        std::fflush(stdout);
        HoldWithNull();
        reader.join();
    }

    ~StandardOutputRelay() { Finish(); }

private:
    static void HoldWithNull()
    {
        const int null = _open("NUL", _O_WRONLY | _O_BINARY | _O_NOINHERIT);
        if (null >= 0) {
            _dup2(null, _fileno(stdout));
            _close(null);
        }
    }

    std::thread reader;
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    SetUpOutput();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(Utf8FromWide(argv[i]));
    const CliCommand command = ParseCommandLine(args);
    const CliSettings& settings = command.settings;
    StopSignal stop;
    CatchConsoleControl(stop);
    const TextSink err = StreamSink(stderr);
    StandardOutputRelay relay;
    std::FILE* report = relay.Start(err);
    const TextSink out = StreamSink(report, EndOnWriteError);

    // --metrics and the like are refused by the command line already (not on Windows).
    if (command.action == CLI_RUN) {
        const std::string sourceError = CheckSource(settings.source);
        if (!sourceError.empty()) {
            err("nelvar-cli: " + TerminalText(sourceError) + "\n");
            return 2;
        }
    }

    ChoiceEngineIo io(SystemEngineIo(), settings.family, settings.source);
    int64_t deadlineUs = 0;
    if (command.action == CLI_RUN && settings.deadlineMs > 0) {
        deadlineUs = int64_t(io.MonotonicMicros()) + settings.deadlineMs * 1000;
        ArmDeadline(settings.deadlineMs, stop);
    }
    const RunFunction ping = [&](RunAssembly& assembly, StopSignal& runStop) { assembly.Run(io, runStop); };
    std::atomic<bool> givenUp{false};
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) {
        if (RunOrGiveUp(assembly, runStop, ping))
            givenUp = true;
    };
    const int status = CliMain(args, run, out, err, stop, deadlineUs);
    // The run's thread is still in the resolver and uses the stop signal: end here, without
    // the destructors. Everything written is flushed already.
    if (givenUp) {
        relay.Finish();
        _exit(status);
    }
    return status;
}
