/*
 * Builds throwaway networks from Linux network namespaces and veth pairs by running the ip and
 * sysctl programs, and runs processes inside them. The Testbed constructor joins a client to a
 * router, AddTarget hangs further namespaces off the router, and the destructor takes down what
 * was made. Building commands go through Step, which keeps the first failure in error_ and refuses
 * later ones, so a chain can be checked once at its end. Launch does the fork and exec for
 * RunCommand, which waits, and for NetnsProcess, which leaves the child running. Live namespaces
 * are also noted in a process-wide table that the signal handler walks. PrepareTestProcess must
 * succeed before UseHosts can bind a hosts file.
 */
#include "Testbed.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace netbed {
namespace {

constexpr const char* NETNS_DIR = "/run/netns/";
constexpr const char* NETNS_ETC_DIR = "/etc/netns/";
constexpr const char* TEST_PREFIX = "nvb";

bool g_privateMounts = false;
std::string g_privateMountsWhy = "PrepareTestProcess() was not called first in main";

// The namespaces this process made and has not yet removed, for the signal handler: fixed
// slots, so that the handler needs neither locks nor the heap.
constexpr size_t MAX_LIVE = 256;
constexpr size_t PATH_SIZE = 128;
// The paths are written before used turns true, so the handler skips a slot that is still being
// filled.
struct LiveSlot {
    std::atomic<bool> used{false};
    char netns[PATH_SIZE] = {};  // /run/netns/NAME
    char hosts[PATH_SIZE] = {};  // /etc/netns/NAME/hosts
    char etc[PATH_SIZE] = {};    // /etc/netns/NAME
};
LiveSlot g_live[MAX_LIVE];
// Serialises NoteLive and NoteGone. The handler goes without it, because it may have interrupted
// the very thread that holds it.
std::mutex g_liveMutex;

// A longer path is cut to 127 characters and still terminated, so the handler can pass it straight
// to a system call.
void CopyPath(char (&to)[PATH_SIZE], const std::string& from)
{
    std::snprintf(to, PATH_SIZE, "%s", from.c_str());
}

// SIGINT or SIGTERM: what `ip netns del` does (detach the bind mount, unlink), for every
// namespace still ours, then the signal's default action.
void RemoveLiveOnSignal(int signalNumber)
{
    for (LiveSlot& slot : g_live) {
        if (!slot.used.load())
            continue;
        // The order matters: a path that is still a mount point cannot be unlinked, and rmdir
        // takes only an empty directory, so hosts goes before it. Failures are ignored, since a
        // namespace without a hosts file has neither.
        umount2(slot.netns, MNT_DETACH);
        unlink(slot.netns);
        unlink(slot.hosts);
        rmdir(slot.etc);
    }
    // The signal is blocked while its handler runs, so the raised one is delivered on return and
    // ends the process with the default action. The parent then sees a death by signal.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void InstallSignalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : {SIGINT, SIGTERM}) {
            struct sigaction action {};
            sigaction(signalNumber, nullptr, &action);
            if (action.sa_handler != SIG_DFL)
                continue;  // the program handles it itself
            action = {};
            action.sa_handler = RemoveLiveOnSignal;
            sigemptyset(&action.sa_mask);
            sigaction(signalNumber, &action, nullptr);
        }
    });
}

// Takes the first free slot. With all 256 in use the namespace goes unrecorded: the destructor
// still deletes it, a signal does not.
void NoteLive(const std::string& ns)
{
    InstallSignalHandlers();
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (LiveSlot& slot : g_live) {
        if (slot.used.load())
            continue;
        CopyPath(slot.netns, NETNS_DIR + ns);
        CopyPath(slot.etc, NETNS_ETC_DIR + ns);
        CopyPath(slot.hosts, NETNS_ETC_DIR + ns + "/hosts");
        slot.used.store(true);
        return;
    }
}

void NoteGone(const std::string& ns)
{
    const std::string path = NETNS_DIR + ns;
    std::lock_guard<std::mutex> lock(g_liveMutex);
    for (LiveSlot& slot : g_live) {
        if (slot.used.load() && path == slot.netns)
            slot.used.store(false);
    }
}

// A token drawn once per process: with the pid it keeps names apart even from what a dead
// process of the same pid left behind.
const std::string& ProcessToken()
{
    static const std::string token = [] {
        std::random_device device;
        char text[16];
        // The mask leaves at most six hex digits and the format pads to six: 0x2a becomes
        // "00002a".
        std::snprintf(text, sizeof text, "%06x", unsigned(device()) & 0xFFFFFFu);
        return std::string(text);
    }();
    return token;
}

// The pointers borrow the strings of argv, which must outlive them. The closing null is what
// execvp needs to find the end.
std::vector<char*> ArgPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// fork + (setns) + execvp with stdout (and stderr when asked) into a pipe. Returns the pid.
pid_t Launch(const std::string& ns, const std::vector<std::string>& argv, bool stderrToo, int& readFd)
{
    int pipeFds[2];
    // Close-on-exec drops both ends in the new program, while the dup2 copies survive it. It also
    // keeps these descriptors out of other children, where a stray write end would hold off end of
    // file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    int nsFd = -1;
    if (!ns.empty()) {
        nsFd = open((NETNS_DIR + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) {
            close(pipeFds[0]);
            close(pipeFds[1]);
            return -1;
        }
    }
    // Built before the fork: allocating in the child could hang on a heap lock that another thread
    // held at that moment.
    std::vector<char*> pointers = ArgPointers(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) != 0)
            _exit(126);
        dup2(pipeFds[1], STDOUT_FILENO);
        if (stderrToo)
            dup2(pipeFds[1], STDERR_FILENO);
        execvp(pointers[0], pointers.data());
        // A failed setns (126) or exec (127) reaches the caller as an ordinary exit status, not as
        // a failed Launch.
        _exit(127);
    }
    if (nsFd >= 0)
        close(nsFd);
    // While the parent held its own write end, reading the pipe would never come to an end.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return -1;
    }
    readFd = pipeFds[0];
    return pid;
}

// Gives the exit code, or -1 when the child died by a signal or could not be waited for.
int WaitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> ListNamespaces()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(NETNS_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string TargetAddress(int subnet, int host)
{
    return "198.19." + std::to_string(subnet) + "." + std::to_string(host);
}

// The number goes in as decimal digits but is read as hex: subnet 10 gives the group 10, which is
// 0x10. AddTarget writes its prefix the same way, so the two agree.
std::string TargetAddress6(int subnet, int host)
{
    return "2001:db8:" + std::to_string(subnet) + "::" + std::to_string(host);
}

CommandResult RunCommand(const std::vector<std::string>& argv)
{
    CommandResult result;
    int readFd = -1;
    const pid_t pid = Launch("", argv, true, readFd);
    if (pid < 0)
        return result;
    char buffer[4096];
    ssize_t got;
    // The pipe is emptied before the wait; a child with more output than the pipe holds would
    // otherwise block and never exit.
    while ((got = read(readFd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            result.output.append(buffer, static_cast<size_t>(got));
    }
    close(readFd);
    result.status = WaitExit(pid);
    return result;
}

// An empty string means a testbed can be built, otherwise it is the reason why not. The last check
// creates a real namespace and deletes it again.
std::string WhyNoTestbed()
{
    if (geteuid() != 0)
        return "needs root (CAP_SYS_ADMIN) to build network namespaces";
    const CommandResult version = RunCommand({"ip", "-V"});
    if (version.status != 0)
        return "the ip program (iproute2) is not available";
    const std::string probe = Testbed::TestName("probe");
    const CommandResult add = RunCommand({"ip", "netns", "add", probe});
    if (add.status != 0)
        return "cannot create a network namespace: " + add.output;
    RunCommand({"ip", "netns", "del", probe});
    return "";
}

// Belongs before other threads start: unshare moves only the calling thread to the new mount
// namespace, and threads and children created afterwards inherit it.
bool PrepareTestProcess()
{
    if (unshare(CLONE_NEWNS) != 0) {
        g_privateMountsWhy = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
        return false;
    }
    // Keep our bind mounts from reaching the host's mount namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_privateMountsWhy = std::string("mount --make-rprivate / failed: ") + std::strerror(errno);
        return false;
    }
    g_privateMounts = true;
    return true;
}

// With pid 1234, token 00ab12 and tag "probe" the name is nvb1234x00ab12-probe.
std::string Testbed::TestName(const std::string& tag)
{
    return TEST_PREFIX + std::to_string(getpid()) + "x" + ProcessToken() + "-" + tag;
}

// Nothing is thrown on failure: the chain stops, error_ says why, and the destructor deletes the
// namespaces made so far.
Testbed::Testbed(std::string name, const TestbedOptions& options) : name_(std::move(name)), ipv6_(options.ipv6)
{
    const std::string client = Client();
    const std::string router = Router();
    const std::string mtu = std::to_string(options.clientMtu);
    AddNamespace(client) && AddNamespace(router) && NoDad(client) && NoDad(router) &&
        Ip(client, {"link", "set", "lo", "up"}) && Ip(router, {"link", "set", "lo", "up"}) &&
        Ip(client, {"link", "add", "c0", "type", "veth", "peer", "name", "r0", "netns", router}) &&
        Ip(client, {"addr", "add", "198.18.0.2/30", "dev", "c0"}) &&
        Ip(client, {"link", "set", "c0", "mtu", mtu, "up"}) &&
        Ip(router, {"addr", "add", "198.18.0.1/30", "dev", "r0"}) &&
        Ip(router, {"link", "set", "r0", "mtu", mtu, "up"}) &&
        Ip(client, {"route", "add", "default", "via", ROUTER_ADDRESS}) && Sysctl(router, "net.ipv4.ip_forward", "1") &&
        // Every time-exceeded and unreachable answer is wanted, not one a second.
        Sysctl(router, "net.ipv4.icmp_ratelimit", "0");
    if (!ipv6_)
        return;
    // After a failed IPv4 chain this does nothing, because Step refuses once error_ is set.
    Ip(client, {"-6", "addr", "add", std::string(CLIENT_ADDRESS6) + "/64", "dev", "c0", "nodad"}) &&
        Ip(router, {"-6", "addr", "add", std::string(ROUTER_ADDRESS6) + "/64", "dev", "r0", "nodad"}) &&
        Ip(router, {"-6", "addr", "add", std::string(ROUTER_LINK_LOCAL) + "/64", "dev", "r0", "nodad"}) &&
        Ip(client, {"-6", "route", "add", "default", "via", ROUTER_ADDRESS6}) &&
        Sysctl(router, "net.ipv6.conf.all.forwarding", "1") && Sysctl(router, "net.ipv6.icmp.ratelimit", "0");
}

// Duplicate address detection would keep a new IPv6 address tentative for a while. Without IPv6
// this returns true, so the callers' chains go on.
bool Testbed::NoDad(const std::string& ns)
{
    // Links made later in the namespace take the default; addresses serve at once.
    if (!ipv6_)
        return true;
    return Sysctl(ns, "net.ipv6.conf.default.accept_dad", "0") && Sysctl(ns, "net.ipv6.conf.all.accept_dad", "0");
}

Testbed::~Testbed()
{
    // The binding is undone even when keep_ leaves the namespaces standing.
    if (hostsBound_)
        umount2("/etc/hosts", MNT_DETACH);
    if (keep_)
        return;
    for (const std::string& ns : made_)
        DeleteNamespace(ns);
}

bool Testbed::AddNamespace(const std::string& ns)
{
    if (!Step({"ip", "netns", "add", ns}))
        return false;
    // Recorded only after the command succeeded, so a name that already existed is not deleted
    // later as if it were ours.
    made_.push_back(ns);
    NoteLive(ns);
    return true;
}

void Testbed::DeleteNamespace(const std::string& ns)
{
    // Deleting a namespace also deletes its veth pairs.
    RunCommand({"ip", "netns", "del", ns});
    const std::string etc = NETNS_ETC_DIR + ns;
    unlink((etc + "/hosts").c_str());
    rmdir(etc.c_str());
    // Comes last, so a signal during the steps above still finds the slot and finishes the
    // removal.
    NoteGone(ns);
}

bool Testbed::Step(const std::vector<std::string>& argv)
{
    if (!error_.empty())
        return false;
    const CommandResult result = RunCommand(argv);
    if (result.status == 0)
        return true;
    error_ = "`";
    // The opening backquote has size 1, so each argument but the first gets a space before it.
    for (const std::string& arg : argv)
        error_ += (error_.size() > 1 ? " " : "") + arg;
    error_ += "` failed: " + result.output;
    return false;
}

bool Testbed::Ip(const std::string& ns, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip", "-n", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return Step(argv);
}

bool Testbed::Sysctl(const std::string& ns, const std::string& key, const std::string& value)
{
    return Step({"ip", "netns", "exec", ns, "sysctl", "-q", "-w", key + "=" + value});
}

// In each subnet the router holds host 1, the target host 2, and extra addresses follow from 3:
// two extras give .3 and .4. The IPv6 addresses use the same host numbers.
bool Testbed::AddTarget(int subnet, const TargetOptions& options)
{
    if (subnet < 1 || subnet > 250) {
        if (error_.empty())
            error_ = "target subnet out of range: " + std::to_string(subnet);
        return false;
    }
    const std::string target = Target(subnet);
    const std::string routerSide = "r" + std::to_string(subnet);
    const std::string prefix = "198.19." + std::to_string(subnet) + ".";
    const std::string mtu = std::to_string(options.linkMtu);
    bool good = AddNamespace(target) && NoDad(target) && Ip(target, {"link", "set", "lo", "up"}) &&
                Ip(Router(), {"link", "add", routerSide, "type", "veth", "peer", "name", "t0", "netns", target}) &&
                Ip(Router(), {"addr", "add", prefix + "1/24", "dev", routerSide}) &&
                Ip(Router(), {"link", "set", routerSide, "mtu", mtu, "up"}) &&
                Ip(target, {"addr", "add", prefix + "2/24", "dev", "t0"});
    for (int extra = 0; good && extra < options.extraAddresses; ++extra)
        good = Ip(target, {"addr", "add", prefix + std::to_string(3 + extra) + "/24", "dev", "t0"});
    // The link comes up before the route is added, since the kernel refuses a gateway it cannot
    // reach.
    good = good && Ip(target, {"link", "set", "t0", "mtu", mtu, "up"}) &&
           Ip(target, {"route", "add", "default", "via", prefix + "1"});
    // Keeps the kernel from answering echo requests, so a program answering them in this namespace
    // is the only source of replies.
    if (good && !options.kernelAnswers)
        good = Sysctl(target, "net.ipv4.icmp_echo_ignore_all", "1");
    if (!good || !ipv6_)
        return good;
    const std::string prefix6 = "2001:db8:" + std::to_string(subnet) + "::";
    good = Ip(Router(), {"-6", "addr", "add", prefix6 + "1/64", "dev", routerSide, "nodad"});
    for (int host = 2; good && host < 3 + options.extraAddresses; ++host)
        good = Ip(target, {"-6", "addr", "add", prefix6 + std::to_string(host) + "/64", "dev", "t0", "nodad"});
    good = good && Ip(target, {"-6", "route", "add", "default", "via", prefix6 + "1"}) &&
           Sysctl(target, "net.ipv6.icmp.ratelimit", "0");
    if (good && !options.kernelAnswers)
        good = Sysctl(target, "net.ipv6.icmp.echo_ignore_all", "1");
    return good;
}

bool Testbed::UseHosts(const std::string& text)
{
    if (!error_.empty())
        return false;
    // This is also where `ip netns exec` looks for files to bind over /etc, so commands run that
    // way in the client see the same hosts.
    const std::string dir = NETNS_ETC_DIR + Client();
    mkdir(NETNS_ETC_DIR, 0755);
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/hosts";
    {
        std::ofstream file(path, std::ios::trunc);
        file << text;
        if (!file.flush()) {
            error_ = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!g_privateMounts) {
        error_ = "no private mount namespace for /etc/hosts: " + g_privateMountsWhy;
        return false;
    }
    if (mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        error_ = "mount --bind " + path + " /etc/hosts failed: " + std::strerror(errno);
        return false;
    }
    hostsBound_ = true;
    return true;
}

// For name "a" this deletes a-c, a-r and a-t12, but not a-t or a-tx: a target needs digits and
// nothing else after the "-t".
void Testbed::Remove(const std::string& name)
{
    const std::string target = name + "-t";
    for (const std::string& ns : ListNamespaces()) {
        const bool isTarget = StartsWith(ns, target) && ns.size() > target.size() &&
                              ns.find_first_not_of("0123456789", target.size()) == std::string::npos;
        if (ns == name + "-c" || ns == name + "-r" || isTarget)
            DeleteNamespace(ns);
    }
}

// setns moves only the calling thread, hence thread-self here, and the scope must end on the
// thread that began it.
NetnsScope::NetnsScope(const std::string& ns)
{
    previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open((NETNS_DIR + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (previous_ >= 0 && target >= 0)
        entered_ = setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
}

NetnsScope::~NetnsScope()
{
    if (entered_)
        setns(previous_, CLONE_NEWNET);
    if (previous_ >= 0)
        close(previous_);
}

NetnsProcess::NetnsProcess(const std::string& ns, const std::vector<std::string>& argv)
{
    pid_ = Launch(ns, argv, false, stdoutFd_);
}

NetnsProcess::~NetnsProcess()
{
    Stop();
}

// The first line must be exactly "ready"; end of output or another line gives false. Reading
// single bytes leaves whatever follows the newline in the pipe. The timeout starts afresh for each
// byte.
bool NetnsProcess::WaitReady(int timeoutMs)
{
    if (pid_ < 0)
        return false;
    std::string seen;
    for (;;) {
        pollfd readable{stdoutFd_, POLLIN, 0};
        if (poll(&readable, 1, timeoutMs) <= 0)
            return false;
        char c;
        if (read(stdoutFd_, &c, 1) != 1)
            return false;
        if (c == '\n')
            return seen == "ready";
        seen += c;
    }
}

int NetnsProcess::Stop()
{
    if (pid_ > 0)
        kill(pid_, SIGTERM);
    return Wait();
}

// Clearing pid_ and stdoutFd_ makes a repeated call harmless: it returns the stored status, and
// Stop cannot signal a pid that has since been reused. A process killed by Stop's SIGTERM reads as
// -1.
int NetnsProcess::Wait()
{
    if (pid_ > 0) {
        exitStatus_ = WaitExit(pid_);
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return exitStatus_;
}

}  // namespace netbed
