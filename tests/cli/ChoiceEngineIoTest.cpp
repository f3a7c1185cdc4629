// The command line's family choice laid over an EngineIo: which addresses the run's
// resolver step takes for a name with both families, with one lookup, and the code a
// failed lookup reports.
#include "cli/ChoiceEngineIo.h"
#include "engine/EchoProbe.h"
#include "tests/support/FakeEngineIo.h"

#include <gtest/gtest.h>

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

}  // namespace
