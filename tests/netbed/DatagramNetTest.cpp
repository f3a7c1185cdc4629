// Whole runs as user nobody through the ICMP datagram socket, with the group range opened
// in the client namespace only, against the same runs as root through the raw socket: the
// reports must be the same line for line (times aside). A forked child enters the client
// namespace (and gives up root) before it runs the worker; the parent checks what it sends back.
#include "NetbedFixture.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/ThreadPing.h"
#include "tests/support/FakeDialog.h"
#include "tests/support/ReportLines.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr const char* OPEN_RANGE = "0 2147483647";

struct RunSettings {
    std::string host;
    int count = 2;
    int ttl = 64;
    int bytes = 32;
    int timeout = 2000;
    bool dontFragment = false;
    int interval = 0;
};

// Runs `body` in a child inside namespace `ns`, as nobody when asked; returns what it
// wrote, or a text starting with "child:" when the child could not do its part.
std::string InChild(const std::string& ns, bool asNobody, const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "child: pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string result;
        const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) {
            result = "child: setns";
        } else if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 ||
                                setresuid(NOBODY, NOBODY, NOBODY) != 0)) {
            result = "child: cannot become nobody";
        } else {
            result = body();
        }
        for (size_t done = 0; done < result.size();) {
            const ssize_t n = write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child: died";
    return result;
}

// One run of the worker with the dialog double on the system's EngineIo: on the first line
// whether this process may open a raw socket, then the report and the Fast IP box.
std::string RunWorker(const RunSettings& settings)
{
    ResetStopSignal();
    FakeDialog dialog;
    dialog.SetText(IDC_HOST, settings.host);
    dialog.SetText(IDC_COUNT, std::to_string(settings.count));
    dialog.SetText(IDC_TTL, std::to_string(settings.ttl));
    dialog.SetText(IDC_BYTES, std::to_string(settings.bytes));
    dialog.SetText(IDC_TIMEOUT, std::to_string(settings.timeout));
    dialog.SetText(IDC_INTERVAL, std::to_string(settings.interval));
    dialog.SetChecked(IDC_DF, settings.dontFragment);
    dialog.running.store(1);
    PingThreadContext context{nullptr, &dialog, nullptr};
    std::thread worker([&] { PingThreadProc(&context); });
    worker.join();
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const std::string head = raw < 0 && errno == EPERM ? "raw-refused" : "raw-allowed";
    if (raw >= 0)
        close(raw);
    return head + "\n" + dialog.Output() + "\nFast IP: " + dialog.TextUtf8(IDC_FAST_IP);
}

// The report with every measured time replaced, so two runs can be compared.
std::string WithoutTimes(const std::string& report)
{
    static const std::regex TIME(R"(time(<1|=\d+)ms|time=\d+ms|= \d+ms)");
    return std::regex_replace(report, TIME, "{time}");
}

std::string Body(const std::string& child)
{
    const size_t newline = child.find('\n');
    return newline == std::string::npos ? child : child.substr(newline + 1);
}

class DatagramNetTest : public NetbedTest {
protected:
    // The same run as root through the raw socket (range closed) and as nobody through
    // the datagram socket (range open; nobody may open nothing else, so any answer came
    // that way); both reports, checked to be the same.
    // Several addresses may tie or swap the fastest by a millisecond: then the Fast IP box
    // is left out of the comparison.
    std::string RunBoth(const RunSettings& settings, bool sameFastIp = true)
    {
        netbed::Testbed& bed = *testbed;
        EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", "1 0"));
        const std::string raw = InChild(bed.Client(), false, [&] { return RunWorker(settings); });
        EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", OPEN_RANGE));
        // The first run taught the client the path MTU; the second must learn it afresh.
        EXPECT_TRUE(bed.Ip(bed.Client(), {"route", "flush", "cache"}));
        const std::string datagram = InChild(bed.Client(), true, [&] { return RunWorker(settings); });
        EXPECT_EQ(raw.substr(0, raw.find('\n')), "raw-allowed");
        EXPECT_EQ(datagram.substr(0, datagram.find('\n')), "raw-refused");
        const auto comparable = [&](const std::string& child) {
            const std::string body = WithoutTimes(Body(child));
            return sameFastIp ? body : body.substr(0, body.rfind("\nFast IP: "));
        };
        EXPECT_EQ(comparable(datagram), comparable(raw)) << "raw socket's report:\n" << raw;
        return Body(datagram);
    }
};

void ExpectHas(const std::string& report, const std::string& line, int times)
{
    size_t count = 0;
    for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, size_t(times)) << "\"" << line << "\" in:\n" << report;
}

TEST_F(DatagramNetTest, EveryKindOfAnswerReadsAsThroughTheRawSocket)
{
    const std::string target = netbed::TargetAddress(1);
    const std::string router = netbed::ROUTER_ADDRESS;
    const std::string tooBig = "Packet needs to be fragmented but DF set\r\n";
    const struct {
        const char* name;
        netbed::TestbedOptions bed;
        netbed::TargetOptions target;
        std::vector<std::string> peer;
        const char* routerRoute;
        RunSettings settings;
        std::vector<std::pair<std::string, int>> lines;  // lines that must be there, and how often
    } cases[] = {
        {"replies", {}, {}, {}, nullptr, {target},
         {{"Reply from " + target + ": bytes=32 time", 2}, {"Received = 2, Lost = 0", 1}}},
        {"TTL expires at the router", {}, {}, {}, nullptr, {target, 2, 1},
         {{"Reply from " + router + ": TTL expired![time=", 2}}},
        {"unreachable route", {}, {}, {}, "198.19.200.0/24", {"198.19.200.9"},
         {{"Reply from " + router + ": Destination Unreachable![time=", 2}}},
        {"silent target", {}, {1500, false, 0}, {}, nullptr, {target, 2, 64, 32, 300},
         {{"Request timed out\r\n", 2}, {"Lost = 2 <100% Lost>", 1}}},
        {"own link too small", {576}, {}, {}, nullptr, {target, 2, 64, 1000, 2000, true}, {{tooBig, 2}}},
        {"router link too small", {}, {800, true, 0}, {}, nullptr, {target, 2, 64, 1000, 2000, true},
         {{"Reply from " + router + ": Destination Unreachable![time=", 1}, {tooBig, 1}}},
        {"router link too small, DF off", {}, {800, true, 0}, {}, nullptr, {target, 2, 64, 1000},
         {{"Reply from " + target + ": bytes=1000 time", 2}}},
        // The datagram socket never shows the IPv4 header: the reply TTL comes from the
        // control message, options or not.
        {"peer's TTL, with IP options", {}, {1500, false, 0}, {"--ttl", "77", "--options"}, nullptr, {target},
         {{"TTL=76\r\n", 2}}},
        // The error reaches the socket between two requests, after its own timed out: it is
        // dropped, and the next send still goes out.
        {"an error after its request timed out", {}, {1500, false, 0}, {"--answer", "unreachable", "--default-delay", "300"},
         nullptr, {target, 3, 64, 32, 100, false, 500}, {{"Request timed out\r\n", 3}, {"Lost = 3 <100% Lost>", 1}}},
        {"loopback: the reply, never our own request", {}, {}, {}, nullptr, {"127.0.0.1", 3},
         {{"Reply from 127.0.0.1: bytes=32 time", 3}, {"TTL=64", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        netbed::Testbed& bed = Build(c.bed);
        ASSERT_TRUE(bed.AddTarget(1, c.target)) << bed.Error();
        if (c.routerRoute) {
            ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "unreachable", c.routerRoute}));
        }
        std::unique_ptr<netbed::NetnsProcess> peer;
        if (!c.peer.empty())
            peer = StartPeer(1, c.peer);
        const std::string report = RunBoth(c.settings);
        for (const auto& [line, times] : c.lines)
            ExpectHas(report, line, times);
    }
}

TEST_F(DatagramNetTest, ThreeAddressesOfOneName)
{
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, true, 2}));
    std::string hosts;
    for (int host = 2; host <= 4; ++host)
        hosts += netbed::TargetAddress(1, host) + " multi.nelvar.test\n";
    ASSERT_TRUE(bed.UseHosts(hosts));
    const std::string report = RunBoth({"multi.nelvar.test", 3}, false);
    for (int host = 2; host <= 4; ++host) {
        const std::string address = netbed::TargetAddress(1, host);
        ExpectHas(report, "The IP is: " + address + "\r\n", 1);
        ExpectHas(report, "Reply from " + address + ": bytes=32 time", 3);
    }
    ExpectHas(report, "Sent = 3, Received = 3, Lost = 0 <0% Lost>", 3);
}

}  // namespace
