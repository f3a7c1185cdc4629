// The engine as the programs run it, in a child inside the testbed's client namespace with
// the datagram group range closed: the start-up step of main (raw sockets of both families
// held, every capability dropped), then many probes at once on those shared sockets, each
// with its own stop signal; TTL 1, 0, 1 in a row; group and broadcast targets; names from
// the client's hosts file through the system's resolver.
#include "NetbedFixture.h"
#include "Testbed.h"
#include "engine/EchoProbe.h"
#include "engine/IcmpWire.h"
#include "engine/StopSignal.h"
#include "engine/posix/Privilege.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int PROBES = 100;

// Runs `body` in a forked child inside namespace `ns` as root; returns what it returned,
// or a text starting with "child:" when the child could not do its part.
std::string InChild(const std::string& ns, const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "child: pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string result;
        const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        result = nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0 ? "child: setns" : body();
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "child: died";
}

// The start-up step of main; "" when it went as in the programs, else why not.
std::string StartUp()
{
    if (const int error = TakeStartupSockets(NELVAR_PROBE_BUILD_PATH))
        return "start-up failed: " + std::to_string(error) + "\n";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0 && line.find("0000000000000000") == std::string::npos)
            return "capabilities kept: " + line + "\n";
    }
    return "";
}

NetAddress Address(const std::string& text)
{
    const ResolveResult resolved = ResolveHost(SystemEngineIo(), text);
    return resolved.addresses.empty() ? NetAddress{} : resolved.addresses[0];
}

// One run per target, all at once on their own threads and stop signals: `count` requests
// with a short pause between. Returns a line for every run whose counts are not exactly
// `count` replies from its own target, so "" means every run got its own answers.
std::string ConcurrentRuns(const std::vector<std::string>& targets, int count)
{
    std::vector<std::string> faults(targets.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < targets.size(); ++i) {
        threads.emplace_back([&, i] {
            StopSignal stop;
            const NetAddress target = Address(targets[i]);
            EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop, target.family);
            SetProbeTarget(*probe, target, target.text, 64, 32, 3000, false);
            int fromOthers = 0;
            for (int k = 0; k < count; ++k) {
                if (SendEchoAndWait(*probe) == RESULT_REPLY && !SameAddress(probe->replySource, target))
                    ++fromOthers;
                WaitOrStop(uint32_t(i % 7), SystemEngineIo(), stop);
            }
            const PingStatistics& s = probe->statistics;
            if (s.sent != count || s.received != count || s.lost != 0 || fromOthers != 0) {
                std::ostringstream line;
                line << targets[i] << ": sent " << s.sent << " received " << s.received << " lost " << s.lost
                     << " from others " << fromOthers << " status " << probe->status << "\n";
                faults[i] = line.str();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::string all;
    for (const std::string& fault : faults)
        all += fault;
    return all;
}

class ManyRunsNetTest : public NetbedTest {
protected:
    // A testbed whose client has the range closed and whose router answers every address
    // of 198.18.8.0/22 itself.
    netbed::Testbed& BuildWithRange(netbed::TestbedOptions options = {})
    {
        netbed::Testbed& bed = Build(options);
        EXPECT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ping_group_range", "1 0"));
        EXPECT_TRUE(bed.Ip(bed.Router(), {"route", "add", "local", "198.18.8.0/22", "dev", "lo"}));
        return bed;
    }
};

TEST_F(ManyRunsNetTest, HundredRunsAtOnceEachGetOnlyItsOwnReplies)
{
    netbed::Testbed& bed = BuildWithRange({1500, true});
    NETBED_ASSERT_UP(bed);
    std::vector<std::string> range, loopback, mixed;
    for (int i = 0; i < PROBES; ++i) {
        range.push_back("198.18." + std::to_string(8 + i / 250) + "." + std::to_string(1 + i % 250));
        loopback.push_back("127.0.0.1");
        mixed.push_back(i % 2 == 0 ? "::1" : netbed::ROUTER_ADDRESS6);
    }
    const std::string faults = InChild(bed.Client(), [&] {
        const std::string startUp = StartUp();
        if (!startUp.empty())
            return startUp;
        // One target for all: only the identifier tells the runs apart.
        return "range:\n" + ConcurrentRuns(range, 5) + "loopback:\n" + ConcurrentRuns(loopback, 5) + "IPv6:\n" +
               ConcurrentRuns(mixed, 5);
    });
    EXPECT_EQ(faults, "range:\nloopback:\nIPv6:\n");
}

TEST_F(ManyRunsNetTest, AStopEndsOnlyItsOwnRunsWait)
{
    netbed::Testbed& bed = BuildWithRange();
    NETBED_ASSERT_UP(bed);
    // Requests into this prefix vanish at the router: the waits run to their timeout.
    ASSERT_TRUE(bed.Ip(bed.Router(), {"route", "add", "blackhole", "198.18.12.0/24"}));
    const std::string result = InChild(bed.Client(), [&] {
        const std::string startUp = StartUp();
        if (!startUp.empty())
            return startUp;
        StopSignal first, second;
        EchoProbePtr stopped = CreateEchoProbe(SystemEngineIo(), first);
        EchoProbePtr waiting = CreateEchoProbe(SystemEngineIo(), second);
        SetProbeTarget(*stopped, Address("198.18.12.1"), "198.18.12.1", 64, 32, 20000, false);
        SetProbeTarget(*waiting, Address("198.18.12.2"), "198.18.12.2", 64, 32, 1500, false);
        int32_t stoppedResult = -9, waitingResult = -9;
        std::atomic<int64_t> returnedAt{0};
        const auto now = [] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
        std::thread a([&] {
            stoppedResult = SendEchoAndWait(*stopped);
            returnedAt = now();
        });
        std::thread b([&] { waitingResult = SendEchoAndWait(*waiting); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int64_t setAt = now();
        SetStopSignal(first);
        a.join();
        b.join();
        std::ostringstream out;
        out << "stopped " << stoppedResult << " waiting " << waitingResult << " late "
            << (returnedAt - setAt > 500000 ? "yes" : "no");
        return out.str();
    });
    EXPECT_EQ(result, "stopped " + std::to_string(RESULT_CANCELLED) + " waiting " + std::to_string(RESULT_TIMED_OUT) +
                          " late no");
}

TEST_F(ManyRunsNetTest, TtlOneZeroOneInARowOnTheHeldSockets)
{
    netbed::Testbed& bed = BuildWithRange({1500, true});
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));
    // Defaults of this namespace that no other value here has: TTL 0 must go out with them.
    ASSERT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ip_default_ttl", "2"));
    ASSERT_TRUE(bed.Sysctl(bed.Client(), "net.ipv6.conf.default.hop_limit", "3"));
    for (const std::string& host : {netbed::TargetAddress(1), netbed::TargetAddress6(1)}) {
        SCOPED_TRACE(host);
        const bool ipv6 = host.find(':') != std::string::npos;
        const std::string result = InChild(bed.Client(), [&] {
            const std::string startUp = StartUp();
            if (!startUp.empty())
                return startUp;
            StopSignal stop;
            const NetAddress target = Address(host);
            EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop, target.family);
            std::ostringstream out;
            for (const int32_t ttl : {1, 0, 1, 0}) {
                SetProbeTarget(*probe, target, host, ttl, 32, 2000, false);
                // Neighbour discovery may cost the first request: count the second.
                SendEchoAndWait(*probe);
                const int32_t outcome = SendEchoAndWait(*probe);
                out << "ttl " << ttl << " sent " << probe->sentTtl << (probe->ttlReplaced ? " replaced" : "") << ": "
                    << outcome << " type " << int(probe->replyType) << " from " << probe->replySource.text << "\n";
            }
            return out.str();
        });
        const std::string router = ipv6 ? netbed::ROUTER_ADDRESS6 : netbed::ROUTER_ADDRESS;
        const std::string expired = ipv6 ? "3" : "11";
        const std::string echo = ipv6 ? "129" : "0";
        const std::string fallback = ipv6 ? "3" : "2";
        const std::string one = "ttl 1 sent 1: 0 type " + expired + " from " + router + "\n";
        const std::string zero = "ttl 0 sent " + fallback + " replaced: 0 type " + echo + " from " + host + "\n";
        EXPECT_EQ(result, one + zero + one + zero);
    }
}

// Two runs at once to a target behind a 1280-byte link, 1400 bytes each, one with Don't
// Fragment and one without, on the same held sockets: each request goes as its own run
// asked, whatever the other one set.
TEST_F(ManyRunsNetTest, DontFragmentIsEachRunsOwn)
{
    netbed::Testbed& bed = BuildWithRange({1500, true});
    NETBED_ASSERT_UP(bed);
    netbed::TargetOptions narrow;
    narrow.linkMtu = 1280;
    ASSERT_TRUE(bed.AddTarget(1, narrow));
    for (const std::string& host : {netbed::TargetAddress(1), netbed::TargetAddress6(1)}) {
        SCOPED_TRACE(host);
        const std::string result = InChild(bed.Client(), [&] {
            const std::string startUp = StartUp();
            if (!startUp.empty())
                return startUp;
            const NetAddress target = Address(host);
            int echoes[2] = {0, 0}, tooBig[2] = {0, 0};
            std::vector<std::thread> runs;
            for (const bool dontFragment : {false, true}) {
                runs.emplace_back([&, dontFragment] {
                    StopSignal stop;
                    EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop, target.family);
                    SetProbeTarget(*probe, target, host, 64, 1400, 1000, dontFragment);
                    for (int k = 0; k < 6; ++k) {
                        const int32_t outcome = SendEchoAndWait(*probe);
                        const bool echo = outcome == RESULT_REPLY && (probe->replyType == ICMP_TYPE_ECHO_REPLY ||
                                                                      probe->replyType == ICMP6_TYPE_ECHO_REPLY);
                        const bool big = outcome == RESULT_NEEDS_FRAGMENT ||
                                         (outcome == RESULT_REPLY && probe->replyType == ICMP_TYPE_DEST_UNREACHABLE &&
                                          probe->replyCode == 4);
                        echoes[dontFragment] += echo ? 1 : 0;
                        tooBig[dontFragment] += big ? 1 : 0;
                        WaitOrStop(20, SystemEngineIo(), stop);
                    }
                });
            }
            for (std::thread& run : runs)
                run.join();
            // The path's MTU is learnt from the first refusal: one request without Don't
            // Fragment may be lost to it.
            return std::string(echoes[0] >= 5 && tooBig[0] == 0 ? "plain ok" : "plain wrong") + ", " +
                   (echoes[1] == 0 && tooBig[1] == 6 ? "df ok" : "df wrong") + " (" + std::to_string(echoes[0]) + "/" +
                   std::to_string(tooBig[0]) + " " + std::to_string(echoes[1]) + "/" + std::to_string(tooBig[1]) + ")";
        });
        EXPECT_EQ(result.substr(0, result.find(" (")), "plain ok, df ok") << result;
    }
}

TEST_F(ManyRunsNetTest, TheDefaultGoesOnTheWire)
{
    netbed::Testbed& bed = BuildWithRange();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1));
    // A default of 1 ends at the router: the request carried it, not the TTL before.
    ASSERT_TRUE(bed.Sysctl(bed.Client(), "net.ipv4.ip_default_ttl", "1"));
    const std::string result = InChild(bed.Client(), [&] {
        const std::string startUp = StartUp();
        if (!startUp.empty())
            return startUp;
        StopSignal stop;
        const NetAddress target = Address(netbed::TargetAddress(1));
        EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
        std::ostringstream out;
        for (const int32_t ttl : {64, 0}) {
            SetProbeTarget(*probe, target, target.text, ttl, 32, 2000, false);
            SendEchoAndWait(*probe);
            out << SendEchoAndWait(*probe) << " type " << int(probe->replyType) << "\n";
        }
        return out.str();
    });
    EXPECT_EQ(result, "0 type 0\n0 type 11\n");
}

TEST_F(ManyRunsNetTest, AGroupOrBroadcastTargetIsAnsweredByTheRouter)
{
    netbed::Testbed& bed = BuildWithRange();
    NETBED_ASSERT_UP(bed);
    // The router answers pings to its groups and broadcast addresses; the client does not.
    ASSERT_TRUE(bed.Sysctl(bed.Router(), "net.ipv4.icmp_echo_ignore_broadcasts", "0"));
    // A subnet with a broadcast address on the client's link.
    ASSERT_TRUE(bed.Ip(bed.Client(), {"addr", "add", "198.18.4.2/24", "brd", "+", "dev", "c0"}));
    ASSERT_TRUE(bed.Ip(bed.Router(), {"addr", "add", "198.18.4.1/24", "brd", "+", "dev", "r0"}));
    const std::string result = InChild(bed.Client(), [&] {
        const std::string startUp = StartUp();
        if (!startUp.empty())
            return startUp;
        std::ostringstream out;
        for (const char* host : {"224.0.0.1", "198.18.4.255", "255.255.255.255", "198.18.0.1"}) {
            StopSignal stop;
            EchoProbePtr probe = CreateEchoProbe(SystemEngineIo(), stop);
            SetProbeTarget(*probe, Address(host), host, 1, 32, 2000, false);
            const int32_t first = SendEchoAndWait(*probe);
            out << host << ": " << first << " " << SendEchoAndWait(*probe) << " from " << probe->replySource.text
                << (probe->anySource ? " any" : "") << "\n";
        }
        return out.str();
    });
    const std::string router = netbed::ROUTER_ADDRESS;
    EXPECT_EQ(result, "224.0.0.1: 0 0 from " + router + " any\n198.18.4.255: 0 0 from 198.18.4.1 any\n" +
                          "255.255.255.255: 0 0 from " + router + " any\n198.18.0.1: 0 0 from " + router + "\n");
}

TEST_F(ManyRunsNetTest, OneLookupGivesIpv4FirstAndIpv6OnlyWithoutIpv4)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.UseHosts("2001:db8::7 both.nelvar.test\n198.18.0.7 both.nelvar.test\n"
                             "198.18.0.8 both.nelvar.test\n2001:db8::9 six.nelvar.test\n"
                             "2001:db8::a six.nelvar.test\n"))
        << bed.Error();
    const std::string result = InChild(bed.Client(), [] {
        std::string out;
        for (const char* name : {"both.nelvar.test", "six.nelvar.test"}) {
            out += name + std::string(":");
            for (const NetAddress& address : ResolveHost(SystemEngineIo(), name).addresses)
                out += " " + address.text;
            out += "\n";
        }
        return out;
    });
    EXPECT_EQ(result, "both.nelvar.test: 198.18.0.7 198.18.0.8\nsix.nelvar.test: 2001:db8::9 2001:db8::a\n");
}

}  // namespace
