// nelvar-cli.exe: pings a host from a console or a script with the window's run and report.
#include "cli/ChoiceEngineIo.h"
#include "cli/CliRun.h"
#include "cli/GiveUpRun.h"
#include "cli/TextSink.h"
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
#include <vector>

namespace {

// The program's stop signal, for the console's control handler. Set before it is installed.
StopSignal* consoleStop = nullptr;
std::atomic<bool> interrupted{false};

// Ctrl+C and Ctrl+Break are the Stop button: the run sees the signal at its next wait and
// writes its statistics. A second one ends the program at once (the system's default),
// e.g. while a name server keeps it waiting. The handler runs on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (interrupted.exchange(true) || consoleStop == nullptr)
        return FALSE;
    SetStopSignal(*consoleStop);
    return TRUE;
}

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

// The engine writes its resolver diagnostic ("Invalid address ...") to the process's
// standard output, where the report goes: the report keeps a duplicate of it, and the
// process's own standard output becomes standard error.
std::FILE* TakeStandardOutput()
{
    std::fflush(stdout);
    const int report = _dup(_fileno(stdout));
    if (report < 0)
        return stdout;
    std::FILE* stream = _fdopen(report, "wb");
    if (stream == nullptr || _dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        if (stream != nullptr)
            std::fclose(stream);
        else
            _close(report);
        return stdout;
    }
    return stream;
}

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
    consoleStop = &stop;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::FILE* report = TakeStandardOutput();
    const TextSink out = StreamSink(report, EndOnWriteError);
    const TextSink err = StreamSink(stderr);

    if (command.action == CLI_RUN) {
        if (settings.metrics) {
            err("nelvar-cli: --metrics is not available on Windows\n");
            return 2;
        }
        const std::string sourceError = CheckSource(settings.source);
        if (!sourceError.empty()) {
            err("nelvar-cli: " + sourceError + "\n");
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
    if (givenUp)
        _exit(status);
    return status;
}
