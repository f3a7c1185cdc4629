// nelvar-bench-startup: start-up time from process start to the window shown, Nelvar's
// dialog against a minimal Qt dialog, in one run and the same display.
//
// Method: for each launch the launcher reads CLOCK_MONOTONIC immediately before fork() and
// passes the reading on the command line; the program reads the same clock at its first
// Expose event (ShownStamp.h) and prints the difference. So both figures contain the same
// fork, exec, dynamic loading, Qt platform start-up and first mapping of a window, and
// differ only in what the dialog itself builds. Launches alternate between the two
// programs, after one unmeasured warm-up launch of each (page cache, font cache); the
// median and the best of RUNS launches are printed as one "ROW" line (see RunBench.cpp).
//
// Usage: nelvar-bench-startup RUNS NELVAR-PROGRAM MINIMAL-PROGRAM
// Both programs are run as `PROGRAM shown NANOSECONDS`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

long long MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Milliseconds to the window shown, or a negative number when the program printed none.
double LaunchOnce(const char* program)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const long long launched = MonotonicNs();
    const std::string stamp = std::to_string(launched);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        execl(program, program, "shown", stamp.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string output;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    const size_t at = output.find("shown ");
    if (pid < 0 || at == std::string::npos)
        return -1;
    return std::atof(output.c_str() + at + 6);
}

struct Spread {
    double median = -1;
    double best = -1;
    int failed = 0;
};

Spread SpreadOf(std::vector<double> samples, int failed)
{
    Spread s;
    s.failed = failed;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    s.median = samples[samples.size() / 2];
    s.best = samples.front();
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: nelvar-bench-startup RUNS NELVAR-PROGRAM MINIMAL-PROGRAM\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char* programs[2] = {argv[2], argv[3]};
    std::vector<double> samples[2];
    int failed[2] = {0, 0};
    for (const char* program : programs)
        LaunchOnce(program);  // warm-up
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < 2; ++p) {
            const double ms = LaunchOnce(programs[p]);
            if (ms < 0)
                ++failed[p];
            else
                samples[p].push_back(ms);
        }
    }
    const Spread nelvar = SpreadOf(samples[0], failed[0]);
    const Spread minimal = SpreadOf(samples[1], failed[1]);
    char nelvarText[96], minimalText[96], comparison[96] = "";
    std::snprintf(nelvarText, sizeof nelvarText, "median %.1f ms, best %.1f ms", nelvar.median, nelvar.best);
    std::snprintf(minimalText, sizeof minimalText, "median %.1f ms, best %.1f ms", minimal.median, minimal.best);
    if (nelvar.median > 0 && minimal.median > 0)
        std::snprintf(comparison, sizeof comparison, "%.2fx (%+.1f ms)", nelvar.median / minimal.median,
                      nelvar.median - minimal.median);
    std::printf("ROW\tStart-up to window shown (%d launches each)\t%s\tminimal Qt dialog\t%s\t%s\n", runs,
                nelvar.median < 0 ? "no window shown" : nelvarText,
                minimal.median < 0 ? "no window shown" : minimalText, comparison);
    if (failed[0] || failed[1])
        std::fprintf(stderr, "nelvar-bench-startup: %d and %d launches showed no window\n", failed[0], failed[1]);
    return failed[0] || failed[1] ? 1 : 0;
}
