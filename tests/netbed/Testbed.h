// A small real network of Linux network namespaces for tests that need real sockets:
//
//   client (NAME-c)  c0 198.18.0.2/30 --- r0 198.18.0.1/30  router (NAME-r, forwarding)
//                                          rS 198.19.S.1/24 --- t0 198.19.S.2/24  target S (NAME-tS)
//
// The client's default route goes through the router; every target S has its own /24 and
// may carry further addresses 198.19.S.3, .4, ... Only 198.18.0.0/15 is ever used.
//
// With TestbedOptions::ipv6 the same links also carry IPv6 from the documentation prefix
// (addresses without duplicate detection, so they serve at once):
//
//   client c0 2001:db8::2/64 --- r0 2001:db8::1/64 (and fe80::1) router
//                                rS 2001:db8:S::1/64 --- t0 2001:db8:S::2/64 target S
//
// A test names its testbed with TestName ("nvb<pid>x<token>-<tag>", the token drawn once
// per process), so parallel test processes never meet. A Testbed removes exactly the
// namespaces it made when it goes away, on failure too, and on SIGINT or SIGTERM of the
// process (unless the program handles those itself); it never removes anything by a name
// pattern, so another job's live testbed is never touched. What a killed process leaves
// stays until its owner removes it (`nelvar-testbed down NAME`).
//
// A test enters the client namespace with NetnsScope on its own thread; threads started
// afterwards (the worker) inherit it. Names with several addresses come from the client's
// hosts file: PrepareTestProcess() (first thing in main, while single-threaded) gives the
// process a private mount namespace, and Testbed::UseHosts() binds the hosts file over
// /etc/hosts there, as `ip netns exec` does with /etc/netns/NAME/hosts.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace netbed {

constexpr const char* CLIENT_ADDRESS = "198.18.0.2";
constexpr const char* ROUTER_ADDRESS = "198.18.0.1";  // the router's side of the client link
constexpr const char* CLIENT_ADDRESS6 = "2001:db8::2";
constexpr const char* ROUTER_ADDRESS6 = "2001:db8::1";
constexpr const char* ROUTER_LINK_LOCAL = "fe80::1";  // the router's on r0; the client reaches it via c0

// "198.19.S.H": address H of target subnet S (H = 2 is the target's first address).
std::string TargetAddress(int subnet, int host = 2);
// "2001:db8:S::H", its IPv6 counterpart.
std::string TargetAddress6(int subnet, int host = 2);

struct CommandResult {
    int status = -1;     // exit status, or -1 when the program could not be run
    std::string output;  // stdout and stderr together
};
// Runs a program with these arguments (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv);

// Empty when this process can build a testbed; otherwise the reason it cannot.
std::string WhyNoTestbed();

// First thing in a test program's main: a private mount namespace, so that a hosts file
// can be bound over /etc/hosts for this process only. Returns false if that failed.
bool PrepareTestProcess();

struct TestbedOptions {
    int clientMtu = 1500;  // of the client's link to the router (IPv6 needs 1280 or more)
    bool ipv6 = false;     // IPv6 addresses and routes beside the IPv4 ones, on every target too
};

struct TargetOptions {
    int linkMtu = 1500;         // of the router-to-target link, both ends
    bool kernelAnswers = true;  // false: net.ipv4.icmp_echo_ignore_all=1 in the target
    int extraAddresses = 0;     // 198.19.S.3 onwards
};

class Testbed {
public:
    // Builds the client and the router under `name`. Check Error() afterwards.
    explicit Testbed(std::string name, const TestbedOptions& options = {});
    // "nvb<pid>x<token>-<tag>", unique to this process.
    static std::string TestName(const std::string& tag);
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Empty while every step so far succeeded; else the first failing command and its output.
    const std::string& Error() const { return error_; }
    const std::string& Name() const { return name_; }
    std::string Client() const { return name_ + "-c"; }
    std::string Router() const { return name_ + "-r"; }
    std::string Target(int subnet) const { return name_ + "-t" + std::to_string(subnet); }

    // Adds target S (1 to 250) behind the router. False (and Error()) on failure.
    bool AddTarget(int subnet, const TargetOptions& options = {});
    // Runs `ip -n NAMESPACE ARGS...`.
    bool Ip(const std::string& ns, const std::vector<std::string>& args);
    // Sets a sysctl (e.g. "net.ipv4.ip_forward", "1") inside a namespace.
    bool Sysctl(const std::string& ns, const std::string& key, const std::string& value);

    // Writes /etc/netns/CLIENT/hosts (for `ip netns exec`) and binds it over /etc/hosts in
    // this process's mount namespace (see PrepareTestProcess).
    bool UseHosts(const std::string& text);

    // Keeps the namespaces when this object goes away (for `nelvar-testbed up`).
    void Keep() { keep_ = true; }

    // For `nelvar-testbed down NAME`: removes the testbed of that exact name that an earlier
    // `up` kept (NAME-c, NAME-r, NAME-t<number> and their /etc/netns folders).
    static void Remove(const std::string& name);

private:
    bool Step(const std::vector<std::string>& argv);
    // `ip netns add`; the namespace is then this testbed's to remove.
    bool AddNamespace(const std::string& ns);
    static void DeleteNamespace(const std::string& ns);
    bool NoDad(const std::string& ns);  // IPv6 testbeds: no duplicate address detection in `ns`

    std::string name_;
    std::string error_;
    std::vector<std::string> made_;  // the namespaces this testbed added, in order
    bool keep_ = false;
    bool hostsBound_ = false;
    bool ipv6_ = false;
};

// Enters a network namespace on the calling thread and returns to the previous one when
// it goes away.
class NetnsScope {
public:
    explicit NetnsScope(const std::string& ns);
    ~NetnsScope();
    NetnsScope(const NetnsScope&) = delete;
    NetnsScope& operator=(const NetnsScope&) = delete;
    bool Entered() const { return entered_; }

private:
    int previous_ = -1;
    bool entered_ = false;
};

// A program run inside a namespace, e.g. nelvar-icmppeer. It is sent SIGTERM and waited
// for when this object goes away.
class NetnsProcess {
public:
    NetnsProcess(const std::string& ns, const std::vector<std::string>& argv);
    ~NetnsProcess();
    NetnsProcess(const NetnsProcess&) = delete;
    NetnsProcess& operator=(const NetnsProcess&) = delete;

    // Waits up to timeoutMs for the line "ready" on the program's stdout.
    bool WaitReady(int timeoutMs);
    // SIGTERM, then waits; returns the exit status (-1 if it died of a signal or never ran).
    int Stop();
    // Waits for the program to end by itself; returns its exit status as Stop does.
    int Wait();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int exitStatus_ = -1;
};

}  // namespace netbed
