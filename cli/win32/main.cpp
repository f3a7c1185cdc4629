// nelvar-cli.exe: pings a host from a console or a script with the window's run and report.
#include "cli/ChoiceEngineIo.h"
#include "cli/CliRun.h"
#include "cli/GiveUpRun.h"
#include "cli/StandardOutputRelay.h"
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
