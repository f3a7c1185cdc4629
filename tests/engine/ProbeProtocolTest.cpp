// nelvar-probe as built, over the socket pair the programs start it with: the hello and its
// version check, a table of records it must refuse (each answered with the reason, the
// probe still serving after it), an echo request to loopback answered by its reply alone
// with the probe's own times and a send the kernel refuses by its errno (as root, in a
// network namespace of the test's own), and its end when the program ends.
#include "engine/IcmpWire.h"
#include "engine/posix/ProbeClient.h"
#include "engine/posix/ProbeProtocol.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The probe started as the programs start it: its end of a pair on PROBE_CHANNEL_FD.
struct StartedProbe {
    int channel = -1;
    // Whoever starts the probe must reap this child; EndsCleanly does so, and tests that don't
    // call it wait on the pid themselves.
    pid_t pid = -1;
};

// Forks and replaces the child with the binary at path, leaving the caller with the open channel
// and the child's pid. A failed execve isn't reported here: it shows later as a greeting without
// an answer.
StartedProbe StartProbe(const char* path = NELVAR_PROBE_BUILD_PATH)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The duplicate doesn't carry close-on-exec, so it alone survives execve, while both
        // original ends of the pair vanish from the probe.
        dup2(pair[1], PROBE_CHANNEL_FD);
        char* const argv[] = {const_cast<char*>("nelvar-probe"), nullptr};
        char* const envp[] = {nullptr};
        execve(path, argv, envp);
        // _exit keeps the forked copy of the test runner from running exit handlers or flushing
        // output buffered before the fork a second time.
        _exit(127);
    }
    // With this copy left open, the parent would itself hold the probe's end, and a recv on the
    // channel would never report the end after the probe exits.
    close(pair[1]);
    return {pair[0], pid};
}

// The next record within two seconds; empty at the end or on silence.
std::vector<uint8_t> Next(int channel)
{
    pollfd wait{channel, POLLIN, 0};
    if (poll(&wait, 1, 2000) <= 0)
        return {};
    // SOCK_SEQPACKET keeps record boundaries: one recv takes one record and drops whatever doesn't
    // fit, so the buffer has room for the largest.
    std::vector<uint8_t> record(PROBE_LARGEST_RECORD);
    const ssize_t n = recv(channel, record.data(), record.size(), MSG_DONTWAIT);
    // recv gives 0 at the end and -1 on failure, and both become an empty vector. A caller can't
    // tell silence, the end and an empty record apart.
    record.resize(n > 0 ? size_t(n) : 0);
    return record;
}

// Sends a hello with the given version and returns the probe's own. It has to come before other
// records on a new channel. A missing or wrongly sized answer fails the test and returns the blank
// hello.
ProbeHello Greet(int channel, uint32_t version = PROBE_PROTOCOL_VERSION)
{
    ProbeHello hello;
    hello.version = version;
    EXPECT_EQ(send(channel, &hello, sizeof hello, MSG_NOSIGNAL), ssize_t(sizeof hello));
    const std::vector<uint8_t> answer = Next(channel);
    ProbeHello got{};
    // The struct's own initialisers supply the type that the hello above is sent with, so it is
    // cleared here: an answer that never came must not look like a real hello.
    got.type = 0;
    EXPECT_EQ(answer.size(), sizeof got);
    if (answer.size() == sizeof got)
        std::memcpy(&got, answer.data(), sizeof got);
    return got;
}

// Exited with status 0 within two seconds after the pair closed: not killed, not crashed.
::testing::AssertionResult EndsCleanly(StartedProbe& probe)
{
    // The close comes first because it is what tells the probe to stop; waiting before it would
    // only run out the time.
    close(probe.channel);
    // 200 rounds of 10 ms make the two seconds. WNOHANG returns 0 while the child still runs, so
    // each round only looks and then sleeps.
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        const pid_t done = waitpid(probe.pid, &status, WNOHANG);
        if (done == probe.pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "it ended with status " << status;
        }
        usleep(10000);
    }
    // A probe that ignores the close is killed and reaped, so that neither a running process nor a
    // zombie outlives the test.
    kill(probe.pid, SIGKILL);
    waitpid(probe.pid, nullptr, 0);
    return ::testing::AssertionFailure() << "it did not end when its program's end closed";
}

// Joins header and message exactly as given. messageLength isn't filled in or checked here, which
// lets a case send a length that disagrees with the bytes behind it.
std::vector<uint8_t> Record(const ProbeSend& head, const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> record(sizeof head + message.size());
    std::memcpy(record.data(), &head, sizeof head);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!message.empty())
        std::memcpy(record.data() + sizeof head, message.data(), message.size());
    return record;
}

// Makes a valid echo request with identifier 0x1234 and sequence 7, then overwrites type and code
// so that a case can spoil just those. Below the header size nothing is built: Echo(8, 6) is six
// filler bytes.
std::vector<uint8_t> Echo(uint8_t type = ICMP_TYPE_ECHO_REQUEST, size_t length = 40, uint8_t code = 0)
{
    std::vector<uint8_t> message(length, PROBE_DATA_BYTE);
    if (length >= ICMP_HEADER_BYTES) {
        BuildEchoRequest(message.data(), length, 0x1234, 7);
        message[0] = type;
        message[1] = code;
    }
    return message;
}

ProbeSend Send4(uint32_t share = 9)
{
    ProbeSend head;
    head.share = share;
    head.family = 4;
    head.destination[0] = 127;
    head.destination[3] = 1;
    return head;
}

struct RefusedCase {
    const char* what;
    // A function rather than the bytes, so each record is built only when its turn comes.
    std::function<std::vector<uint8_t>()> record;
    int error;
};

// One probe takes all the cases in turn, so the answer to each case also proves that the refusal
// before it did no harm. EPROTO stands for a record whose shape is wrong, EINVAL for a well-formed
// one asking for something not allowed, and EMSGSIZE for too much data.
TEST(ProbeProtocol, RefusesEveryMalformedRecordAndGoesOnServing)
{
    const auto with = [](const std::function<void(ProbeSend&)>& change, std::vector<uint8_t> message = Echo()) {
        ProbeSend head = Send4();
        // The right length is set before the change runs, so a change can spoil it: with the
        // default message of 40 bytes, adding 1 announces 41.
        head.messageLength = uint32_t(message.size());
        change(head);
        return Record(head, message);
    };
    const RefusedCase cases[] = {
        {"an empty record", [] { return std::vector<uint8_t>(); }, EPROTO},
        {"a type alone, too short for any record",
         [] {
             return std::vector<uint8_t>{PROBE_SEND, 0, 0, 0};
         },
         EPROTO},
        {"an unknown type", [] { return std::vector<uint8_t>{99, 0, 0, 0, 9, 0, 0, 0}; }, EPROTO},
        {"a send cut short of its header",
         [] {
             std::vector<uint8_t> record = Record(Send4(), {});
             // Four bytes short of the header and with no message, so the probe can't read a whole
             // ProbeSend from it.
             record.resize(sizeof(ProbeSend) - 4);
             return record;
         },
         EPROTO},
        {"a length that is not the message's", [&] { return with([](ProbeSend& h) { h.messageLength += 1; }); },
         EPROTO},
        {"a second hello",
         [] {
             const ProbeHello hello;
             std::vector<uint8_t> record(sizeof hello);
             std::memcpy(record.data(), &hello, sizeof hello);
             return record;
         },
         EPROTO},
        {"a close of the wrong size", [] { return std::vector<uint8_t>{PROBE_CLOSE, 0, 0, 0, 9, 0, 0, 0, 0}; }, EPROTO},
        {"family 5", [&] { return with([](ProbeSend& h) { h.family = 5; }); }, EINVAL},
        {"family 0", [&] { return with([](ProbeSend& h) { h.family = 0; }); }, EINVAL},
        {"share 0", [&] { return with([](ProbeSend& h) { h.share = 0; }); }, EINVAL},
        {"TTL 0", [&] { return with([](ProbeSend& h) { h.hopLimit = 0; }); }, EINVAL},
        {"TTL 256", [&] { return with([](ProbeSend& h) { h.hopLimit = 256; }); }, EINVAL},
        {"Don't Fragment 2", [&] { return with([](ProbeSend& h) { h.dontFragment = 2; }); }, EINVAL},
        {"a source of the other family", [&] { return with([](ProbeSend& h) { h.sourceFamily = 6; }); }, EINVAL},
        {"an IPv4 destination longer than 4 bytes", [&] { return with([](ProbeSend& h) { h.destination[9] = 1; }); },
         EINVAL},
        {"an IPv4 destination with a scope", [&] { return with([](ProbeSend& h) { h.scope = 2; }); }, EINVAL},
        {"an echo reply (type 0)", [&] { return with([](ProbeSend&) {}, Echo(ICMP_TYPE_ECHO_REPLY)); }, EINVAL},
        {"a timestamp request (type 13)", [&] { return with([](ProbeSend&) {}, Echo(13)); }, EINVAL},
        {"an ICMPv6 echo request on IPv4", [&] { return with([](ProbeSend&) {}, Echo(ICMP6_TYPE_ECHO_REQUEST)); },
         EINVAL},
        {"an IPv4 echo request on IPv6",
         [&] {
             return with(
                 [](ProbeSend& h) {
                     h.family = 6;
                     // The IPv4 bytes have to go first. With the leading 127 left in, the address
                     // would not be ::1, and the case would no longer differ from a valid request
                     // by its ICMP type alone.
                     std::memset(h.destination, 0, 16);
                     h.destination[15] = 1;
                 },
                 Echo(ICMP_TYPE_ECHO_REQUEST));
         },
         EINVAL},
        {"an echo request of code 1", [&] { return with([](ProbeSend&) {}, Echo(ICMP_TYPE_ECHO_REQUEST, 40, 1)); },
         EINVAL},
        {"a message shorter than an ICMP header", [&] { return with([](ProbeSend&) {}, Echo(8, 6)); }, EINVAL},
        {"a message longer than an IP packet",
         [&] { return with([](ProbeSend&) {}, Echo(ICMP_TYPE_ECHO_REQUEST, PROBE_LARGEST_MESSAGE + 1)); }, EMSGSIZE},
        {"a record longer than any the probe takes",
         [&] { return with([](ProbeSend&) {}, Echo(ICMP_TYPE_ECHO_REQUEST, PROBE_LARGEST_MESSAGE + 20000)); },
         EMSGSIZE},
    };

    StartedProbe probe = StartProbe();
    ASSERT_EQ(Greet(probe.channel).version, PROBE_PROTOCOL_VERSION);
    for (const RefusedCase& c : cases) {
        const std::vector<uint8_t> record = c.record();
        // The first case sends zero bytes, which the receiver's recv reports as 0 just as it does
        // a closed pair; the expected answer shows that the probe tells the two apart.
        // MSG_NOSIGNAL turns a dead probe into a failed assertion instead of a SIGPIPE that kills
        // the test.
        ASSERT_EQ(send(probe.channel, record.data(), record.size(), MSG_NOSIGNAL), ssize_t(record.size())) << c.what;
        const std::vector<uint8_t> answer = Next(probe.channel);
        // Stops the test on a wrong size, since the memcpy below reads a whole ProbeSent.
        ASSERT_EQ(answer.size(), sizeof(ProbeSent)) << c.what << ": no answer (the probe ended?)";
        ProbeSent sent;
        std::memcpy(&sent, answer.data(), sizeof sent);
        EXPECT_EQ(sent.type, PROBE_SENT) << c.what;
        EXPECT_EQ(sent.error, c.error) << c.what << ": " << std::strerror(sent.error);
        EXPECT_EQ(sent.sentMicros, 0u) << c.what << ": something was sent";
    }
    EXPECT_TRUE(EndsCleanly(probe));
}

TEST(ProbeProtocol, AProgramOfAnotherVersionIsAnsweredWithTheProbesAndLeft)
{
    StartedProbe probe = StartProbe();
    const ProbeHello answer = Greet(probe.channel, PROBE_PROTOCOL_VERSION + 7);
    EXPECT_EQ(answer.magic, PROBE_MAGIC);
    EXPECT_EQ(answer.version, PROBE_PROTOCOL_VERSION);
    // It serves nothing to that program: the pair ends.
    EXPECT_TRUE(Next(probe.channel).empty());
    int status = 0;
    // The channel is still open here, so the probe has to leave because of the version, not
    // because its program closed the pair.
    waitpid(probe.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    close(probe.channel);
}

TEST(ProbeProtocol, AProbeOfAnotherVersionIsRefusedWithAClearMessage)
{
    std::string message;
    EXPECT_EQ(ProbeClient::Start(NELVAR_WRONG_VERSION_PROBE_PATH, message), nullptr);
    EXPECT_NE(message.find("speaks version " + std::to_string(PROBE_PROTOCOL_VERSION + 1)), std::string::npos)
        << message;
    EXPECT_NE(message.find("install nelvar-probe of the same release"), std::string::npos) << message;
    // No file at all is no probe, and nothing to say.
    EXPECT_EQ(ProbeClient::Start("/nonexistent/nelvar-probe", message), nullptr);
    // The first Start left text in message, so this also checks that a missing file clears it.
    EXPECT_EQ(message, "");
}

TEST(ProbeProtocol, NotStartedByAProgramItRefusesToRun)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The test process may have inherited something under this number; closing it makes sure
        // the probe finds no channel there.
        close(PROBE_CHANNEL_FD);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        execl(NELVAR_PROBE_BUILD_PATH, "nelvar-probe", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Status 2 is the probe's own refusal; 127 would mean that execl failed and the probe never
    // ran.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(ProbeProtocol, EndsWhenItsProgramEndsThoughThePairStaysOpen)
{
    // The program is a child that starts the probe and is then killed; this process keeps
    // a copy of the program's end, so only the parent-death signal can end the probe, and
    // its end of the pair then closes.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const pid_t program = fork();
    if (program == 0) {
        // The probe must be a child of the program, not of this process, because a parent-death
        // signal follows the death of the direct parent.
        if (fork() == 0) {
            dup2(pair[1], PROBE_CHANNEL_FD);
            char* const argv[] = {const_cast<char*>("nelvar-probe"), nullptr};
            char* const envp[] = {nullptr};
            execve(NELVAR_PROBE_BUILD_PATH, argv, envp);
            _exit(127);
        }
        pause();
        _exit(0);
    }
    // Once the program is dead too, the probe holds the last copy of this end, so the hang-up
    // awaited below can come only from the probe's exit.
    close(pair[1]);
    // The greeting is finished before the kill, so the probe is known to be running and serving
    // when its parent dies.
    ASSERT_EQ(Greet(pair[0]).version, PROBE_PROTOCOL_VERSION);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    pollfd wait{pair[0], POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 2000), 1) << "the probe still runs after its program ended";
    char byte;
    // poll also returns 1 for a waiting record; a recv of 0 shows that it was the end. The probe
    // is a grandchild, so waitpid can't be used to watch it.
    EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 0);
    close(pair[0]);
}

// Runs `body` in a child in a network namespace of its own (loopback up, the datagram
// range closed as every new namespace has it); the child's failures are the test's.
void InOwnNetwork(const std::function<void()>& body)
{
    // unshare changes the process that calls it, so a child makes the move and the test runner
    // keeps its own network.
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        // The socket is only a handle for the interface ioctls. Being opened after unshare, it
        // acts on the new namespace's loopback, which starts out down.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        ioctl(fd, SIOCGIFFLAGS, &request);
        request.ifr_flags |= IFF_UP;
        ioctl(fd, SIOCSIFFLAGS, &request);
        close(fd);
        body();
        // Assertion failures are recorded in the child's memory, which the parent can't see, so
        // the exit status carries them over. A failed ASSERT in body only returns from body and
        // still ends up here.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the case failed in its namespace (its output is above)";
}

TEST(ProbeProtocol, ARequestIsAnsweredByItsReplyAloneAndARefusedSendByItsErrno)
{
    if (geteuid() != 0)
        NELVAR_SKIP_OR_FAIL("the probe opens raw sockets only as root or with its capability");
    InOwnNetwork([] {
        // Started inside the child, so that the probe inherits the new namespace.
        StartedProbe probe = StartProbe();
        const ProbeHello hello = Greet(probe.channel);
        ASSERT_EQ(hello.error4, 0) << std::strerror(hello.error4);
        ProbeSend head = Send4(42);
        head.sequence = 7;
        std::vector<uint8_t> message = Echo();
        message[2] = message[3] = 0xee;  // a wrong checksum: the probe writes its own
        head.messageLength = uint32_t(message.size());
        const std::vector<uint8_t> record = Record(head, message);
        ASSERT_EQ(send(probe.channel, record.data(), record.size(), 0), ssize_t(record.size()));
        // No word on a request that went out: the next record is its reply (the kernel
        // answers only a request whose checksum is right).
        const std::vector<uint8_t> answerRecord = Next(probe.channel);
        ASSERT_GT(answerRecord.size(), sizeof(ProbeAnswer));
        ProbeAnswer answer;
        std::memcpy(&answer, answerRecord.data(), sizeof answer);
        EXPECT_EQ(answer.type, PROBE_ANSWER);
        EXPECT_EQ(answer.share, 42u);
        EXPECT_NE(answer.sentMicros, 0u);
        EXPECT_GE(answer.receivedMicros, answer.sentMicros);
        EXPECT_EQ(answer.messageLength, answerRecord.size() - sizeof answer);
        const uint8_t* ip = answerRecord.data() + sizeof answer;
        // The answer holds the IP packet: 20 bytes of IPv4 header and the 40 of the message, 60 in
        // all.
        ASSERT_EQ(answer.messageLength, 20 + message.size());
        // The first ICMP byte. On loopback a raw socket can see the outgoing request as well; had
        // the probe passed that on, the type here would be 8.
        EXPECT_EQ(ip[20], ICMP_TYPE_ECHO_REPLY);
        uint16_t identifier = 0;
        ASSERT_TRUE(AnsweredIdentifier(ip, answer.messageLength, true, identifier));
        EXPECT_EQ(identifier, 0x1234);

        // This namespace has loopback alone: the kernel refuses a send anywhere else, and
        // the word names the request.
        head.sequence = 8;
        head.destination[0] = 198;
        head.destination[1] = 18;
        head.destination[3] = 1;
        const std::vector<uint8_t> unroutable = Record(head, message);
        ASSERT_EQ(send(probe.channel, unroutable.data(), unroutable.size(), 0), ssize_t(unroutable.size()));
        const std::vector<uint8_t> sentRecord = Next(probe.channel);
        ASSERT_EQ(sentRecord.size(), sizeof(ProbeSent));
        ProbeSent sent;
        std::memcpy(&sent, sentRecord.data(), sizeof sent);
        EXPECT_EQ(sent.type, PROBE_SENT);
        EXPECT_EQ(sent.share, 42u);
        // Only the header was changed to 8 while the message still carries 7, so the word takes
        // its number from the header.
        EXPECT_EQ(sent.sequence, 8u);
        EXPECT_EQ(sent.error, ENETUNREACH) << std::strerror(sent.error);
        // Called within the child because only the process that started the probe can wait for it.
        EXPECT_TRUE(EndsCleanly(probe));
    });
}

}  // namespace
