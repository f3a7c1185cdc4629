// Host names beyond ASCII: the resolver is asked for the name's IDNA form (xn--...), as
// name servers and hosts files hold it, whatever locale the process runs in. Names come
// from the client's private hosts file, so no lookup leaves the testbed.
#include "NetbedFixture.h"
#include "res/Resource.h"
#include "tests/support/ShippedRun.h"

#include <clocale>

namespace {

class IdnNetTest : public NetbedTest {
protected:
    // The report of a one-request run for `host` inside the client namespace.
    std::string Run(const std::string& host)
    {
        ShippedRun dialog;
        dialog.SetText(IDC_HOST, host);
        dialog.SetText(IDC_COUNT, "1");
        dialog.SetText(IDC_INTERVAL, "0");
        netbed::NetnsScope inside(testbed->Client());
        EXPECT_TRUE(inside.Entered());
        EXPECT_TRUE(dialog.Run()) << "the run did not end";  // its worker inherits the namespace
        return dialog.Output();
    }
};

TEST_F(IdnNetTest, ANameBeyondAsciiIsLookedUpInItsIdnaForm)
{
    // The test program never sets a locale: it runs in "C", whose character set is ASCII.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    netbed::Testbed& bed = Build();
    ASSERT_TRUE(bed.AddTarget(1, {1500, true, 2})) << bed.Error();
    const std::string first = netbed::TargetAddress(1, 2);
    const std::string second = netbed::TargetAddress(1, 3);
    const std::string third = netbed::TargetAddress(1, 4);
    ASSERT_TRUE(bed.UseHosts(first + " xn--bcher-kva.test\n" +
                             // A hosts file may also carry a name in UTF-8 as it is typed.
                             second +
                             " gr\xc3\xbc"
                             "n.test\n" +
                             third + " plain.test\n"))
        << bed.Error();
    const struct {
        const char* host;
        std::string address;  // empty: not resolved
    } cases[] = {
        {"b\xc3\xbc"
         "cher.test",
         first},
        {"B\xc3\x9c"
         "CHER.test",
         first},  // IDNA maps upper case to lower
        {"xn--bcher-kva.test", first},
        {"gr\xc3\xbc"
         "n.test",
         second},
        {"plain.test", third},
        {"b\xc3\xb6"
         "cher.test",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string report = Run(c.host);
        if (c.address.empty()) {
            EXPECT_EQ(report, std::string("Bad host name ") + c.host + "\n\r\n");
            continue;
        }
        EXPECT_EQ(report.rfind("The IP is: " + c.address + "\r\n", 0), 0u) << report;
        EXPECT_NE(report.find("Reply from " + c.address + ": bytes=32 time"), std::string::npos) << report;
    }
}

}  // namespace
