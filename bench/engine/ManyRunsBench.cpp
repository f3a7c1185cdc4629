// Many runs at once in one process, as the programs run them: a child inside a testbed's
// client namespace takes the start-up step of main (the probe helper started where the
// datagram range is closed, every capability dropped), then RUNS threads each run a probe of its
// own towards loopback at one request a second. Over a steady window (from +2 s, WINDOW
// seconds) it counts the process's CPU time and voluntary context switches (wake-ups of
// its threads), and the requests and replies; the same for one run, and both again with the
// range open (a datagram socket per run); and how soon a stop ends a wait meanwhile.
// Needs root.
// Usage: nelvar-bench-many [runs] [window-seconds]
#include "Testbed.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "engine/posix/Privilege.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
    double stopMedianUs = 0, stopP99Us = 0, stopWorstUs = 0;
    double cpuMs = 0;
    long wakeUps = 0;
    long involuntary = 0;
    long requests = 0;
    long replies = 0;
    double seconds = 0;
};

double CpuMs(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// While the runs go on: from a stop set on another thread to the return of a probe that
// waits for an answer from the router, which answers nothing.
void StopLatency(Figures& figures)
{
    const NetAddress silent = ResolveHost(SystemEngineIo(), "198.18.0.1").addresses.at(0);
    std::vector<double> late;
    for (int sample = 0; sample < 200; ++sample) {
        StopSignal stop;
        EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
        SetProbeTarget(*probe, silent, silent.text, 64, 32, 10000, false);
        std::chrono::steady_clock::time_point setAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            setAt = std::chrono::steady_clock::now();
            SetStopSignal(stop);
        });
        SendEchoAndWait(*probe);
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        late.push_back(std::chrono::duration<double, std::micro>(returned - setAt).count());
    }
    std::sort(late.begin(), late.end());
    figures.stopMedianUs = late[late.size() / 2];
    figures.stopP99Us = late[late.size() * 99 / 100];
    figures.stopWorstUs = late.back();
}

// In the child: the start-up step, then `runs` runs for 2 + window seconds.
Figures Measure(int runs, int window)
{
    Figures figures;
    if (TakeStartupSockets(NELVAR_PROBE_BUILD_PATH) != 0)
        return figures;
    std::atomic<bool> measuring{false};
    std::atomic<long> requests{0}, replies{0};
    std::vector<std::unique_ptr<StopSignal>> stops;
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) {
        stops.push_back(std::make_unique<StopSignal>());
        StopSignal& stop = *stops.back();
        threads.emplace_back([&stop, &measuring, &requests, &replies] {
            const NetAddress target = ResolveHost(SystemEngineIo(), "127.0.0.1").addresses.at(0);
            EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
            SetProbeTarget(*probe, target, target.text, 64, 32, 1000, false);
            for (;;) {
                const int32_t result = SendEchoAndWait(*probe);
                if (result == RESULT_CANCELLED)
                    return;
                if (measuring) {
                    ++requests;
                    if (result == RESULT_REPLY)
                        ++replies;
                }
                if (WaitOrStop(1000, SystemEngineIo(), stop) != 0)
                    return;
            }
        });
        // Spread over the second, as runs started by hand would be.
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 / runs));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(window));
    measuring = false;
    getrusage(RUSAGE_SELF, &after);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    StopLatency(figures);
    for (auto& stop : stops)
        SetStopSignal(*stop);
    for (std::thread& thread : threads)
        thread.join();
    figures.cpuMs = CpuMs(after) - CpuMs(before);
    // This thread's own sleep and getrusage add two.
    figures.wakeUps = after.ru_nvcsw - before.ru_nvcsw - 2;
    figures.involuntary = after.ru_nivcsw - before.ru_nivcsw;
    figures.requests = requests;
    figures.replies = replies;
    return figures;
}

// Measure() in a child inside namespace `ns`; its figures come back through a pipe.
Figures InChild(const std::string& ns, int runs, int window)
{
    int fds[2];
    Figures figures;
    if (pipe(fds) != 0)
        return figures;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
            const Figures measured = Measure(runs, window);
            const ssize_t written = write(fds[1], &measured, sizeof measured);
            (void)written;
        }
        _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &figures, sizeof figures) != ssize_t(sizeof figures))
        figures = Figures{};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return figures;
}

void Print(const char* what, int runs, const Figures& f)
{
    const double s = f.seconds > 0 ? f.seconds : 1;
    std::printf("  %-30s %4d runs %9.3f ms CPU/s %8.1f wake-ups/s %7.1f requests/s %7.1f replies/s"
                " %6.1f preempted/s\n",
                what, runs, f.cpuMs / s, double(f.wakeUps) / s, double(f.requests) / s, double(f.replies) / s,
                double(f.involuntary) / s);
    std::printf("  %-30s stop to return, 200 waits beside them: median %.1f us, p99 %.1f us, worst %.1f us\n", "",
                f.stopMedianUs, f.stopP99Us, f.stopWorstUs);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int window = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const std::string why = netbed::WhyNoTestbed();
    if (!why.empty()) {
        std::fprintf(stderr, "nelvar-bench-many: %s\n", why.c_str());
        return 1;
    }
    netbed::Testbed bed(netbed::Testbed::TestName("many"));
    if (!bed.Error().empty()) {
        std::fprintf(stderr, "nelvar-bench-many: %s\n", bed.Error().c_str());
        return 1;
    }
    bed.Sysctl(bed.Router(), "net.ipv4.icmp_echo_ignore_all", "1");
    std::printf("Runs at 1 request/s towards 127.0.0.1, whole process, %d s from +2 s\n", window);
    for (const auto& range : {std::make_pair("through the probe helper", "1 0"),
                              std::make_pair("datagram socket per run", "0 2147483647")}) {
        bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", range.second);
        Print(range.first, 1, InChild(bed.Client(), 1, window));
        Print(range.first, runs, InChild(bed.Client(), runs, window));
    }
    return 0;
}
