// nelvar-cli: pings a host from a terminal or a script with the window's run and report.
// Like the window it holds no capability after its first lines.
#include "cli/CliRun.h"
#include "cli/GiveUpRun.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "engine/posix/PosixEngineIo.h"
#include "platform/posix/Privilege.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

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
}

// The engine writes its resolver diagnostic ("Invalid address ...") to the process's
// standard output, which the window never shows. Here standard output is the report and
// must carry nothing else: the report keeps a duplicate of it, and the process's own
// standard output becomes standard error, where the diagnostic is in its place.
std::FILE* TakeStandardOutput()
{
    const int report = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0)
        return stdout;
    std::FILE* stream = fdopen(report, "w");
    if (stream == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream != nullptr)
            std::fclose(stream);
        else
            close(report);
        return stdout;
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all, while the process has one thread: the raw socket where no datagram
    // socket serves, then no capability for the rest of the process, whatever the
    // arguments say. An open failure is what each run reports itself.
    int rawSocket = -1;
    OpenPrivilegedSocket(rawSocket);
    if (const int error = DropAllCapabilities()) {
        std::fprintf(stderr, "nelvar-cli: could not give up its privileges: %s\n", std::strerror(error));
        return 2;
    }
    UseStartupRawSocket(rawSocket);

    const std::vector<std::string> args(argv + 1, argv + argc);
    StopSignal stop;
    CatchInterrupt(int(stop.Handle()));
    const RunFunction ping = [&stop](RunAssembly& assembly) { assembly.Run(SystemEngineIo(), stop); };
    bool givenUp = false;
    const RunFunction run = [&](RunAssembly& assembly) { givenUp = RunOrGiveUp(assembly, stop, ping); };
    std::FILE* report = TakeStandardOutput();
    const int status = CliMain(args, run, StreamSink(report), StreamSink(stderr));
    // The run's thread is still in the resolver and uses the stop signal: end here, without
    // the destructors. Everything written is flushed already.
    if (givenUp)
        _exit(status);
    return status;
}
