// The built nelvar-cli as a child process on loopback, each run in a network namespace
// of its own (removed with the child), so that no name lookup or packet leaves the test.
#include "tests/support/ReportLines.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Network {
    bool loopbackUp = true;
    bool ignoreEcho = false;  // the namespace's kernel does not answer echo requests
    // The resolver asks 127.0.0.1, where the program itself holds port 53 and never reads
    // it: every query of a name outside the hosts file waits for its time-out.
    const char* silentNameServerConf = nullptr;  // a resolv.conf naming 127.0.0.1
};

struct Outcome {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    int signal = 0;             // the signal that ended it, if one did
    int64_t msFromSigint = -1;  // from the first SIGINT to the end of the program
};

// In the forked child only: async-signal-safe calls, then exec.
void EnterPrivateNetwork(const Network& network)
{
    if (unshare(network.silentNameServerConf != nullptr ? CLONE_NEWNET | CLONE_NEWNS : CLONE_NEWNET) != 0)
        _exit(120);
    if (network.loopbackUp) {
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::memcpy(request.ifr_name, "lo", 3);
        if (s < 0 || ioctl(s, SIOCGIFFLAGS, &request) != 0)
            _exit(121);
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        if (ioctl(s, SIOCSIFFLAGS, &request) != 0)
            _exit(122);
        close(s);
    }
    if (network.silentNameServerConf != nullptr) {
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(network.silentNameServerConf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            _exit(124);
        // Inherited by the program (no close-on-exec): queries queue here, unanswered.
        const int server = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(125);
    }
    if (network.ignoreEcho) {
        const int fd = open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY);
        if (fd < 0 || write(fd, "1", 1) != 1)
            _exit(123);
        close(fd);
    }
}

// Runs nelvar-cli with the arguments; sends SIGINT at each of `sigintsAtMs` after the start.
Outcome RunCli(const std::vector<std::string>& args, const Network& network = {}, std::vector<int> sigintsAtMs = {})
{
    Outcome outcome;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return outcome;
    std::vector<std::string> argv = {NELVAR_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        EnterPrivateNetwork(network);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0)
        return outcome;

    Clock::time_point firstSigint{};
    size_t sent = 0;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        int timeout = -1;
        while (sent < sigintsAtMs.size()) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (elapsed < sigintsAtMs[sent]) {
                timeout = int(sigintsAtMs[sent] - elapsed);
                break;
            }
            kill(pid, SIGINT);
            if (sent++ == 0)
                firstSigint = Clock::now();
        }
        if (poll(fds, 2, timeout) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (sent > 0)
        outcome.msFromSigint =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - firstSigint).count();
    if (WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

std::vector<std::string> Lines(const std::string& text)
{
    return report::SplitLines(text, "\n");
}

class CliProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            NELVAR_SKIP_OR_FAIL("runs in private network namespaces, which need root");
    }
};

TEST_F(CliProgramTest, ReportOnLoopbackAndExitZero)
{
    const Outcome o = RunCli({"-c", "2", "-i", "0", "127.0.0.1"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    report::ExpectLines(Lines(o.out), {
                                          "The IP is: 127.0.0.1",
                                          "",
                                          "Pinging [127.0.0.1] with 32 bytes of data",
                                          "Reply from 127.0.0.1: bytes=32 {time} TTL={ms}",
                                          "Reply from 127.0.0.1: bytes=32 {time} TTL={ms}",
                                          "",
                                          "Ping statistics for [127.0.0.1]:",
                                          "\tPackets: Sent = 2, Received = 2, Lost = 0 <0% Lost>",
                                          "Approximate round trip times in milli-seconds:",
                                          "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms",
                                          "Fast IP: 127.0.0.1",
                                          "",
                                      });
    EXPECT_EQ(o.out.find('\r'), std::string::npos);
}

TEST_F(CliProgramTest, JsonLinesOnLoopback)
{
    const Outcome o = RunCli({"--json", "-c", "2", "-i", "0", "-s", "100", "-t", "9", "127.0.0.1"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    report::ExpectLines(
        Lines(o.out),
        {
            R"({"event":"address","time":"{when}","address":"127.0.0.1"})",
            R"({"event":"reply","time":"{when}","address":"127.0.0.1","seq":0,"bytes":100,"from":"127.0.0.1","ttl":{ms},"rtt_us":{ms}})",
            R"({"event":"reply","time":"{when}","address":"127.0.0.1","seq":1,"bytes":100,"from":"127.0.0.1","ttl":{ms},"rtt_us":{ms}})",
            R"({"event":"statistics","time":"{when}","address":"127.0.0.1","sent":2,"received":2,"lost":0,"loss_percent":0,)"
            R"("min_us":{ms},"avg_us":{ms},"max_us":{ms},"mdev_us":{ms},"echo_replies":{ms}})",
            R"({"event":"fastest","time":"{when}","address":"127.0.0.1"})",
            R"({"event":"end","time":"{when}","cancelled":false})",
            "",
        });
}

// Ctrl+C is the Stop button: the current address's statistics, then "User canceled" after
// a blank line, and the program ends within a second.
TEST_F(CliProgramTest, SigintStopsTheRunWithStatistics)
{
    const Outcome o = RunCli({"-c", "1000", "--interval", "100", "127.0.0.1"}, {}, {700});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_GE(o.msFromSigint, 0);
    EXPECT_LT(o.msFromSigint, 1000);
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_GE(lines.size(), 12u) << o.out;
    EXPECT_EQ(lines[0], "The IP is: 127.0.0.1");
    lines.erase(lines.begin(), lines.end() - 9);
    report::ExpectLines(lines, {
                                   "",
                                   "Ping statistics for [127.0.0.1]:",
                                   "\tPackets: Sent = {ms}, Received = {ms}, Lost = 0 <0% Lost>",
                                   "Approximate round trip times in milli-seconds:",
                                   "\tMinimum = {ms}ms, Maximum = {ms}ms, Average = {ms}ms",
                                   "",
                                   "User canceled",
                                   "Fast IP: 127.0.0.1",
                                   "",
                               });
}

TEST_F(CliProgramTest, SigintInJsonEndsCancelled)
{
    const Outcome o = RunCli({"-j", "-c", "1000", "--interval", "100", "127.0.0.1"}, {}, {500});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_GE(o.msFromSigint, 0);
    EXPECT_LT(o.msFromSigint, 1000);
    std::vector<std::string> lines = Lines(o.out);
    ASSERT_GE(lines.size(), 4u) << o.out;
    lines.erase(lines.begin(), lines.end() - 4);
    report::ExpectLines(
        lines,
        {
            R"({"event":"statistics","time":"{when}","address":"127.0.0.1","sent":{ms},"received":{ms},"lost":0,"loss_percent":0,)"
            R"("min_us":{ms},"avg_us":{ms},"max_us":{ms},"mdev_us":{ms},"echo_replies":{ms}})",
            R"({"event":"fastest","time":"{when}","address":"127.0.0.1"})",
            R"({"event":"end","time":"{when}","cancelled":true})",
            "",
        });
}

TEST_F(CliProgramTest, NoReplyIsExitOne)
{
    Network silent;
    silent.ignoreEcho = true;
    const Outcome o = RunCli({"-c", "2", "--timeout", "100", "-i", "0", "127.0.0.1"}, silent);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "The IP is: 127.0.0.1\n"
                     "\nPinging [127.0.0.1] with 32 bytes of data\n"
                     "Request timed out\n"
                     "Request timed out\n"
                     "\nPing statistics for [127.0.0.1]:\n"
                     "\tPackets: Sent = 2, Received = 0, Lost = 2 <100% Lost>\n");

    // Stopped before anything came back: still no reply.
    // Stopped while the first request waits: it is not counted, and nothing came back.
    const Outcome stopped = RunCli({"-c", "1000", "--timeout", "5000", "127.0.0.1"}, silent, {300});
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_GE(stopped.msFromSigint, 0);
    EXPECT_LT(stopped.msFromSigint, 1000);
    EXPECT_EQ(stopped.out, "The IP is: 127.0.0.1\n"
                           "\nPinging [127.0.0.1] with 32 bytes of data\n"
                           "\nPing statistics for [127.0.0.1]:\n"
                           "\tPackets: Sent = 0, Received = 0, Lost = 0 <0% Lost>\n"
                           "\nUser canceled\n");
}

// Ctrl+C ends the program with its statistics at once: the window's 500 ms pause after
// them is not the command line's, so a second Ctrl+C 300 ms later finds the program gone.
TEST_F(CliProgramTest, SigintEndsWithoutTheWindowsPause)
{
    Network silent;
    silent.ignoreEcho = true;
    const Outcome o = RunCli({"-c", "1000", "--timeout", "5000", "127.0.0.1"}, silent, {300, 600});
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_LT(o.msFromSigint, 300);
    EXPECT_EQ(o.out.substr(o.out.size() - std::min(o.out.size(), size_t(15))), "\nUser canceled\n") << o.out;
}

// Ctrl+C while the name server keeps the resolver waiting: the run is given up, and the
// program ends at once with "User canceled" (or the end event) and no echo reply.
TEST_F(CliProgramTest, SigintWhileResolvingEndsAtOnce)
{
    const ScratchFolder scratch("cli-resolv");
    ASSERT_FALSE(scratch.Path().empty()) << scratch.Why();
    const std::string conf = scratch.Path() + "/resolv.conf";
    {
        std::ofstream file(conf);
        file << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
        ASSERT_TRUE(file.flush()) << conf;
    }
    Network slow;
    slow.silentNameServerConf = conf.c_str();

    const Outcome o = RunCli({"-c", "1", "slow.nelvar.test"}, slow, {300});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_GE(o.msFromSigint, 0);
    EXPECT_LT(o.msFromSigint, 1000);
    EXPECT_EQ(o.out, "\nUser canceled\n");
    EXPECT_EQ(o.err, "");

    const Outcome json = RunCli({"--json", "slow.nelvar.test"}, slow, {300});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_LT(json.msFromSigint, 1000);
    report::ExpectLines(Lines(json.out), {R"({"event":"end","time":"{when}","cancelled":true})", ""});
}

// Several hosts, one of them a name the name server keeps waiting: the others are pinged
// meanwhile, and Ctrl+C gives the waiting one up at once while the others end as stopped.
TEST_F(CliProgramTest, HungLookupHoldsBackOnlyItsHostAndSigintGivesItUp)
{
    const ScratchFolder scratch("cli-resolv-hosts");
    ASSERT_FALSE(scratch.Path().empty()) << scratch.Why();
    const std::string conf = scratch.Path() + "/resolv.conf";
    {
        std::ofstream file(conf);
        file << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
        ASSERT_TRUE(file.flush()) << conf;
    }
    Network slow;
    slow.silentNameServerConf = conf.c_str();

    const Outcome o = RunCli({"-c", "100", "-i", "0.1", "127.0.0.1", "slow.nelvar.test", "127.0.0.2"}, slow, {1500});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_GE(o.msFromSigint, 0);
    EXPECT_LT(o.msFromSigint, 1000);
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
        const std::string reply = std::string(host) + ": Reply from " + host;
        size_t replies = 0;
        for (size_t at = o.out.find(reply); at != std::string::npos; at = o.out.find(reply, at + 1))
            ++replies;
        EXPECT_GE(replies, 5u) << host << " was pinged while the name was looked up:\n" << o.out;
    }
    EXPECT_NE(o.out.find("slow.nelvar.test: User canceled\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("slow.nelvar.test: Reply"), std::string::npos) << o.out;
}

// A name that does not resolve, asked in a namespace with no network to ask anyone on.
TEST_F(CliProgramTest, BadHostIsExitTwo)
{
    Network none;
    none.loopbackUp = false;
    const Outcome text = RunCli({"no-such-host.invalid"}, none);
    EXPECT_EQ(text.status, 2) << text.err;
    EXPECT_EQ(text.out, "Bad host name no-such-host.invalid\n\n");
    // The engine's resolver diagnostic, which the window never shows, goes to standard error.
    EXPECT_TRUE(std::regex_match(
        text.err,
        std::regex("Invalid address no-such-host\\.invalid, getaddrinfo\\(\\) failed with error code -?\\d+\n")))
        << text.err;

    const Outcome json = RunCli({"--json", "no-such-host.invalid"}, none);
    EXPECT_EQ(json.status, 2) << json.err;
    report::ExpectLines(Lines(json.out),
                        {R"({"event":"error","time":"{when}","host":"no-such-host.invalid","message":"Bad host name"})",
                         R"({"event":"end","time":"{when}","cancelled":false})", ""});
}

// What a terminal would act on never reaches it raw from the program: names, arguments and
// the resolver's diagnostic show it escaped. The names fail locally (no network, or only
// loopback in the namespace); loopback answers the other host.
TEST_F(CliProgramTest, TerminalGetsNoRawControlsFromNamesOrArguments)
{
    const std::string hostile = "ev\x1b]0;owned\x07\x1b[2Jil\xe2\x80\xae"
                                "tset\xe2\x81\xa6.\xff"
                                "invalid";
    const std::string shown = "ev\\x1b]0;owned\\x07\\x1b[2Jil\\u202etset\\u2066.\\xffinvalid";
    Network none;
    none.loopbackUp = false;
    const struct {
        const char* name;
        std::vector<std::string> args;
        Network network;
        int status;
        std::string inOut;  // "" : nothing on standard output
        std::string inErr;
    } cases[] = {
        {"bad host", {hostile}, none, 2, "Bad host name " + shown + "\n", "Invalid address " + shown + ", getaddrinfo"},
        {"beside a host that answers",
         {"-c", "1", hostile, "127.0.0.1"},
         {},
         2,
         shown + ": Bad host name " + shown + "\n",
         "Invalid address " + shown + ", getaddrinfo"},
        {"usage error", {"-c", "1\r\x1b[1A", "h"}, none, 2, "", "--count: '1\\x0d\\x1b[1A' is not a number\n"},
        {"source", {"-I", "l\x1b[0m\xe2\x80\xae", "127.0.0.1"}, none, 2, "", "'l\\x1b[0m\\u202e'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunCli(c.args, c.network);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.inOut.empty())
            EXPECT_EQ(o.out, "");
        else
            EXPECT_NE(o.out.find(c.inOut), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.inErr), std::string::npos) << o.err;
        for (const std::string* text : {&o.out, &o.err}) {
            for (const char* raw : {"\x1b", "\x07", "\r", "\xe2\x80\xae", "\xe2\x81\xa6", "\xff"})
                EXPECT_EQ(text->find(raw), std::string::npos) << testing::PrintToString(*text);
        }
    }
}

TEST_F(CliProgramTest, UsageHelpAndVersion)
{
    const struct {
        std::vector<std::string> args;
        int status;
        std::string outStart;
        std::string errStart;
    } cases[] = {
        {{"--ttl", "256", "127.0.0.1"}, 2, "", "nelvar-cli: --ttl: Valid range is from 1 to 255!\n"},
        {{"-t", "0", "127.0.0.1"}, 2, "", "nelvar-cli: --ttl: Linux refuses TTL 0; give 1 to 255\n"},
        {{"-c", "0", "127.0.0.1"},
         2,
         "",
         "nelvar-cli: --count: 0 would send nothing; use --loop (-l) to ping until interrupted\n"},
        {{"--interval", "-1", "127.0.0.1"}, 2, "", "nelvar-cli: --interval: Valid range is from 0 to 10000!\n"},
        {{"-c", "many", "127.0.0.1"}, 2, "", "nelvar-cli: --count: 'many' is not a number\n"},
        {{}, 2, "", "nelvar-cli: no host given\n"},
        {{"--help"}, 0, "Usage: nelvar-cli [OPTION]... HOST...\n", ""},
        {{"-V"}, 0, "nelvar-cli 2.0.0.1\n", ""},
    };
    Network none;
    none.loopbackUp = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome o = RunCli(c.args, none);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out.substr(0, c.outStart.size()), c.outStart);
        EXPECT_EQ(o.err.substr(0, c.errStart.size()), c.errStart);
        if (c.outStart.empty()) {
            EXPECT_EQ(o.out, "");
        }
        if (c.errStart.empty()) {
            EXPECT_EQ(o.err, "");
        }
    }
}

// A server without display libraries can run it: nothing of Qt, X or a GPU is linked.
TEST(CliBinaryTest, LinksNoDisplayLibraries)
{
    const std::string command = std::string("ldd '") + NELVAR_CLI_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string libraries;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        libraries += buffer;
    EXPECT_EQ(pclose(pipe), 0) << libraries;
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    for (const char* display : {"Qt", "libX", "libxcb", "libGL", "libEGL", "wayland", "fontconfig", "freetype"})
        EXPECT_EQ(libraries.find(display), std::string::npos) << display << " in\n" << libraries;
}

}  // namespace
