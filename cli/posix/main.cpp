// nelvar-cli: pings a host from a terminal or a script with the window's run and report.
// Like the window it holds no capability after its first lines.
#include "cli/ChoiceEngineIo.h"
#include "cli/CliRun.h"
#include "cli/GiveUpRun.h"
#include "cli/Metrics.h"
#include "cli/MetricsServer.h"
#include "cli/StandardOutputRelay.h"
#include "cli/TerminalText.h"
#include "cli/TextSink.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "engine/Startup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Threads that look up the names of several hosts.
constexpr size_t LOOKUP_THREADS = 4;

// The stop signal's descriptor, for the handler. Set before the handler is installed.
volatile sig_atomic_t stopDescriptor = -1;

// Ctrl+C is the Stop button. Only an eventfd write here, which is async-signal-safe; the
// run sees the signal at its next wait. The handler is reset on entry (SA_RESETHAND), so a
// second Ctrl+C ends the program at once, e.g. while a name server keeps it waiting.
void OnInterrupt(int)
{
    const int savedErrno = errno;
    const uint64_t one = 1;
    if (stopDescriptor >= 0) {
        const ssize_t written = write(stopDescriptor, &one, sizeof one);
        (void)written;
    }
    errno = savedErrno;
}

void CatchInterrupt(int descriptor)
{
    // Without a signal to set, Ctrl+C keeps its default and ends the program at once.
    if (descriptor < 0)
        return;
    stopDescriptor = descriptor;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // A service manager's stop is the same: the statistics, then the end.
    sigaction(SIGTERM, &action, nullptr);
}

// The deadline (-w) is a timer whose signal sets the stop, as Ctrl+C does; it stays
// armed for a second Ctrl+C's sake (SIGINT keeps its own handler).
void OnDeadline(int)
{
    const int savedErrno = errno;
    const uint64_t one = 1;
    if (stopDescriptor >= 0) {
        const ssize_t written = write(stopDescriptor, &one, sizeof one);
        (void)written;
    }
    errno = savedErrno;
}

void ArmDeadline(int64_t ms)
{
    if (ms <= 0 || stopDescriptor < 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnDeadline;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = time_t(ms / 1000);
    timer.it_value.tv_usec = suseconds_t(ms % 1000 * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// An output closed before the start (`>&-`) must not lend its number to the next
// descriptor opened, or the report would go there: /dev/null holds the number, and the
// report's writes fail as they would on the closed descriptor. True when it was closed.
bool HoldClosedStandardOutput()
{
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 || errno != EBADF)
        return false;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && null != STDOUT_FILENO) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    return true;
}

// Every metrics client holds a descriptor: room for a thousand and more of them.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool outputClosed = HoldClosedStandardOutput();
    // First of all, while the process has one thread: the raw sockets where no datagram
    // socket serves, then no capability for the rest of the process, whatever the
    // arguments say. An open failure is what each run reports itself.
    if (const int error = TakeStartupSockets()) {
        std::fprintf(stderr, "nelvar-cli: could not give up its privileges: %s\n", std::strerror(error));
        return 2;
    }

    const std::vector<std::string> args(argv + 1, argv + argc);
    // What main itself acts on; CliMain reads the same arguments for the run and its report.
    const CliCommand command = ParseCommandLine(args);
    const CliSettings& settings = command.settings;
    StopSignal stop;
    CatchInterrupt(int(stop.Handle()));
    const TextSink err = StreamSink(stderr);
    StandardOutputRelay relay;
    std::FILE* report = relay.Start(err);
    const TextSink out = outputClosed ? ClosedSink(EndOnWriteError) : StreamSink(report, EndOnWriteError);

    MetricsRegistry metrics;
    std::unique_ptr<MetricsServer> server;
    if (command.action == CLI_RUN) {
        const std::string sourceError = CheckSource(settings.source);
        if (!sourceError.empty()) {
            err("nelvar-cli: " + TerminalText(sourceError) + "\n");
            return 2;
        }
        if (settings.metrics) {
            RaiseDescriptorLimit();
            server = std::make_unique<MetricsServer>([&metrics] { return metrics.Render(); });
            std::string error;
            if (!server->Start(settings.metricsAddress, settings.metricsPort, error)) {
                err("nelvar-cli: --metrics: " + TerminalText(error) + "\n");
                return 2;
            }
        }
    }

    ChoiceEngineIo io(SystemEngineIo(), settings.family, settings.source);
    // The runs' deadline first, then the timer: the stop can never come before the moment
    // the runs take for the deadline's.
    int64_t deadlineUs = 0;
    if (command.action == CLI_RUN && settings.deadlineMs > 0) {
        deadlineUs = int64_t(io.MonotonicMicros()) + settings.deadlineMs * 1000;
        ArmDeadline(settings.deadlineMs);
    }
    const RunFunction ping = [&](RunAssembly& assembly, StopSignal& runStop) {
        // Declared before the run so that it outlives every event the run sends it.
        MetricsListener counted(metrics, assembly.Parameters().host);
        if (server != nullptr)
            assembly.Listen(counted);
        assembly.Run(io, runStop);
    };
    std::atomic<bool> givenUp{false};
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) {
        if (RunOrGiveUp(assembly, runStop, ping))
            givenUp = true;
    };
    // Several hosts go on one thread; a few more look up their names, so that a name
    // server that never answers holds back only its own host.
    const HostsFunction together = [&](const std::vector<RunAssembly*>& assemblies, StopSignal& runStop) {
        std::vector<std::unique_ptr<MetricsListener>> counted;
        if (server != nullptr) {
            for (RunAssembly* assembly : assemblies) {
                counted.push_back(std::make_unique<MetricsListener>(metrics, assembly->Parameters().host));
                assembly->Listen(*counted.back());
            }
        }
        if (RunTogether(assemblies, io, runStop, LOOKUP_THREADS))
            givenUp = true;
    };
    const int status = CliMain(args, run, out, err, stop, deadlineUs, together);
    // The run's thread is still in the resolver and uses the stop signal: end here, without
    // the destructors. Everything written is flushed already.
    if (givenUp) {
        relay.Finish();
        _exit(status);
    }
    return status;
}
