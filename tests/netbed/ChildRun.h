// Runs of the shipped dialog in a forked child inside a testbed namespace, as root or as nobody,
// and what the tests compare of their reports.
#pragma once
#include "Testbed.h"
#include "res/Resource.h"
#include "tests/support/ShippedRun.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace netbed {
namespace child {

inline constexpr uid_t NOBODY = 65534;
inline constexpr gid_t NOGROUP = 65534;
inline constexpr const char* OPEN_RANGE = "0 2147483647";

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
inline std::string InChild(const std::string& ns, bool asNobody, const std::function<std::string()>& body)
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

// One run of the dialog on the system's EngineIo: on the first line
// whether this process may open a raw socket, then the report and the Fast IP box.
inline std::string RunWorker(const RunSettings& settings)
{
    ShippedRun dialog;
    dialog.SetText(IDC_HOST, settings.host);
    dialog.SetText(IDC_COUNT, std::to_string(settings.count));
    dialog.SetText(IDC_TTL, std::to_string(settings.ttl));
    dialog.SetText(IDC_BYTES, std::to_string(settings.bytes));
    dialog.SetText(IDC_TIMEOUT, std::to_string(settings.timeout));
    dialog.SetText(IDC_INTERVAL, std::to_string(settings.interval));
    dialog.SetChecked(IDC_DF, settings.dontFragment);
    if (!dialog.Run())
        return "child: the run did not end";
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const std::string head = raw < 0 && errno == EPERM ? "raw-refused" : "raw-allowed";
    if (raw >= 0)
        close(raw);
    return head + "\n" + dialog.Output() + "\nFast IP: " + dialog.TextUtf8(IDC_FAST_IP);
}

// The report with every measured time replaced, so two runs can be compared.
inline std::string WithoutTimes(const std::string& report)
{
    static const std::regex TIME(R"(time(<1|=\d+)ms|time=\d+ms|= \d+ms)");
    return std::regex_replace(report, TIME, "{time}");
}

inline std::string Body(const std::string& child)
{
    const size_t newline = child.find('\n');
    return newline == std::string::npos ? child : child.substr(newline + 1);
}

inline void ExpectHas(const std::string& report, const std::string& line, int times)
{
    size_t count = 0;
    for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, size_t(times)) << "\"" << line << "\" in:\n" << report;
}

// The same run as root through the raw socket (range closed) and as nobody through
// the datagram socket (range open; nobody may open nothing else, so any answer came
// that way); both reports, checked to be the same.
// Several addresses may tie or swap the fastest by a millisecond: then the Fast IP box
// is left out of the comparison.
inline std::string RunBoth(Testbed& bed, const RunSettings& settings, bool sameFastIp = true)
{
    EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", "1 0")) << bed.Error();
    const std::string raw = InChild(bed.Client(), false, [&] { return RunWorker(settings); });
    EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", OPEN_RANGE)) << bed.Error();
    // The first run taught the client the path MTU; the second must learn it afresh.
    EXPECT_TRUE(bed.Ip(bed.Client(), {"route", "flush", "cache"})) << bed.Error();
    EXPECT_TRUE(bed.Ip(bed.Client(), {"-6", "route", "flush", "cache"})) << bed.Error();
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

}  // namespace child
}  // namespace netbed
