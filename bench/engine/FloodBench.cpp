// A run at interval 0 while the network floods the client with foreign ICMP: forged echo
// replies of other identifiers and errors quoting requests of other identifiers, from other
// hosts of the target's subnet (nelvar-icmppeer --flood --flood-mixed, from the first
// request on). The run is the dialog's own (ShippedRun) in a child inside the client
// namespace, after the programs' start-up step: on the raw sockets held from start-up with
// the group range closed, and on datagram sockets with it open. Prints, for each, the
// replies lost, the median and 99th percentile round trip, and the CPU the child took;
// the same without the flood first. Needs root.
// Usage: nelvar-bench-flood ICMPPEER [requests] [flood-rate]
#include "ChildRun.h"
#include "Testbed.h"
#include "engine/Startup.h"
#include "run/RunSamples.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <sys/resource.h>

namespace {

constexpr int FLOODERS = 3;

struct Figures {
    int requests = 0;
    int replies = 0;
    double medianUs = 0;
    double p99Us = 0;
    double cpuMs = 0;
    double seconds = 0;
};

double CpuMs(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// In the child: the start-up step, then one run of `requests` at interval 0.
std::string Measure(const std::string& host, int requests)
{
    if (const int error = TakeStartupSockets())
        return "start-up failed: " + std::to_string(error);
    ShippedRun dialog;
    dialog.SetText(IDC_HOST, host);
    dialog.SetText(IDC_COUNT, std::to_string(requests));
    dialog.SetText(IDC_INTERVAL, "0");
    dialog.SetText(IDC_TIMEOUT, "1000");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (!dialog.Run(600000))
        return "the run did not end";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    std::vector<int64_t> rtts;
    int sent = 0;
    for (const RoundTripSample& s : dialog.GraphRecord().Samples()) {
        ++sent;
        if (s.outcome == OUTCOME_REPLY)
            rtts.push_back(s.rttUs);
    }
    std::sort(rtts.begin(), rtts.end());
    std::ostringstream out;
    out << "ok " << sent << " " << rtts.size() << " " << (rtts.empty() ? 0 : rtts[rtts.size() / 2]) << " "
        << (rtts.empty() ? 0 : rtts[rtts.size() * 99 / 100]) << " " << (CpuMs(after) - CpuMs(before)) << " " << seconds;
    return out.str();
}

bool Parse(const std::string& text, Figures& f)
{
    std::istringstream in(text);
    std::string ok;
    return in >> ok >> f.requests >> f.replies >> f.medianUs >> f.p99Us >> f.cpuMs >> f.seconds && ok == "ok";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: nelvar-bench-flood ICMPPEER [requests] [flood-rate]\n");
        return 2;
    }
    const std::string peerPath = argv[1];
    const int requests = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
    const int rate = argc > 3 ? std::max(1000, std::atoi(argv[3])) : 300000;
    const std::string why = netbed::WhyNoTestbed();
    if (!why.empty()) {
        std::fprintf(stderr, "nelvar-bench-flood: %s\n", why.c_str());
        return 1;
    }
    netbed::Testbed bed(netbed::Testbed::TestName("flood"));
    if (!bed.Error().empty() || !bed.AddTarget(1)) {
        std::fprintf(stderr, "nelvar-bench-flood: %s\n", bed.Error().c_str());
        return 1;
    }
    // The client's socket buffers as a default system has them; the router forwards it all.
    const std::string target = netbed::TargetAddress(1);
    std::printf("%d requests at interval 0 to %s, flood of %d foreign replies and errors a second\n", requests,
                target.c_str(), rate);
    std::printf("  %-26s %-9s %9s %9s %12s %12s %10s\n", "socket", "flood", "requests", "lost", "median rtt", "p99 rtt",
                "CPU");
    bool failed = false;
    std::map<std::pair<bool, bool>, Figures> measured;  // (datagram, flood)
    for (const auto& path :
         {std::make_pair("raw sockets held", "1 0"), std::make_pair("datagram socket", "0 2147483647")}) {
        for (const bool flood : {false, true}) {
            bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", path.second);
            // Three flooders, a third of the rate each: one process alone falls behind at 300k a
            // second. Each says on stderr how many it sent.
            std::vector<std::unique_ptr<netbed::NetnsProcess>> peers;
            if (flood) {
                const std::string each = std::to_string(rate / FLOODERS) + "," + std::to_string(rate / FLOODERS * 600);
                for (int i = 0; i < FLOODERS; ++i) {
                    peers.push_back(std::make_unique<netbed::NetnsProcess>(
                        bed.Target(1), std::vector<std::string>{peerPath, "--time-limit", "600", "--answer", "none",
                                                                "--flood", each, "--flood-mixed"}));
                    if (!peers.back()->WaitReady(5000)) {
                        std::fprintf(stderr, "nelvar-bench-flood: the flooding peer did not start\n");
                        return 1;
                    }
                }
            }
            const std::string child =
                netbed::child::InChild(bed.Client(), false, [&] { return Measure(target, requests); });
            for (auto& peer : peers)
                peer->Stop();
            Figures f;
            if (!Parse(child, f)) {
                std::printf("  %-26s %-9s failed: %s\n", path.first, flood ? "yes" : "no", child.c_str());
                failed = true;
                continue;
            }
            std::printf("  %-26s %-9s %9d %9d %9.0f us %9.0f us %7.0f ms in %.1f s\n", path.first, flood ? "yes" : "no",
                        f.requests, f.requests - f.replies, f.medianUs, f.p99Us, f.cpuMs, f.seconds);
            std::fflush(stdout);
            measured[{path.first == std::string("datagram socket"), flood}] = f;
        }
    }
    // scripts/bench's rows: the held raw sockets beside the datagram socket (which the kernel
    // sorts by identifier), with the flood and without.
    const auto cell = [](const Figures& f) {
        char text[128];
        std::snprintf(text, sizeof text, "%d of %d lost, median %.0f us, %.0f ms CPU", f.requests - f.replies,
                      f.requests, f.medianUs, f.cpuMs);
        return std::string(text);
    };
    for (const bool flood : {false, true}) {
        const auto raw = measured.find({false, flood});
        const auto datagram = measured.find({true, flood});
        if (raw == measured.end() || datagram == measured.end())
            continue;
        std::printf("ROW\tInterval 0, %s: held raw sockets\t%s\tdatagram socket\t%s\t-\n",
                    flood ? "flood of foreign ICMP" : "no flood", cell(raw->second).c_str(),
                    cell(datagram->second).c_str());
    }
    return failed ? 1 : 0;
}
