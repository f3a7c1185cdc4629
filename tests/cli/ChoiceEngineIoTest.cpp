// The command line's choices laid over an EngineIo: which addresses the run's resolver
// step takes for a name with both families, with one lookup, and the code a failed lookup
// reports; the -I source handed to every socket the runs open, and a refused one reported
// as the run's socket error.
#include "cli/ChoiceEngineIo.h"
#include "run/RunAssembly.h"
#include "cli/CliRun.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "run/ThreadPing.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>

namespace {

std::vector<std::string> Texts(const ResolveResult& result)
{
    std::vector<std::string> texts;
    for (const NetAddress& address : result.addresses)
        texts.push_back(address.text);
    return texts;
}

TEST(ChoiceEngineIoTest, TheFamilyDecidesWhichAddressesAreTaken)
{
    const struct {
        CliFamily family;
        std::string host;
        std::vector<std::string> addresses;
        std::vector<AddressFamily> lookups;
    } cases[] = {
        {CLI_FAMILY_ANY, "both", {"198.18.0.2", "198.18.0.3"}, {FAMILY_ANY}},
        {CLI_FAMILY_ANY, "six", {"2001:db8::2"}, {FAMILY_ANY}},
        {CLI_FAMILY_IPV4, "both", {"198.18.0.2", "198.18.0.3"}, {FAMILY_IPV4}},
        {CLI_FAMILY_IPV4, "six", {}, {FAMILY_IPV4}},
        {CLI_FAMILY_IPV6, "both", {"2001:db8::2"}, {FAMILY_IPV6}},
        {CLI_FAMILY_IPV6, "six", {"2001:db8::2"}, {FAMILY_IPV6}},
        {CLI_FAMILY_IPV6, "four", {}, {FAMILY_IPV6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " with family " + std::to_string(c.family));
        FakeEngineIo fake;
        fake.AddHost("both", {"198.18.0.2", "2001:db8::2", "198.18.0.3"});
        fake.AddHost("six", {"2001:db8::2"});
        fake.AddHost("four", {"198.18.0.2"});
        ChoiceEngineIo io(fake, c.family, "");
        const ResolveResult result = ResolveHost(io, c.host);
        EXPECT_EQ(Texts(result), c.addresses);
        EXPECT_EQ(fake.ResolvedFamilies(), c.lookups);
        // A name without an address of the family fails with the resolver's own code.
        EXPECT_EQ(result.resolverCode != 0, c.addresses.empty());
        if (c.family == CLI_FAMILY_IPV6 && c.addresses.empty()) {
            EXPECT_EQ(result.resolverCode, EAI_NONAME);
        }
    }
}

// A source address keeps a name's addresses of its family when there are any, as ping
// takes the family from it; -4 and -6 still decide alone.
TEST(ChoiceEngineIoTest, ASourceAddressChoosesTheNamesFamily)
{
    const struct {
        CliFamily family;
        std::string source;
        std::string host;
        std::vector<std::string> addresses;
    } cases[] = {
        {CLI_FAMILY_ANY, "2001:db8::9", "both", {"2001:db8::2"}},
        {CLI_FAMILY_ANY, "198.18.0.9", "both", {"198.18.0.2", "198.18.0.3"}},
        {CLI_FAMILY_ANY, "eth1", "both", {"198.18.0.2", "2001:db8::2", "198.18.0.3"}},
        // Nothing of the source's family: the list stays, and the socket refuses the source.
        {CLI_FAMILY_ANY, "2001:db8::9", "four", {"198.18.0.2"}},
        {CLI_FAMILY_ANY, "198.18.0.9", "six", {"2001:db8::2"}},
        {CLI_FAMILY_IPV4, "2001:db8::9", "both", {"198.18.0.2", "198.18.0.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " from " + c.source);
        FakeEngineIo fake;
        fake.AddHost("both", {"198.18.0.2", "2001:db8::2", "198.18.0.3"});
        fake.AddHost("six", {"2001:db8::2"});
        fake.AddHost("four", {"198.18.0.2"});
        ChoiceEngineIo io(fake, c.family, c.source);
        const ResolveResult result = io.Resolve(c.host, FAMILY_ANY);
        EXPECT_EQ(Texts(result), c.addresses);
        EXPECT_EQ(result.resolverCode, 0);
        EXPECT_EQ(fake.ResolvedNames().size(), 1u) << "one lookup";
    }
}

// One choice serves run after run: each host gets its own answer.
TEST(ChoiceEngineIoTest, EachHostGetsItsOwnAnswer)
{
    FakeEngineIo fake;
    fake.AddHost("both", {"198.18.0.2", "2001:db8::2"});
    fake.AddHost("other", {"198.18.0.4", "2001:db8::4"});
    ChoiceEngineIo io(fake, CLI_FAMILY_IPV6, "");
    EXPECT_EQ(Texts(ResolveHost(io, "both")), std::vector<std::string>{"2001:db8::2"});
    EXPECT_EQ(Texts(ResolveHost(io, "other")), std::vector<std::string>{"2001:db8::4"});
    EXPECT_EQ(Texts(io.Resolve("both", FAMILY_IPV6)), std::vector<std::string>{"2001:db8::2"});
    EXPECT_EQ(fake.ResolvedNames(), (std::vector<std::string>{"both", "other", "both"}));
}

// The scripted network, recording what each socket was given as its source.
class SourcedEngineIo : public FakeEngineIo {
public:
    SocketHandle OpenSocket(AddressFamily family, int& error) override
    {
        ++opened;
        return FakeEngineIo::OpenSocket(family, error);
    }
    int SetSource(SocketHandle socket, const std::string& interfaceOrAddress, int& error) override
    {
        sources.push_back(interfaceOrAddress);
        EXPECT_NE(socket, INVALID_SOCKET_HANDLE);
        sentBeforeSource.push_back(Sent().size());
        if (refusal != 0) {
            error = refusal;
            return -1;
        }
        return 0;
    }

    int refusal = 0;  // errno SetSource fails with; 0: it takes the source
    int opened = 0;
    std::vector<std::string> sources;
    std::vector<size_t> sentBeforeSource;  // requests sent when each source was given
};

struct CliResult {
    int status = -1;
    std::string out;
};

CliResult RunThrough(EngineIo& io, const std::vector<std::string>& args)
{
    StopSignal stop;
    CliResult result;
    const RunFunction run = [&](RunAssembly& assembly, StopSignal& runStop) { assembly.Run(io, runStop); };
    result.status = CliMain(
        args, run, [&](const std::string& t) { result.out += t; }, [&](const std::string& t) { result.out += t; },
        stop);
    return result;
}

// Every socket the run opens for the addresses gets the source before its first request, as given (the
// engine judges it); without -I the engine is never asked.
TEST(ChoiceEngineIoTest, EverySocketGetsTheSourceBeforeItSends)
{
    for (const std::string source : {"", "eth1", "198.18.0.9", "2001:db8::9"}) {
        SCOPED_TRACE("-I '" + source + "'");
        SourcedEngineIo fake;
        fake.AddHost("two", {"198.18.0.2", "198.18.0.3"});
        fake.AddPeer("198.18.0.2", FakePeer{});
        fake.AddPeer("198.18.0.3", FakePeer{});
        ChoiceEngineIo io(fake, CLI_FAMILY_ANY, source);
        const CliResult cli = RunThrough(io, {"-c", "2", "-i", "0", "two"});
        EXPECT_EQ(cli.status, 0) << cli.out;
        EXPECT_EQ(fake.Sent().size(), 4u);
        if (source.empty()) {
            EXPECT_TRUE(fake.sources.empty());
            continue;
        }
        ASSERT_GE(fake.opened, 1);
        EXPECT_EQ(fake.sources, std::vector<std::string>(size_t(fake.opened), source));
        EXPECT_EQ(fake.sentBeforeSource.front(), 0u);
        EXPECT_EQ(fake.OpenSockets(), 0);
    }
}

// A source the engine refuses fails the socket: it is closed, nothing is sent, and the run
// reports the socket error with the engine's code, as for any socket that cannot be had.
// The interface's own default refuses every source.
TEST(ChoiceEngineIoTest, ARefusedSourceIsTheRunsSocketError)
{
    SourcedEngineIo refusing;
    refusing.refusal = EADDRNOTAVAIL;
    FakeEngineIo plain;  // the default SetSource
    const struct {
        const char* name;
        FakeEngineIo& fake;
        int code;
    } cases[] = {{"refused by the system", refusing, EADDRNOTAVAIL}, {"not offered", plain, EOPNOTSUPP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.fake.AddHost("peer", {"198.18.0.2"});
        c.fake.AddPeer("198.18.0.2", FakePeer{});
        ChoiceEngineIo io(c.fake, CLI_FAMILY_ANY, "198.18.0.9");
        int error = 0;
        EXPECT_EQ(io.OpenSocket(FAMILY_IPV4, error), INVALID_SOCKET_HANDLE);
        EXPECT_EQ(error, c.code);
        EXPECT_EQ(c.fake.OpenSockets(), 0);

        const CliResult cli = RunThrough(io, {"-c", "2", "-i", "0", "peer"});
        EXPECT_EQ(cli.status, 1);
        EXPECT_NE(cli.out.find("SOCKET() failed with error code " + std::to_string(c.code) + "\n"), std::string::npos)
            << cli.out;
        EXPECT_TRUE(c.fake.Sent().empty());
        EXPECT_EQ(c.fake.OpenSockets(), 0);
    }
}

}  // namespace
