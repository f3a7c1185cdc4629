// The metrics of nelvar-cli: the registry's text, the listener's reading of run events,
// promtool's verdict on the text, and the HTTP server on loopback under clients that
// misbehave (malformed requests, a thousand idle connections, a reader that never reads).
#include "cli/Metrics.h"
#include "tests/support/RunEventMaker.h"
#include "cli/MetricsServer.h"
#include "engine/EchoProbe.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every line of the rendering that starts with `prefix`.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix)
{
    // The final line counts even without a newline: `end` is then the text's size, and the step to
    // end + 1 ends the loop.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // A line shorter than the prefix compares unequal, so it needs no length check.
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Follows one address from registration through nine requests. Tests here pass a family name with
// its opening brace to pick samples alone, since comment lines start with # and longer names
// differ before the brace.
TEST(MetricsTest, RendersEveryFamilyForOneAddress)
{
    MetricsRegistry registry;
    registry.AddAddress("peer", "198.18.0.2");
    const std::string empty = registry.Render();
    // Known before its first request: zero counts, down, no last round trip.
    EXPECT_EQ(LinesStarting(empty, "nelvar_requests_total{"),
              std::vector<std::string>{R"(nelvar_requests_total{host="peer",address="198.18.0.2"} 0)"});
    EXPECT_EQ(LinesStarting(empty, "nelvar_up{"),
              std::vector<std::string>{R"(nelvar_up{host="peer",address="198.18.0.2"} 0)"});
    // The gauge is absent rather than 0, because 0 would read as a measured round trip.
    EXPECT_TRUE(LinesStarting(empty, "nelvar_last_rtt_seconds{").empty());

    // A bound holds the round trips equal to it; the sum is exact in seconds.
    for (const int64_t us : {120, 500, 501, 30000, 2500000, 9000000})
        registry.RecordRequest("peer", "198.18.0.2", OUTCOME_REPLY, us);
    registry.RecordRequest("peer", "198.18.0.2", OUTCOME_TIMEOUT, 0);
    // This answer carries a time of 800 us, but it is no echo reply: it counts as a request and an
    // error and stays out of the histogram.
    registry.RecordRequest("peer", "198.18.0.2", OUTCOME_TTL_EXPIRED, 800);
    // A reply after two failures brings nelvar_up back to 1 and becomes the last round trip,
    // 0.0015 s.
    registry.RecordRequest("peer", "198.18.0.2", OUTCOME_REPLY, 1500);
    const std::string text = registry.Render();
    // Left without its closing brace, so that a test can append either "}" or one more label such
    // as kind or le.
    const std::string l = R"({host="peer",address="198.18.0.2")";
    EXPECT_EQ(LinesStarting(text, "nelvar_requests_total{"),
              std::vector<std::string>{"nelvar_requests_total" + l + "} 9"});
    EXPECT_EQ(LinesStarting(text, "nelvar_replies_total{"),
              std::vector<std::string>{"nelvar_replies_total" + l + "} 7"});
    // Every kind is listed, those at zero too, in a fixed order.
    EXPECT_EQ(LinesStarting(text, "nelvar_errors_total{"),
              (std::vector<std::string>{
                  "nelvar_errors_total" + l + R"(,kind="timeout"} 1)",
                  "nelvar_errors_total" + l + R"(,kind="ttl_expired"} 1)",
                  "nelvar_errors_total" + l + R"(,kind="unreachable"} 0)",
                  "nelvar_errors_total" + l + R"(,kind="reassembly_expired"} 0)",
                  "nelvar_errors_total" + l + R"(,kind="other_reply"} 0)",
                  "nelvar_errors_total" + l + R"(,kind="needs_fragment"} 0)",
                  "nelvar_errors_total" + l + R"(,kind="error"} 0)",
              }));
    // Buckets are cumulative. 120 and 500 us fall within 0.0005, 501 makes 3, 1500 makes 4 at
    // 0.0025, 30000 makes 5 at 0.05 and 2500000 makes 6 at 2.5; 9000000 is past the last bound and
    // shows in +Inf alone. The seven times add up to 11532621 us, printed as 11.532621 without
    // rounding.
    EXPECT_EQ(LinesStarting(text, "nelvar_rtt_seconds"), (std::vector<std::string>{
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.0005"} 2)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.001"} 3)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.0025"} 4)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.005"} 4)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.01"} 4)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.025"} 4)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.05"} 5)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.1"} 5)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.25"} 5)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="0.5"} 5)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="1"} 5)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="2.5"} 6)",
                                                             "nelvar_rtt_seconds_bucket" + l + R"(,le="+Inf"} 7)",
                                                             "nelvar_rtt_seconds_sum" + l + "} 11.532621",
                                                             "nelvar_rtt_seconds_count" + l + "} 7",
                                                         }));
    EXPECT_EQ(LinesStarting(text, "nelvar_last_rtt_seconds{"),
              std::vector<std::string>{"nelvar_last_rtt_seconds" + l + "} 0.0015"});
    EXPECT_EQ(LinesStarting(text, "nelvar_up{"), std::vector<std::string>{"nelvar_up" + l + "} 1"});
    registry.RecordRequest("peer", "198.18.0.2", OUTCOME_ERROR, 0);
    // `text` is a snapshot taken before the error, so the registry has to be rendered again.
    EXPECT_EQ(LinesStarting(registry.Render(), "nelvar_up{"), std::vector<std::string>{"nelvar_up" + l + "} 0"});

    // One HELP and one TYPE line a family, before its samples.
    for (const char* family :
         {"nelvar_requests_total counter", "nelvar_replies_total counter", "nelvar_errors_total counter",
          "nelvar_rtt_seconds histogram", "nelvar_last_rtt_seconds gauge", "nelvar_up gauge"}) {
        // The type is part of the prefix, so a family declared with another type fails as well as
        // one declared twice.
        EXPECT_EQ(LinesStarting(text, std::string("# TYPE ") + family).size(), 1u) << family;
    }
    EXPECT_LT(text.find("# TYPE nelvar_up gauge"), text.find("nelvar_up{"));
}

// Series appear in the order they were first recorded, not sorted: host b stays before a. The key
// is host and address together, so one address under two hosts makes two series, and the last call
// adds to the first series instead of opening a fourth.
TEST(MetricsTest, SeriesKeepTheirOrderAndStayApart)
{
    MetricsRegistry registry;
    registry.RecordRequest("b", "198.18.0.9", OUTCOME_REPLY, 10);
    registry.RecordRequest("a", "198.18.0.9", OUTCOME_TIMEOUT, 0);
    registry.RecordRequest("b", "2001:db8::9", OUTCOME_REPLY, 10);
    registry.RecordRequest("b", "198.18.0.9", OUTCOME_REPLY, 10);
    EXPECT_EQ(LinesStarting(registry.Render(), "nelvar_replies_total{"),
              (std::vector<std::string>{R"(nelvar_replies_total{host="b",address="198.18.0.9"} 2)",
                                        R"(nelvar_replies_total{host="a",address="198.18.0.9"} 0)",
                                        R"(nelvar_replies_total{host="b",address="2001:db8::9"} 1)"}));
}

TEST(MetricsTest, LabelValuesAreEscaped)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.example", "plain.example"},
        {R"(a"b)", R"(a\"b)"},
        {R"(a\b)", R"(a\\b)"},
        {"a\nb", R"(a\nb)"},
        {"tab\there", "tab\there"},
        {"b\xc3\xbc"
         "cher",
         "b\xc3\xbc"
         "cher"},
        {"b\xfc"
         "cher",
         "b\xef\xbf\xbd"
         "cher"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not UTF-8
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrometheusLabelValue(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(MetricsTest, ListenerCountsWhatTheRunReports)
{
    MetricsRegistry registry;
    // The listener is given the host once and puts it on each series; the events bring only
    // addresses.
    MetricsListener listener(registry, "peer");
    // Registers both addresses at once, which is why the second one has a zero sample below
    // although no request went to it.
    listener.Resolved(ResolvedOf({"198.18.0.2", "198.18.0.3"}));
    const auto event = [](RequestOutcome outcome, int64_t rttUs) {
        RequestEvent e;
        e.address = "198.18.0.2";
        e.outcome = outcome;
        e.rttUs = rttUs;
        return e;
    };
    // The only reply of the eight events. Its 700 us make up the whole sum of 0.0007, while the
    // 300 us of the three other answers are left out.
    listener.RequestDone(event(OUTCOME_REPLY, 700));
    listener.RequestDone(event(OUTCOME_UNREACHABLE, 300));
    listener.RequestDone(event(OUTCOME_REASSEMBLY_EXPIRED, 300));
    listener.RequestDone(event(OUTCOME_OTHER_ANSWER, 300));
    listener.RequestDone(event(OUTCOME_TIMEOUT, 0));
    listener.RequestDone(event(OUTCOME_NEEDS_FRAGMENT, 0));
    listener.RequestDone(event(OUTCOME_ERROR, 0));
    listener.RequestDone(event(OUTCOME_CANCELLED, 0));  // not counted
    const std::string text = registry.Render();
    const std::string a = R"({host="peer",address="198.18.0.2")";
    // Eight events less the cancelled one.
    EXPECT_EQ(LinesStarting(text, "nelvar_requests_total{"),
              (std::vector<std::string>{"nelvar_requests_total" + a + "} 7",
                                        R"(nelvar_requests_total{host="peer",address="198.18.0.3"} 0)"}));
    for (const char* kind : {"unreachable", "reassembly_expired", "other_reply", "timeout", "needs_fragment", "error"})
        EXPECT_EQ(LinesStarting(text, "nelvar_errors_total" + a + ",kind=\"" + kind + "\"} 1").size(), 1u) << kind;
    EXPECT_EQ(LinesStarting(text, "nelvar_rtt_seconds_sum" + a + "} 0.0007").size(), 1u) << text;
}

// promtool, Prometheus's own checker, accepts the text, names that need escaping included.
TEST(MetricsTest, PromtoolAcceptsTheText)
{
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        NELVAR_SKIP_OR_FAIL("promtool is not installed (scripts/install-deps test)");
    MetricsRegistry registry;
    // An address without requests puts the missing last round trip before promtool too.
    registry.AddAddress("idle", "198.18.0.4");
    registry.RecordRequest("peer", "198.18.0.2", OUTCOME_REPLY, 1234);
    // One name with a quote, a backslash, a newline and a broken byte, used twice so that the same
    // series holds an error and a reply.
    registry.RecordRequest("q\"uo\\te\nd \xff", "2001:db8::2", OUTCOME_TIMEOUT, 0);
    registry.RecordRequest("q\"uo\\te\nd \xff", "2001:db8::2", OUTCOME_REPLY, 2500000);
    // mkstemp replaces the X's in place, so this has to be a writable array; afterwards it holds
    // the real file name.
    char path[] = "/tmp/nelvar-metrics-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = registry.Render();
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    // popen reads standard output alone, so standard error is merged into it to get the complaints
    // as well.
    const std::string command = std::string("promtool check metrics <'") + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string verdict;
    char buffer[512];
    // Reads to the end before pclose, so that promtool is not cut off while it still writes.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        verdict += buffer;
    const int status = pclose(pipe);
    unlink(path);
    EXPECT_EQ(status, 0) << verdict << "\n" << text;
    // Any remark fails the test, even with exit status 0.
    EXPECT_EQ(verdict, "");
}

// --- The HTTP server, on loopback ---

// A client socket; `receiveBuffer` > 0 makes its receive buffer that small (before the
// connection, so that the window it offers is small too).
int Connect(uint16_t port, int receiveBuffer = 0)
{
    // The caller owns the returned descriptor and must close it; -1 means that no connection was
    // made.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads until the server closes or `ms` pass; the whole answer.
std::string Exchange(uint16_t port, const std::string& request, int ms = 5000)
{
    const int fd = Connect(port);
    if (fd < 0)
        return "";
    // MSG_NOSIGNAL turns a connection already closed by the server into an error return; without
    // it SIGPIPE would end the whole test program.
    if (!request.empty() && send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return "";
    }
    std::string answer;
    pollfd p{fd, POLLIN, 0};
    // The time limit applies to each wait, not to the whole exchange, so a long answer may take
    // longer as long as data keeps coming. A close by the server also wakes poll, and read then
    // returns 0.
    while (poll(&p, 1, ms) == 1) {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A reset ends the loop like a normal close does, and what arrived before it is kept.
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    close(fd);
    return answer;
}

// Asks the server to close after its answer, since Exchange reads until the close and would
// otherwise sit out its time limit.
std::string Get(uint16_t port, const std::string& path = "/metrics")
{
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

std::string BodyOf(const std::string& answer)
{
    // The first empty line ends the headers, and the 4 skips its two line breaks. An answer
    // without one yields an empty body.
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class MetricsServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A thousand hosts: a scrape of some megabytes, more than a socket's buffers hold.
        for (int i = 0; i < 1000; ++i) {
            // Division and remainder by 256 give each host its own address: i = 999 gives 8 + 3 =
            // 11 and 231 for the last two numbers.
            const std::string address = "198.18." + std::to_string(8 + i / 256) + "." + std::to_string(i % 256);
            registry.RecordRequest("host-" + std::to_string(i) + ".nelvar.test", address, OUTCOME_REPLY, 300 + i);
        }
        std::string error;
        // Port 0 lets the system choose a free port, which Port() then reports, so test runs side
        // by side do not collide.
        ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
        port = server.Port();
        ASSERT_NE(port, 0);
    }

    // A failed ASSERT in here leaves this helper only; the calling test goes on.
    void ExpectAScrapeWorks()
    {
        const std::string answer = Get(port);
        ASSERT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.substr(0, 200);
        EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
        // Can be compared with a fresh rendering because a scrape changes no count and nothing is
        // recorded once SetUp is done.
        EXPECT_EQ(BodyOf(answer), registry.Render());
    }

    // Must stay ahead of `server`: members are destroyed in reverse order, so the server and its
    // callback go before the registry they read.
    MetricsRegistry registry;
    MetricsServer server{[this] { return registry.Render(); }};
    uint16_t port = 0;
};

// Each odd request is followed by a normal scrape, which shows that it left the server working and
// not merely that it was answered.
TEST_F(MetricsServerTest, ServesMetricsAndRefusesTheRest)
{
    ExpectAScrapeWorks();
    // An expected status line is compared as a prefix, so "HTTP/1.1 400" leaves the reason text
    // open. An empty one means that no byte may come back. The greeting is given a length of 11
    // because it contains NUL bytes.
    const struct {
        std::string request;
        std::string statusLine;
    } cases[] = {
        {"GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
         "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"BREW /metrics HTCPCP/1.0\r\n\r\n", "HTTP/1.1 400"},
        {"GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},  // no Host: served all the same
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n" + std::string(100000, 'X') + "\r\n\r\n", "HTTP/1.1 431"},
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\xff') + "\r\n\r\n",
         ""},  // a TLS greeting: closed without an answer
    };
    for (const auto& c : cases) {
        const std::string answer = Exchange(port, c.request);
        if (c.statusLine.empty())
            EXPECT_EQ(answer, "");
        else
            EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine)
                << testing::PrintToString(c.request.substr(0, 60)) << " got " << answer.substr(0, 120);
        ExpectAScrapeWorks();
    }
    // HEAD: the headers alone.
    const std::string head = Exchange(port, "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Checked along with the body, because an empty answer would have an empty body too.
    EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
    EXPECT_EQ(BodyOf(head), "");
}

TEST_F(MetricsServerTest, IdleConnectionsAndStalledReadersDoNotStopAScrape)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Client and server share this process, so each connection can take two descriptors: 1000
    // idle, 10 stalled and 1 half sent make 1011 connections, or up to 2022 descriptors, plus what
    // the program already has open.
    if (limit.rlim_max < 2200)
        NELVAR_SKIP_OR_FAIL("needs 2200 descriptors, the hard limit is " + std::to_string(limit.rlim_max));
    const rlimit before = limit;
    // A process may raise its soft limit up to the hard one without privileges.
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    std::vector<int> idle;
    for (int i = 0; i < 1000; ++i) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    // Ten readers that ask for the metrics, then never read a byte.
    std::vector<int> stalled;
    for (int i = 0; i < 10; ++i) {
        // The small receive buffer fills early and closes the window, so the server soon cannot
        // write any more to this client.
        const int fd = Connect(port, 4096);
        ASSERT_GE(fd, 0);
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
        stalled.push_back(fd);
    }
    // And one that sends half a request line.
    const int half = Connect(port);
    ASSERT_GE(half, 0);
    // Without the end of the request line the server has nothing to answer and can only wait for
    // more.
    ASSERT_EQ(send(half, "GET /metr", 9, MSG_NOSIGNAL), 9);

    // The answer is larger than what the stalled readers' sockets can hold.
    ASSERT_GT(registry.Render().size(), 1000000u);
    // Scrapes while all 1011 other connections are still open.
    for (int i = 0; i < 3; ++i)
        ExpectAScrapeWorks();
    for (const int fd : idle)
        close(fd);
    for (const int fd : stalled)
        close(fd);
    close(half);
    // The stalled clients have now gone away with most of their answer unsent, and the server has
    // to get past that as well.
    ExpectAScrapeWorks();
    // The limit belongs to the process, so it is put back for the tests that run after this one.
    setrlimit(RLIMIT_NOFILE, &before);
}

// A failed Start returns false and says in `error` which address and port it was and what the
// system answered. The callbacks return empty text since nothing is scraped here.
TEST(MetricsServerStartTest, APortInUseIsNamed)
{
    MetricsServer first([] { return std::string(); });
    std::string error;
    ASSERT_TRUE(first.Start("127.0.0.1", 0, error)) << error;
    MetricsServer second([] { return std::string(); });
    // `first` is still listening, so its port is certain to be taken.
    EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(first.Port()) + ": Address already in use");
    // The same server object tries again after its failure, and the new message replaces the old
    // one instead of being added to it.
    EXPECT_FALSE(second.Start("198.18.0.1", 9, error));  // no such address here
    EXPECT_EQ(error, "cannot listen on 198.18.0.1:9: Cannot assign requested address");
}

}  // namespace
