// The probe helper against the raw sockets held in the process itself, on the same real
// network: each mode in a child process in a testbed's client namespace (datagram range
// closed), the engine's own probe and clock as every run uses them.
//   in-process  the sockets opened and held as start-up did before the helper existed
//               (OpenPrivilegedSockets, DropAllCapabilities, UseStartupRawSockets)
//   helper      the programs' start-up step: nelvar-probe started, the process holds none
// Figures: start-up step (median of 15 fresh processes); requests a second at interval 0
// towards loopback (2000 requests, one after the other); the mean round trip over 50
// requests to nelvar-icmppeer answering after 30 ms, in microseconds, both modes at the
// same time; CPU per second of
// waiting (3 requests 500 ms apart to a silent host, timeout 2 s; the helper's CPU
// included) beside `ping -c 3 -W 2 -i 0.5`. Needs root.
// Usage: nelvar-bench-probe PATH-OF-nelvar-icmppeer
#include "Testbed.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "engine/posix/PosixEngineIo.h"
#include "engine/posix/Privilege.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SILENT_SUBNET = 1;
constexpr int PEER_SUBNET = 2;

enum Mode { IN_PROCESS, HELPER };

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int StartUp(Mode mode)
{
    if (mode == HELPER)
        return TakeStartupSockets(NELVAR_PROBE_BUILD_PATH);
    StartupSockets sockets;
    OpenPrivilegedSockets(sockets);
    if (const int error = DropAllCapabilities())
        return error;
    UseStartupRawSockets(sockets.ipv4, sockets.ipv4DontFragment, sockets.ipv6);
    return 0;
}

// CPU seconds of this process and of its children still running (the helper).
double TreeCpuSeconds()
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    double seconds = double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
                     double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    const long tick = sysconf(_SC_CLK_TCK);
    for (pid_t child; children >> child;) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        seconds += double(utime + stime) / double(tick);
    }
    return seconds;
}

NetAddress Address(const std::string& text)
{
    return ResolveHost(SystemEngineIo(), text).addresses.at(0);
}

// A child inside `ns` running `body` after the start-up of `mode`; Collect reads its figure.
struct Child {
    pid_t pid = -1;
    int figure = -1;  // read end of its pipe
};

Child StartChild(const std::string& ns, Mode mode, const std::function<double()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double figure = -1;
        const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0 && StartUp(mode) == 0)
            figure = body();
        const ssize_t written = write(fds[1], &figure, sizeof figure);
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

double Collect(const Child& child)
{
    double figure = -1;
    if (child.figure < 0 || read(child.figure, &figure, sizeof figure) != ssize_t(sizeof figure))
        figure = -1;
    close(child.figure);
    waitpid(child.pid, nullptr, 0);
    return figure;
}

double InChild(const std::string& ns, Mode mode, const std::function<double()>& body)
{
    return Collect(StartChild(ns, mode, body));
}

double StartUpMs(const std::string& ns, Mode mode)
{
    std::vector<double> samples;
    for (int i = 0; i < 15; ++i) {
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
            double ms = -1;
            if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
                const Clock::time_point start = Clock::now();
                if (StartUp(mode) == 0)
                    ms = Seconds(Clock::now() - start) * 1e3;
            }
            const ssize_t written = write(fds[1], &ms, sizeof ms);
            (void)written;
            _exit(0);
        }
        close(fds[1]);
        double ms = -1;
        if (read(fds[0], &ms, sizeof ms) == ssize_t(sizeof ms) && ms >= 0)
            samples.push_back(ms);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
    }
    if (samples.empty())
        return -1;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double RequestsPerSecond()
{
    StopSignal stop;
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
    SetProbeTarget(*probe, Address("127.0.0.1"), "127.0.0.1", 64, 32, 1000, false);
    int replies = 0;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 2000; ++i)
        replies += SendEchoAndWait(*probe) == RESULT_REPLY ? 1 : 0;
    return replies / Seconds(Clock::now() - start);
}

double MeanRoundTripUs()
{
    StopSignal stop;
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
    const std::string host = netbed::TargetAddress(PEER_SUBNET);
    SetProbeTarget(*probe, Address(host), host, 64, 32, 2000, false);
    double sum = 0;
    int replies = 0;
    for (int i = 0; i < 50; ++i) {
        if (SendEchoAndWait(*probe) == RESULT_REPLY) {
            sum += double(probe->roundTripMicros);
            ++replies;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return replies != 0 ? sum / replies : -1;
}

double CpuMsPerSecondOfWaiting()
{
    StopSignal stop;
    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
    const std::string host = netbed::TargetAddress(SILENT_SUBNET);
    SetProbeTarget(*probe, Address(host), host, 64, 32, 2000, false);
    const double before = TreeCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        SendEchoAndWait(*probe);
        if (i < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return (TreeCpuSeconds() - before) * 1e3 / Seconds(Clock::now() - start);
}

double PingCpuMsPerSecond(const std::string& ns)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
            _exit(126);
        const std::string host = netbed::TargetAddress(SILENT_SUBNET);
        execlp("ping", "ping", "-q", "-c", "3", "-W", "2", "-i", "0.5", host.c_str(), nullptr);
        _exit(127);
    }
    rusage usage{};
    int status = 0;
    wait4(pid, &status, 0, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return cpu * 1e3 / Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: nelvar-bench-probe PATH-OF-nelvar-icmppeer\n");
        return 2;
    }
    const std::string why = netbed::WhyNoTestbed();
    if (!why.empty()) {
        std::fprintf(stderr, "nelvar-bench-probe: %s\n", why.c_str());
        return 1;
    }
    netbed::Testbed bed(netbed::Testbed::TestName("benchprobe"));
    bed.AddTarget(SILENT_SUBNET, {1500, false, 0});
    bed.AddTarget(PEER_SUBNET, {1500, false, 0});
    bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", "1 0");
    if (!bed.Error().empty()) {
        std::fprintf(stderr, "nelvar-bench-probe: %s\n", bed.Error().c_str());
        return 1;
    }
    netbed::NetnsProcess peer(bed.Target(PEER_SUBNET), {argv[1], "--time-limit", "300", "--default-delay", "30"});
    if (!peer.WaitReady(5000)) {
        std::fprintf(stderr, "nelvar-bench-probe: nelvar-icmppeer did not start\n");
        return 1;
    }
    const std::string ns = bed.Client();
    std::printf("%-58s %14s %14s\n", "Figure", "in-process", "helper");
    // Figures with `decimals` places.
    const auto row = [](const char* what, int decimals, double inProcess, double helper) {
        std::printf("%-58s %14.*f %14.*f\n", what, decimals, inProcess, decimals, helper);
        std::fflush(stdout);
    };
    row("Start-up step, median of 15 (ms)", 3, StartUpMs(ns, IN_PROCESS), StartUpMs(ns, HELPER));
    row("Requests a second, interval 0, loopback (2000)", 0, InChild(ns, IN_PROCESS, RequestsPerSecond),
        InChild(ns, HELPER, RequestsPerSecond));
    // Both at once, so that the peer and the machine are the same for both.
    const Child inProcess = StartChild(ns, IN_PROCESS, MeanRoundTripUs);
    const Child helper = StartChild(ns, HELPER, MeanRoundTripUs);
    const double inProcessUs = Collect(inProcess);
    row("Mean round trip, peer answering after 30 ms (50 at once, us)", 1, inProcessUs, Collect(helper));
    row("CPU per second of waiting, helper included (ms/s)", 3, InChild(ns, IN_PROCESS, CpuMsPerSecondOfWaiting),
        InChild(ns, HELPER, CpuMsPerSecondOfWaiting));
    const double ping = PingCpuMsPerSecond(ns);
    std::printf("%-58s %14.3f\n", "  ping -c 3 -W 2 -i 0.5 (ms/s)", ping);
    return 0;
}
