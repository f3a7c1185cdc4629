// Figures of whole ping runs through the shipped dialog (CNelvarDlg headless, its run
// control and listeners, the system's sockets), each beside iputils' ping doing the same in the same
// testbed and the same process run:
//  - CPU time per second of waiting: 3 requests to a silent target, timeout 2000 ms,
//    interval 500 ms, against `ping -c 3 -W 2 -i 0.5`;
//  - round-trip fidelity: 20 requests to nelvar-icmppeer answering after 30 ms, the
//    worker's average against ping's;
//  - requests a second at interval 0 towards the client namespace's loopback, against
//    `ping -i 0 -q`.
// Needs root (namespaces, raw sockets). Prints one "ROW" line per figure, tab separated:
//   ROW  figure  Nelvar  reference  reference's figure  comparison
// Usage: nelvar-bench-run PATH-OF-nelvar-icmppeer
#include "Testbed.h"
#include "res/Resource.h"
#include "tests/support/ShippedRun.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SILENT_SUBNET = 1;  // the target's kernel answers nothing, nobody else does
constexpr int PEER_SUBNET = 2;    // nelvar-icmppeer answers after PEER_DELAY_MS
constexpr int PEER_DELAY_MS = 30;
constexpr int FIDELITY_REQUESTS = 20;
constexpr int FIDELITY_INTERVAL_MS = 200;
constexpr int RATE_REQUESTS = 2000;
constexpr int PING_RATE_REQUESTS = 2000;
constexpr double STATISTICS_PAUSE_S = 0.5;  // the worker's pause before each address's statistics

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The process's CPU time less this thread's: what the run's worker spent.
double OtherThreadsCpuSeconds()
{
    return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char text[64];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void Row(const std::string& figure, const std::string& nelvar, const std::string& reference,
         const std::string& referenceFigure, const std::string& comparison)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), nelvar.c_str(), reference.c_str(), referenceFigure.c_str(),
                comparison.c_str());
    std::fflush(stdout);
}

struct RunResult {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // of the worker (every thread but the interface thread)
    std::string report;
};

// One run of the dialog with these settings in its boxes; this thread is its interface
// thread.
RunResult RunWorker(const std::string& host, int count, int timeout, int interval)
{
    ShippedRun dialog;
    dialog.SetText(IDC_HOST, host);
    dialog.SetText(IDC_COUNT, std::to_string(count));
    dialog.SetText(IDC_TIMEOUT, std::to_string(timeout));
    dialog.SetText(IDC_INTERVAL, std::to_string(interval));
    RunResult result;
    const Clock::time_point start = Clock::now();
    const double cpuBefore = OtherThreadsCpuSeconds();
    if (!dialog.Run(600000))
        std::fprintf(stderr, "nelvar-bench-run: a run did not end\n");
    result.cpuSeconds = OtherThreadsCpuSeconds() - cpuBefore;
    result.wallSeconds = Seconds(Clock::now() - start);
    result.report = dialog.Output();
    return result;
}

struct PingResult {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::string output;
};

// iputils' ping inside namespace `ns`: its output, and its own CPU time from wait4.
PingResult RunPing(const std::string& ns, const std::vector<std::string>& args)
{
    PingResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char*> argv;
    std::vector<std::string> all{"ping"};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0)
            _exit(126);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        execvp("ping", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (nsFd >= 0)
        close(nsFd);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, size_t(n));
    close(pipeFds[0]);
    rusage usage{};
    int status = 0;
    if (pid > 0)
        wait4(pid, &status, 0, &usage);
    result.wallSeconds = Seconds(Clock::now() - start);
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

// The mean of the worker's "time=Nms" / "time<1ms" (counted as 0) reply lines; -1 if none.
double WorkerMeanRtt(const std::string& report, int& replies)
{
    static const std::regex reply("Reply from [^:]*: bytes=\\d+ time(=(\\d+)|<1)ms");
    double sum = 0;
    replies = 0;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), reply); it != std::sregex_iterator(); ++it) {
        sum += (*it)[2].matched ? std::atof((*it)[2].str().c_str()) : 0.0;
        ++replies;
    }
    return replies ? sum / replies : -1;
}

// ping's "rtt min/avg/max/mdev = a/b/c/d ms" average; -1 if missing.
double PingAverage(const std::string& output)
{
    static const std::regex rtt("= [0-9.]+/([0-9.]+)/");
    std::smatch m;
    return std::regex_search(output, m, rtt) ? std::atof(m[1].str().c_str()) : -1;
}

// ping's "N received" count.
int PingReceived(const std::string& output)
{
    static const std::regex received("(\\d+) received");
    std::smatch m;
    return std::regex_search(output, m, received) ? std::atoi(m[1].str().c_str()) : 0;
}

// ping's own "time Nms" of the summary line (from first to last request); -1 if missing.
double PingSummarySeconds(const std::string& output)
{
    static const std::regex time("loss, time (\\d+)ms");
    std::smatch m;
    return std::regex_search(output, m, time) ? std::atof(m[1].str().c_str()) / 1e3 : -1;
}

void CpuPerSecondOfWaiting(const netbed::Testbed& bed)
{
    const std::string host = netbed::TargetAddress(SILENT_SUBNET);
    const RunResult nelvar = RunWorker(host, 3, 2000, 500);
    const PingResult ping = RunPing(bed.Client(), {"-q", "-c", "3", "-W", "2", "-i", "0.5", host});
    const double nelvarMs = nelvar.cpuSeconds * 1e3 / nelvar.wallSeconds;
    const double pingMs = ping.cpuSeconds * 1e3 / ping.wallSeconds;
    Row("CPU per second of waiting (3 requests, silent host)",
        Format("%.3f ms/s", nelvarMs) + Format(" (%.1f s run)", nelvar.wallSeconds), "ping -c 3 -W 2 -i 0.5",
        Format("%.3f ms/s", pingMs) + Format(" (%.1f s run)", ping.wallSeconds),
        pingMs > 0 ? Format("%.2fx ping", nelvarMs / pingMs) : "ping used no measurable CPU");
}

void RoundTripFidelity(const netbed::Testbed& bed, const std::string& peerPath)
{
    netbed::NetnsProcess peer(bed.Target(PEER_SUBNET),
                              {peerPath, "--time-limit", "120", "--default-delay", std::to_string(PEER_DELAY_MS)});
    if (!peer.WaitReady(5000)) {
        Row("Round trip, peer answering after 30 ms", "nelvar-icmppeer did not start", "", "", "");
        return;
    }
    const std::string host = netbed::TargetAddress(PEER_SUBNET);
    const RunResult nelvar = RunWorker(host, FIDELITY_REQUESTS, 2000, FIDELITY_INTERVAL_MS);
    const PingResult ping = RunPing(bed.Client(), {"-q", "-c", std::to_string(FIDELITY_REQUESTS), "-i",
                                                   Format("%.1f", FIDELITY_INTERVAL_MS / 1e3), host});
    int replies = 0;
    const double nelvarMean = WorkerMeanRtt(nelvar.report, replies);
    const double pingMean = PingAverage(ping.output);
    const std::string figure = "Round trip average, peer answering after 30 ms (20 requests)";
    if (replies == 0 || pingMean < 0) {
        Row(figure, replies ? Format("%.2f ms", nelvarMean) : "no reply", "ping -c 20 -i 0.2",
            pingMean < 0 ? "no reply" : Format("%.3f ms", pingMean), "");
        return;
    }
    Row(figure, Format("%.2f ms", nelvarMean) + " (" + std::to_string(replies) + " replies)", "ping -c 20 -i 0.2",
        Format("%.3f ms", pingMean) + " (" + std::to_string(PingReceived(ping.output)) + " replies)",
        Format("%+.2f ms", nelvarMean - pingMean));
}

void RequestsPerSecond(const netbed::Testbed& bed)
{
    const RunResult nelvar = RunWorker("127.0.0.1", RATE_REQUESTS, 1000, 0);
    int replies = 0;
    WorkerMeanRtt(nelvar.report, replies);
    const double nelvarRate = replies / (nelvar.wallSeconds - STATISTICS_PAUSE_S);
    // ping -i 0 sends without waiting for each reply; the rate is over its own summary time.
    const PingResult ping =
        RunPing(bed.Client(), {"-q", "-i", "0", "-c", std::to_string(PING_RATE_REQUESTS), "127.0.0.1"});
    double pingSeconds = PingSummarySeconds(ping.output);
    if (pingSeconds <= 0)
        pingSeconds = ping.wallSeconds;
    const double pingRate = PingReceived(ping.output) / pingSeconds;
    Row("Requests per second, interval 0, loopback",
        Format("%.0f /s", nelvarRate) + " (" + std::to_string(replies) + " replies)",
        "ping -i 0 -c 2000 -q (does not wait for replies)", Format("%.0f /s", pingRate),
        pingRate > 0 ? Format("%.2fx ping", nelvarRate / pingRate) : "");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: nelvar-bench-run PATH-OF-nelvar-icmppeer\n");
        return 2;
    }
    const std::string why = netbed::WhyNoTestbed();
    if (!why.empty()) {
        std::fprintf(stderr, "nelvar-bench-run: %s\n", why.c_str());
        return 1;
    }
    netbed::Testbed bed(netbed::Testbed::TestName("benchrun"));
    bed.AddTarget(SILENT_SUBNET, {1500, false, 0});
    bed.AddTarget(PEER_SUBNET, {1500, false, 0});  // only the peer answers
    if (!bed.Error().empty()) {
        std::fprintf(stderr, "nelvar-bench-run: %s\n", bed.Error().c_str());
        return 1;
    }
    netbed::NetnsScope inside(bed.Client());
    if (!inside.Entered()) {
        std::fprintf(stderr, "nelvar-bench-run: cannot enter %s\n", bed.Client().c_str());
        return 1;
    }
    CpuPerSecondOfWaiting(bed);
    RoundTripFidelity(bed, argv[1]);
    RequestsPerSecond(bed);
    return 0;
}
