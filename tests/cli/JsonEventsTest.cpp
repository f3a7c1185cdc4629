/*
 * Pins the exact text that run events turn into, one JSON object a line. The first test feeds
 * strings straight to JsonString; the others call a JsonEventWriter the way a run would and
 * collect what it hands to its line callback. Events are built by small makers and then adjusted,
 * and the collected lines are compared whole, so member order, spacing and the closing newline all
 * count. The writer carries state between calls: the echo_replies figure of a statistics line
 * depends on the RequestDone calls made before it.
 */
#include "cli/JsonEvents.h"

#include "engine/EchoProbe.h"
#include "tests/support/RunEventMaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(JsonStringTest, EscapesWhatJsonNeedsAndRepairsBadUtf8)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"198.18.0.2", R"("198.18.0.2")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\r\n\t\b\f", R"("\r\n\t\b\f")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"%s%n", R"("%s%n")"},
        // Valid UTF-8 stays as it is; the line separators are escaped.
        {"b\xc3\xbc"
         "cher \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"b\xc3\xbc"
         "cher \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        // Each byte that does not belong to a well-formed sequence becomes U+FFFD.
        {"\xff", R"("\ufffd")"},
        {"a\x80z", R"("a\ufffdz")"},
        {"\xc3", R"("\ufffd")"},                                // cut short at the end
        {"\xc3(", R"("\ufffd(")"},                              // cut short by an ASCII byte
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},            // overlong, three bytes
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
        {"\xf5\x80", R"("\ufffd\ufffd")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        // Names the failing input in the message, with its unprintable bytes escaped.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(JsonString(c.text), c.json);
    }
    // A NUL inside the text is escaped, not a terminator.
    EXPECT_EQ(JsonString(std::string("a\0b", 3)), R"("a\u0000b")");
}

// Event times are left unset unless a test fills them in, which is why the expected lines show the
// epoch.
class JsonEventWriterTest : public testing::Test {
protected:
    std::vector<std::string> lines;
    // The callback gets each line with its newline already on it. It writes into `lines`, which is
    // declared first and so outlives the writer.
    JsonEventWriter writer{[this](const std::string& line) { lines.push_back(line); }};

    // A request with only the common members set. Sender, TTL and round trip keep their defaults,
    // and the lines of a timeout, a needed fragmentation or an error leave those members out
    // altogether.
    static RequestEvent Request(RequestOutcome result, int32_t number = 0)
    {
        RequestEvent e;
        e.addressIndex = 0;
        e.address = "198.18.0.2";
        e.number = number;
        e.bytes = 32;
        e.outcome = result;
        return e;
    }
};

TEST_F(JsonEventWriterTest, EveryEventIsOneLineWithItsMembers)
{
    writer.Resolved(ResolvedOf({"198.18.0.2", "198.18.0.3"}));
    // Adds no line of its own: the two address lines expected below come from Resolved, one for
    // each address.
    writer.AddressStarted(StartedOf(0, "198.18.0.2", 32));

    RequestEvent reply = Request(OUTCOME_REPLY, 0);
    reply.outcome = OUTCOME_REPLY;
    reply.from = "198.18.0.2";
    reply.ttl = 64;
    reply.rttMs = 1;
    // The microseconds are what is printed, as rtt_us 1234; the millisecond figure appears nowhere
    // in the line.
    reply.rttUs = 1234;
    writer.RequestDone(reply);
    writer.RequestDone(Request(OUTCOME_TIMEOUT, 1));

    RequestEvent expired = Request(OUTCOME_REPLY, 2);
    expired.outcome = OUTCOME_TTL_EXPIRED;
    expired.from = "198.18.0.1";
    expired.icmpType = 11;
    expired.ttl = 255;
    expired.rttUs = 900;
    writer.RequestDone(expired);

    // The copy keeps the sender, TTL and 900 us of `expired`, so the lines differ just in number,
    // outcome, type and code.
    RequestEvent unreachable = expired;
    unreachable.number = 3;
    unreachable.outcome = OUTCOME_UNREACHABLE;
    unreachable.icmpType = 3;
    unreachable.icmpCode = 1;
    writer.RequestDone(unreachable);

    // Copied from `expired` again and not from `unreachable`, which brings the ICMP type back to
    // 11; the code alone then tells it from an expired TTL.
    RequestEvent reassembly = expired;
    reassembly.number = 4;
    reassembly.outcome = OUTCOME_REASSEMBLY_EXPIRED;
    reassembly.icmpCode = 1;
    writer.RequestDone(reassembly);

    RequestEvent other = expired;
    other.number = 5;
    other.outcome = OUTCOME_OTHER_ANSWER;
    other.icmpCode = 7;
    writer.RequestDone(other);

    writer.RequestDone(Request(OUTCOME_NEEDS_FRAGMENT, 6));

    // The message joins the text of the probe status with the system's text for the error code,
    // while both numbers are also printed raw as status and code.
    RequestEvent error = Request(OUTCOME_ERROR, 7);
    error.status = PROBE_SOCKET_ERROR;
    error.errorCode = 1;  // EPERM
    writer.RequestDone(error);
    writer.RequestDone(Request(OUTCOME_CANCELLED, 8));  // no outcome, no line

    // The figures agree with the requests above: 8 sent, 5 answered in some way, 3 lost (timeout,
    // fragment, error), and 3/8 cut down to 37 percent. The writer adds echo_replies from its own
    // count: of the five answers just one was an OUTCOME_REPLY, so it prints 1 beside received 5.
    AddressStatistics s;
    s.address = "198.18.0.2";
    s.sent = 8;
    s.received = 5;
    s.lost = 3;
    s.lossPercent = 37;
    s.minUs = 900;
    s.averageUs = 1000;
    s.maxUs = 1234;
    s.mdevUs = 120;
    writer.StatisticsCounted(s);
    writer.RoundTripsCounted(s);  // the figures are in the one statistics line already; the fastest follows
    writer.FastestChanged(FastestOf("198.18.0.2"));  // the window's pick: the writer makes its own

    // With nothing received there is no time to report, so the four round-trip members are null
    // and not 0. The address gets no fastest line either.
    AddressStatistics none;
    none.addressIndex = 1;
    none.address = "198.18.0.3";
    writer.StatisticsCounted(none);
    writer.RunEnded(EndOf(RUN_FINISHED));

    const std::vector<std::string> expected = {
        R"({"event":"address","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2"})"
        "\n",
        R"({"event":"address","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.3"})"
        "\n",
        R"({"event":"reply","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":0,"bytes":32,"from":"198.18.0.2","ttl":64,"rtt_us":1234})"
        "\n",
        R"({"event":"timeout","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":1,"bytes":32})"
        "\n",
        R"({"event":"ttl_expired","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":2,"bytes":32,"from":"198.18.0.1","ttl":255,"rtt_us":900,"icmp_type":11,"icmp_code":0})"
        "\n",
        R"({"event":"unreachable","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":3,"bytes":32,"from":"198.18.0.1","ttl":255,"rtt_us":900,"icmp_type":3,"icmp_code":1})"
        "\n",
        R"({"event":"reassembly_expired","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":4,"bytes":32,"from":"198.18.0.1","ttl":255,"rtt_us":900,"icmp_type":11,"icmp_code":1})"
        "\n",
        R"({"event":"other_reply","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":5,"bytes":32,"from":"198.18.0.1","ttl":255,"rtt_us":900,"icmp_type":11,"icmp_code":7})"
        "\n",
        R"({"event":"needs_fragment","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":6,"bytes":32})"
        "\n",
        R"({"event":"error","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","seq":7,"bytes":32,"message":"socket error: Operation not permitted","status":161,"code":1})"
        "\n",
        R"({"event":"statistics","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2","sent":8,"received":5,"lost":3,"loss_percent":37,"min_us":900,"avg_us":1000,"max_us":1234,"mdev_us":120,"echo_replies":1})"
        "\n",
        R"({"event":"fastest","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.2"})"
        "\n",
        R"({"event":"statistics","time":"1970-01-01T00:00:00.000000Z","address":"198.18.0.3","sent":0,"received":0,"lost":0,"loss_percent":0,"min_us":null,"avg_us":null,"max_us":null,"mdev_us":null,"echo_replies":0})"
        "\n",
        R"({"event":"end","time":"1970-01-01T00:00:00.000000Z","cancelled":false})"
        "\n",
    };
    // Comparing the whole vector also catches a line too many, such as one for the cancelled
    // request or a second fastest line.
    EXPECT_EQ(lines, expected);
}

TEST_F(JsonEventWriterTest, BadHostAndCancelledRun)
{
    // The host text holds a quote, a backslash, a newline and a byte that is not UTF-8, one of
    // each kind of repair.
    writer.BadHost(BadHostOf("no such\"host\\\n\xff"));
    writer.RunEnded(EndOf(RUN_BAD_HOST));
    // Of the two ends, only this one sets cancelled to true; a bad host ends the run without
    // counting as a cancel.
    writer.RunEnded(EndOf(RUN_CANCELLED));
    const std::vector<std::string> expected = {
        R"({"event":"error","time":"1970-01-01T00:00:00.000000Z","host":"no such\"host\\\n\ufffd","message":"Bad host name"})"
        "\n",
        R"({"event":"end","time":"1970-01-01T00:00:00.000000Z","cancelled":false})"
        "\n",
        R"({"event":"end","time":"1970-01-01T00:00:00.000000Z","cancelled":true})"
        "\n",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(JsonEventWriterTest, OutsideTextInAddressesIsEscaped)
{
    // Texts that come from the network or the resolver, never trusted to be plain.
    RequestEvent reply = Request(OUTCOME_REPLY);
    // Printed raw, the quote and brace would close the object and the newline would start a second
    // line that reads as an end event.
    reply.address = "a\"}\n{\"event\":\"end\"";
    reply.from = "[fe80::1%eth\x01]:7";
    writer.RequestDone(reply);
    // Stops here if the count is wrong, since lines[0] needs an element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0],
        R"({"event":"reply","time":"1970-01-01T00:00:00.000000Z","address":"a\"}\n{\"event\":\"end\"","seq":0,"bytes":32,"from":"[fe80::1%eth\u0001]:7","ttl":0,"rtt_us":0})"
        "\n");
}

// The deadline is not a cancel: the end says so, and -q leaves only the counts and the end.
TEST_F(JsonEventWriterTest, DeadlineEndAndQuietLines)
{
    std::vector<std::string> quietLines;
    // The second argument adds a host member to every line, and the third turns on the quiet mode
    // that drops the address and timeout lines.
    JsonEventWriter quiet([&](const std::string& line) { quietLines.push_back(line); }, "h", true);
    quiet.Resolved(ResolvedOf({"198.18.0.2"}));
    quiet.RequestDone(Request(OUTCOME_TIMEOUT, 0));
    AddressStatistics s;
    s.address = "198.18.0.2";
    s.sent = 1;
    s.lost = 1;
    s.lossPercent = 100;
    // Microseconds since the epoch: the last six digits, 000042, come out as the fraction of the
    // second. The end event is one microsecond later, which shows that each line takes the time of
    // its own event.
    s.wallUs = 1798101000000042;
    quiet.StatisticsCounted(s);
    RunEndEvent end = EndOf(RUN_DEADLINE);
    end.wallUs = 1798101000000043;
    quiet.RunEnded(end);
    EXPECT_EQ(
        quietLines,
        (std::vector<std::string>{
            R"({"event":"statistics","host":"h","time":"2026-12-24T08:30:00.000042Z","address":"198.18.0.2","sent":1,"received":0,"lost":1,"loss_percent":100,"min_us":null,"avg_us":null,"max_us":null,"mdev_us":null,"echo_replies":0})"
            "\n",
            R"({"event":"end","host":"h","time":"2026-12-24T08:30:00.000043Z","cancelled":false,"deadline":true})"
            "\n"}));
}

}  // namespace
