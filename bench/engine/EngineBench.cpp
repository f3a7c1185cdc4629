// Figures of the engine on real sockets, printed as a table:
//  - CPU time per second of waiting: a probe towards a silent host of a testbed and
//    WaitOrStop, beside iputils' `ping -c 3 -W 2` towards the same host;
//  - stop latency: from SetStopSignal on another thread to the return of a waiting probe
//    (and of WaitOrStop), median, 99th percentile and worst of 1000;
//  - requests a second at interval 0 towards loopback, probe by probe and through the
//    whole worker with the headless dialog.
// Needs root (namespaces, raw sockets). Usage: nelvar-bench-engine [stop-samples]
#include "Testbed.h"
#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/ThreadPing.h"
#include "tests/support/ShippedRun.h"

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

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double CpuSeconds(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return CpuSeconds(usage);
}

struct CpuFigure {
    const char* what;
    double waitedSeconds;
    double cpuSeconds;
};

void PrintCpu(const CpuFigure& figure)
{
    std::printf("  %-44s %8.2f s waited %10.3f ms CPU %10.3f ms CPU per s\n", figure.what, figure.waitedSeconds,
                figure.cpuSeconds * 1e3, figure.cpuSeconds * 1e3 / figure.waitedSeconds);
}

CpuFigure ProbeCpu(const std::string& host, int probes, uint32_t timeout)
{
    const ResolveResult list = ResolveHost(host);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
    SetProbeTarget(*probe, list.addresses.at(0), host, 64, 32, timeout, false);
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < probes; ++i)
        SendEchoAndWait(*probe);
    return {"probe, silent host (SendEchoAndWait)", Seconds(Clock::now() - start), ThreadCpuSeconds() - cpuBefore};
}

CpuFigure WaitCpu(int waits, uint32_t duration)
{
    const double cpuBefore = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < waits; ++i)
        WaitOrStop(duration, SystemEngineIo(), ProcessStopSignal());
    return {"WaitOrStop", Seconds(Clock::now() - start), ThreadCpuSeconds() - cpuBefore};
}

// How far WaitOrStop(0) runs past the tick boundary it waits for: it ends once the tick
// counter has moved on, so the ideal is 0. Microseconds, median / p99 / worst.
void TickOvershoot(int waits)
{
    ResetStopSignal(ProcessStopSignal());
    std::vector<double> late;
    EngineIo& io = SystemEngineIo();
    for (int i = 0; i < waits; ++i) {
        const uint32_t start = io.TickCount();
        WaitOrStop(0, SystemEngineIo(), ProcessStopSignal());
        const uint64_t endUs = io.MonotonicMicros();
        // The boundary is the first microsecond of tick start + 1.
        const uint64_t boundaryUs = (endUs / 1000 - (uint32_t(endUs / 1000) - (start + 1))) * 1000;
        late.push_back(double(endUs - boundaryUs));
    }
    std::sort(late.begin(), late.end());
    std::printf("  %-44s median %8.1f  p99 %8.1f  worst %8.1f us past the tick\n",
                "WaitOrStop(0, SystemEngineIo(), ProcessStopSignal()), 1000 waits", late[late.size() / 2],
                late[late.size() * 99 / 100], late.back());
}

// iputils' ping in the client namespace; its own CPU time from wait4.
CpuFigure PingCpu(const std::string& client, const std::string& host)
{
    const int ns = open(("/run/netns/" + client).c_str(), O_RDONLY | O_CLOEXEC);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (setns(ns, CLONE_NEWNET) != 0)
            _exit(126);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        execlp("ping", "ping", "-q", "-c", "3", "-W", "2", host.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ns);
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    return {"iputils ping -c 3 -W 2, same host", Seconds(Clock::now() - start), CpuSeconds(usage)};
}

struct Spread {
    double median, p99, worst;
};

Spread SpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back()};
}

// From SetStopSignal on another thread to the return of `wait`, which blocks until stopped.
template <typename Wait>
Spread StopLatency(int samples, Wait wait)
{
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        ResetStopSignal(ProcessStopSignal());
        std::atomic<bool> waiting{false};
        Clock::time_point stoppedAt;
        std::thread stopper([&] {
            while (!waiting.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(1500));  // well inside the wait
            stoppedAt = Clock::now();
            SetStopSignal(ProcessStopSignal());
        });
        waiting.store(true);
        wait();
        const Clock::time_point returnedAt = Clock::now();
        stopper.join();
        latencies.push_back(Micros(returnedAt - stoppedAt));
    }
    ResetStopSignal(ProcessStopSignal());
    return SpreadOf(latencies);
}

double ProbesPerSecond(const std::string& host, double seconds)
{
    const ResolveResult list = ResolveHost(host);
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
    SetProbeTarget(*probe, list.addresses.at(0), host, 64, 32, 1000, false);
    long done = 0;
    const Clock::time_point start = Clock::now();
    while (Seconds(Clock::now() - start) < seconds) {
        if (SendEchoAndWait(*probe) != RESULT_REPLY)
            break;
        ++done;
    }
    return static_cast<double>(done) / Seconds(Clock::now() - start);
}

// A whole run of `count` requests at interval 0 through the shipped dialog, less the
// 500 ms statistics pause.
double WorkerRequestsPerSecond(const std::string& host, int count, size_t& reportBytes)
{
    ShippedRun dialog;
    dialog.SetText(IDC_HOST, host);
    dialog.SetText(IDC_COUNT, std::to_string(count));
    dialog.SetText(IDC_INTERVAL, std::string("0"));
    dialog.SetText(IDC_TIMEOUT, std::string("1000"));
    const Clock::time_point start = Clock::now();
    if (!dialog.Run(600000))
        std::fprintf(stderr, "nelvar-bench-engine: a run did not end\n");
    reportBytes = dialog.Output().size();
    return count / (Seconds(Clock::now() - start) - 0.5);
}

}  // namespace

int main(int argc, char** argv)
{
    const int stopSamples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    const std::string why = netbed::WhyNoTestbed();
    if (!why.empty()) {
        std::fprintf(stderr, "nelvar-bench-engine: %s\n", why.c_str());
        return 1;
    }
    netbed::Testbed bed(netbed::Testbed::TestName("bench"));
    bed.AddTarget(1, {1500, false, 0});  // the kernel of target 1 answers nothing
    if (!bed.Error().empty()) {
        std::fprintf(stderr, "nelvar-bench-engine: %s\n", bed.Error().c_str());
        return 1;
    }
    const std::string silent = netbed::TargetAddress(1);
    netbed::NetnsScope inside(bed.Client());
    ResetStopSignal(ProcessStopSignal());

    std::printf("CPU time per second of waiting (towards silent %s)\n", silent.c_str());
    PrintCpu(ProbeCpu(silent, 3, 1000));
    PrintCpu(WaitCpu(3, 1000));
    PrintCpu(PingCpu(bed.Client(), silent));

    std::printf("\nStop latency, SetStopSignal on another thread to return, %d samples (us)\n", stopSamples);
    {
        const ResolveResult list = ResolveHost(silent);
        EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), ProcessStopSignal());
        SetProbeTarget(*probe, list.addresses.at(0), silent, 64, 32, 10000, false);
        const Spread probeStop = StopLatency(stopSamples, [&] { SendEchoAndWait(*probe); });
        std::printf("  %-44s median %8.1f  p99 %8.1f  worst %8.1f\n", "probe waiting for an answer", probeStop.median,
                    probeStop.p99, probeStop.worst);
    }
    const Spread waitStop = StopLatency(stopSamples, [] { WaitOrStop(10000, SystemEngineIo(), ProcessStopSignal()); });
    std::printf("  %-44s median %8.1f  p99 %8.1f  worst %8.1f\n", "WaitOrStop", waitStop.median, waitStop.p99,
                waitStop.worst);

    std::printf("\nTick precision of the interruptible wait\n");
    TickOvershoot(1000);

    std::printf("\nRequests a second at interval 0 towards 127.0.0.1 (client namespace's loopback)\n");
    std::printf("  %-44s %10.0f /s\n", "SendEchoAndWait in a loop, 2 s", ProbesPerSecond("127.0.0.1", 2.0));
    size_t reportBytes = 0;
    const double worker = WorkerRequestsPerSecond("127.0.0.1", 3000, reportBytes);
    std::printf("  %-44s %10.0f /s  (report %zu bytes)\n", "shipped dialog, headless, 3000 requests", worker,
                reportBytes);
    return 0;
}
