// The testbed itself and the peer program: what the engine and worker tests rely on.
#include "NetbedFixture.h"
#include "engine/EchoProbe.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// `ip netns add NAME` leaves a file at /run/netns/NAME for as long as the namespace is kept by
// name, so a stat of that path answers without running a program. Every failure of stat counts as
// "does not exist".
bool NamespaceExists(const std::string& ns)
{
    struct stat info {};
    return stat(("/run/netns/" + ns).c_str(), &info) == 0;
}

// Reads every entry as an IPv4 sockaddr, so the list must come from a lookup limited to AF_INET.
// The order of the list is kept, because the hosts file test compares it; a null list gives no
// texts, and the caller still frees the list.
std::vector<std::string> Addresses(const addrinfo* list)
{
    std::vector<std::string> texts;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text, sizeof text);
        texts.push_back(text);
    }
    return texts;
}

using TestbedTest = NetbedTest;

// A testbed removes what it made and nothing else: not a namespace named like one of its
// own that it did not make, not what another (here: a dead) process left.
TEST_F(TestbedTest, NamespacesGoAwayWithTheTestbedAndNothingElseDoes)
{
    // The child exits at once, which yields a process id that was real and is now dead. The
    // orphan's name is built from it, so it looks like what a killed test process leaves behind.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string orphan = "nvb" + std::to_string(child) + "x000000-orphan-c";
    std::string client, target, foreign;
    {
        netbed::Testbed bed(netbed::Testbed::TestName("gone"));
        NETBED_ASSERT_UP(bed);
        ASSERT_TRUE(bed.AddTarget(1)) << bed.Error();
        client = bed.Client();
        target = bed.Target(1);
        // Target() only composes a name. Subnet 9 is never added through the testbed, so this
        // namespace carries the testbed's own prefix without being on its list of made namespaces.
        foreign = bed.Target(9);
        for (const std::string& other : {foreign, orphan})
            ASSERT_EQ(netbed::RunCommand({"ip", "netns", "add", other}).status, 0) << other;
        EXPECT_TRUE(NamespaceExists(client));
        EXPECT_TRUE(NamespaceExists(target));
    }
    EXPECT_FALSE(NamespaceExists(client));
    EXPECT_FALSE(NamespaceExists(target));
    // These checks do not abort the test, so the loop reaches both deletions; the two namespaces
    // were added by hand and no testbed removes them.
    for (const std::string& other : {foreign, orphan}) {
        EXPECT_TRUE(NamespaceExists(other)) << other << " was not the testbed's to remove";
        netbed::RunCommand({"ip", "netns", "del", other});
    }
}

// SIGTERM (as ctest or a user's kill sends it) still removes the testbed's namespaces.
TEST_F(TestbedTest, ATerminatedTestProcessRemovesItsNamespaces)
{
    int fds[2];
    // The pipe brings the child's namespace names to the parent, and its end of file tells the
    // parent that building is over.
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        netbed::Testbed bed(netbed::Testbed::TestName("killed"));
        // On a failed build the child sends nothing, so the parent finds no space in the text and
        // fails with a message instead of waiting.
        const std::string names = bed.Error().empty() && bed.AddTarget(1) ? bed.Client() + " " + bed.Target(1) : "";
        if (write(fds[1], names.data(), names.size()) < 0 || close(fds[1]) != 0)
            _exit(1);
        // SIGTERM should end the child here. If the signal were swallowed, pause() would return
        // and the normal exit would fail the WIFSIGNALED check in the parent.
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // The parent has to drop its own copy of the write end, or the read loop below would never see
    // end of file.
    close(fds[1]);
    std::string names;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        names.append(buffer, size_t(n));
    close(fds[0]);
    const size_t space = names.find(' ');
    ASSERT_NE(space, std::string::npos) << "the child could not build its testbed";
    const std::string client = names.substr(0, space);
    const std::string target = names.substr(space + 1);
    // Seeing the namespace alive before the signal is what makes its absence afterwards mean
    // something.
    EXPECT_TRUE(NamespaceExists(client));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // Cleaning up must not hide the signal: the parent still has to see a death by SIGTERM, not an
    // ordinary exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_FALSE(NamespaceExists(client));
    EXPECT_FALSE(NamespaceExists(target));
    for (const std::string& ns : {client, target})  // only if the test failed
        if (NamespaceExists(ns))
            netbed::RunCommand({"ip", "netns", "del", ns});
}

// A step that fails says which command it was and what the command said.
TEST_F(TestbedTest, AFailedStepNamesItsCommandAndItsError)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1)) << bed.Error();
    // The second call fails at its first command, because the namespace NAME-t1 already exists.
    EXPECT_FALSE(bed.AddTarget(1));
    EXPECT_NE(bed.Error().find("`ip netns add " + bed.Target(1) + "` failed: "), std::string::npos) << bed.Error();
    EXPECT_NE(bed.Error().find("File exists"), std::string::npos) << bed.Error();
}

TEST_F(TestbedTest, ClientReachesTargetsThroughTheRouter)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1)) << bed.Error();
    // iputils' ping from the client namespace reaches the target...
    EXPECT_EQ(netbed::RunCommand(
                  {"ip", "netns", "exec", bed.Client(), "ping", "-c", "1", "-W", "2", netbed::TargetAddress(1)})
                  .status,
              0);
    // ...and the first hop is the router.
    const netbed::CommandResult route =
        netbed::RunCommand({"ip", "-n", bed.Client(), "route", "get", netbed::TargetAddress(1)});
    EXPECT_NE(route.output.find(std::string("via ") + netbed::ROUTER_ADDRESS), std::string::npos) << route.output;
}

TEST_F(TestbedTest, HostsFileGivesThreeAddressesInFileOrder)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    // Link MTU 1500, a kernel that answers, and two extra addresses: the target holds .2, .3 and
    // .4, the three the hosts file names.
    ASSERT_TRUE(bed.AddTarget(1, {1500, true, 2})) << bed.Error();
    // Deliberately not in numeric order, so that sorting would show.
    ASSERT_TRUE(bed.UseHosts("198.19.1.4 multi.nelvar.test\n198.19.1.2 multi.nelvar.test\n"
                             "198.19.1.3 multi.nelvar.test\n"))
        << bed.Error();
    netbed::NetnsScope inside(bed.Client());
    ASSERT_TRUE(inside.Entered());

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type getaddrinfo gives one entry per address; without it each address would
    // come back once for every type and the comparison would fail.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("multi.nelvar.test", "0", &hints, &list), 0);
    EXPECT_EQ(Addresses(list), (std::vector<std::string>{"198.19.1.4", "198.19.1.2", "198.19.1.3"}));
    freeaddrinfo(list);

    // The engine's own lookup has to keep the file order as well, not only the C library's.
    const ResolveResult resolved = ResolveHost("multi.nelvar.test");
    std::vector<std::string> texts;
    for (const NetAddress& address : resolved.addresses)
        texts.push_back(address.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"198.19.1.4", "198.19.1.2", "198.19.1.3"}));
}

TEST_F(TestbedTest, PeerEndsOnTermAndAtItsTimeLimitAndRefusesBadArguments)
{
    netbed::Testbed& bed = Build();
    NETBED_ASSERT_UP(bed);
    ASSERT_TRUE(bed.AddTarget(1, {1500, false, 0})) << bed.Error();

    netbed::NetnsProcess terminated(bed.Target(1), {NELVAR_ICMPPEER_PATH, "--time-limit", "60"});
    ASSERT_TRUE(terminated.WaitReady(5000));
    const auto before = std::chrono::steady_clock::now();
    // Stop() returns -1 for a program killed by the signal, so 0 shows that the peer handled
    // SIGTERM and exited by itself. Its own limit of 60 seconds is too far off to explain an end
    // within two.
    EXPECT_EQ(terminated.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    netbed::NetnsProcess limited(bed.Target(1), {NELVAR_ICMPPEER_PATH, "--time-limit", "1"});
    ASSERT_TRUE(limited.WaitReady(5000));
    EXPECT_EQ(limited.Wait(), 0);  // ends by itself

    const std::vector<std::vector<std::string>> bad = {
        {},  // no time limit
        {"--time-limit", "0"},
        {"--time-limit", "5", "--delay", "198.19.1.2"},
        {"--time-limit", "5", "--odd", "wrong-id,bogus"},
        {"--time-limit", "5", "--flood", "1000"},
        {"--time-limit", "5", "--answer", "maybe"},
    };
    // Each list is copied so that the program path can go in front as argv[0]. For the empty list,
    // args.back() in the failure message is then that path.
    for (std::vector<std::string> args : bad) {
        args.insert(args.begin(), NELVAR_ICMPPEER_PATH);
        const netbed::CommandResult result = netbed::RunCommand(args);
        EXPECT_EQ(result.status, 2) << args.back();
        EXPECT_NE(result.output.find("usage:"), std::string::npos) << result.output;
    }
}

}  // namespace
