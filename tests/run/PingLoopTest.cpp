// Many runs on one loop against the same runs one at a time: on a scripted network each
// host's listener must see exactly the events RunPing gives it, field by field, whatever
// the other hosts of the loop do meanwhile.
#include "engine/StopSignal.h"
#include "run/PingLoop.h"
#include "run/ThreadPing.h"
#include "tests/support/ScriptedNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every field of every event, one line each.
class StreamRecorder final : public RunListener {
public:
    void BadHost(const BadHostEvent& e) override { Add(e, "bad " + e.host); }
    void Resolved(const ResolvedEvent& e) override
    {
        // The addresses are joined in the order given, so a changed order shows as a different
        // line.
        std::string all = "resolved";
        for (const std::string& a : e.addresses)
            all += " " + a;
        Add(e, all);
    }
    void AddressStarted(const AddressStartedEvent& e) override
    {
        // The TTL is written as asked/sent, with "replaced" added when the two had to differ.
        Add(e, "address " + N(e.addressIndex) + " " + e.address + " bytes " + N(e.bytes) + " ttl " + N(e.ttl) + "/" +
                   N(e.sentTtl) + (e.ttlReplaced ? " replaced" : ""));
    }
    void RequestDone(const RequestEvent& e) override
    {
        Add(e, "request " + N(e.addressIndex) + "." + N(e.number) + " " + e.address + " bytes " + N(e.bytes) +
                   " outcome " + N(e.outcome) + " from " + e.from + " icmp " + N(e.icmpType) + "/" + N(e.icmpCode) +
                   " ttl " + N(e.ttl) + " rtt " + N(e.rttMs) + "ms " + N(e.rttUs) + "us status " + N(e.status) +
                   " error " + N(e.errorCode) + " sent " + N(e.sentUs));
    }
    void StatisticsCounted(const AddressStatistics& s) override { Add(s, "counted " + Figures(s)); }
    void RoundTripsCounted(const AddressStatistics& s) override { Add(s, "round trips " + Figures(s)); }
    void FastestChanged(const FastestEvent& e) override { Add(e, "fastest " + N(e.addressIndex) + " " + e.address); }
    void RunEnded(const RunEndEvent& e) override
    {
        Add(e, "end " + N(e.end));
        // Set after the line has been added, so a thread that reads true here also sees the
        // finished list of lines.
        ended = true;
    }

    // There is no lock around the lines. The tests read them once the run or its thread has ended.
    std::vector<std::string> lines;
    std::atomic<bool> ended{false};  // for a test on another thread

private:
    // std::to_string promotes enums and small integers, so a one-byte field prints as a number and
    // not as a character.
    template <class T>
    static std::string N(T value)
    {
        return std::to_string(value);
    }
    // Both statistics events print the whole structure, including fields one of them may not have
    // filled yet, so a difference in when a field is set is caught too.
    static std::string Figures(const AddressStatistics& s)
    {
        return N(s.addressIndex) + " " + s.address + " " + N(s.sent) + "/" + N(s.received) + "/" + N(s.lost) + " " +
               N(s.lossPercent) + "% " + N(s.minMs) + "/" + N(s.averageMs) + "/" + N(s.maxMs) + "ms " + N(s.minUs) +
               "/" + N(s.averageUs) + "/" + N(s.maxUs) + "/" + N(s.mdevUs) + "us";
    }
    // The prefix puts the run, the host and the wall time before each event. The last test cuts it
    // off by searching for " at " and the space after the time, so a change to this layout must be
    // made there as well.
    void Add(const RunEvent& e, const std::string& text)
    {
        lines.push_back("run " + N(e.runId) + " host " + N(e.hostId) + " at " + N(e.wallUs) + " " + text);
    }
};

struct Case {
    const char* name;
    // Runs after Peers has filled the network and may be null. It sets what concerns the whole
    // network, such as a stop time or a failing socket.
    std::function<void(ScriptedNetwork&)> script;
    // The hosts and their settings (each from Base()).
    std::vector<PingParameters> runs;
};

// The timeout of 100 ms and the interval of 250 ms are what the delays in Peers are measured
// against.
PingParameters Base(const std::string& host, int32_t count = 4)
{
    PingParameters p;
    p.ttl = 64;
    p.bytes = 32;
    p.count = count;
    p.timeout = 100;
    p.interval = 250;
    p.host = host;
    // The command line's pace.
    p.pauses.intervalAfterLast = false;
    p.pauses.statisticsMs = 0;
    p.pauses.betweenAddressesMs = 0;
    p.pauses.zeroIntervalWaitsForTick = false;
    return p;
}

// Puts back the default pauses in place of the ones Base set, and leaves the other settings as
// they are.
PingParameters WindowPace(PingParameters p)
{
    p.pauses = RunPauses{};
    return p;
}

// Works on its own copy, so a case can vary a Base() result in the middle of an initializer list.
PingParameters With(PingParameters p, const std::function<void(PingParameters&)>& change)
{
    change(p);
    return p;
}

// A delay of -1 stands for a peer that does not answer. An empty change is skipped, since calling
// an empty std::function throws.
ScriptedPeer Peer(int32_t delayMs, const std::function<void(ScriptedPeer&)>& change = nullptr)
{
    ScriptedPeer peer;
    peer.replyDelayMs = delayMs;
    if (change)
        change(peer);
    return peer;
}

// Every peer the cases use, answering in its own way.
void Peers(ScriptedNetwork& net)
{
    net.AddPeer("198.18.0.1", Peer(1));
    net.AddPeer("198.18.0.2", Peer(7, [](ScriptedPeer& p) { p.ttl = 61; }));
    net.AddPeer("198.18.0.3", Peer(-1));                                            // silent
    net.AddPeer("198.18.0.4", Peer(30, [](ScriptedPeer& p) { p.loseEvery = 2; }));  // every second request lost
    net.AddPeer("198.18.0.5", Peer(3, [](ScriptedPeer& p) {                         // host unreachable
                    p.errorType = 3;
                    p.errorCode = 1;
                    p.router = "198.18.0.254";
                }));
    // With a 20-byte IPv4 header and an 8-byte ICMP header, 16 data bytes make a packet of 44,
    // which fits, and 100 make 128, which does not. The cases below use both sizes.
    net.AddPeer("198.18.0.6", Peer(2, [](ScriptedPeer& p) { p.mtu = 60; }));         // with Don't Fragment
    net.AddPeer("198.18.0.7", Peer(1, [](ScriptedPeer& p) { p.sendError = 101; }));  // ENETUNREACH
    net.AddPeer("198.18.0.8", Peer(4, [](ScriptedPeer& p) { p.foreignFirst = true; }));
    net.AddPeer("198.18.0.9", Peer(101));   // one tick past a 100 ms timeout
    // This peer and the next sit on either side of the 100 ms timeout, so an off-by-one in the
    // loop's waiting would turn an answer into a timeout or the reverse.
    net.AddPeer("198.18.0.10", Peer(100));  // on the timeout's last tick
    net.AddPeer("2001:db8::2", Peer(5, [](ScriptedPeer& p) { p.ttl = 60; }));
    // The silent address stands between two that answer, and the last one is quicker than the
    // first, so the fastest address is settled late in the run.
    net.AddHost("multi", {"198.18.0.2", "198.18.0.3", "198.18.0.1"});
    net.AddHost("unknown", {});
}

// Each host alone through RunPing, on a network of its own with the same script.
std::vector<std::vector<std::string>> OneByOne(const Case& c)
{
    std::vector<std::vector<std::string>> streams;
    for (size_t i = 0; i < c.runs.size(); ++i) {
        // A new network for each host starts each run from the same clock and script, so no host's
        // stream depends on the ones before it.
        ScriptedNetwork net;
        Peers(net);
        if (c.script)
            c.script(net);
        StopSignal stop;
        StreamRecorder recorder;
        // The identity {i + 1, i} must match the one Together gives the same host, as both numbers
        // are in the prefix of each recorded line. The clock is the network's own, which makes the
        // wall times comparable as well.
        RunPing(c.runs[i], net, stop, recorder, RunIdentity{i + 1, int32_t(i)},
                [&net] { return int64_t(net.MonotonicMicros()); });
        streams.push_back(recorder.lines);
    }
    return streams;
}

std::vector<std::vector<std::string>> Together(const Case& c, bool defaultWait, size_t* maxAwaited = nullptr)
{
    ScriptedNetwork net;
    Peers(net);
    if (c.script)
        c.script(net);
    // Chooses between the network's own wait over many sockets and the engine's default one. Both
    // must lead to the same events.
    net.useDefaultWaitAny = defaultWait;
    StopSignal stop;
    // Created at full size because the runs below keep pointers to the elements. The atomic member
    // also makes a recorder impossible to copy or move, so the vector could not grow one by one.
    std::vector<StreamRecorder> recorders(c.runs.size());
    std::vector<LoopRun> runs;
    for (size_t i = 0; i < c.runs.size(); ++i)
        runs.push_back({c.runs[i], &recorders[i], RunIdentity{i + 1, int32_t(i)},
                        [&net] { return int64_t(net.MonotonicMicros()); }});
    // False means that no host was given up during its lookup.
    EXPECT_FALSE(RunPingLoop(runs, net, stop));
    EXPECT_EQ(net.OpenSockets(), 0) << "every probe's socket closed";
    // Optional output: the largest number of answers the network was asked to wait for at once.
    if (maxAwaited != nullptr)
        *maxAwaited = net.MaxAwaited();
    std::vector<std::vector<std::string>> streams;
    for (const StreamRecorder& r : recorders)
        streams.push_back(r.lines);
    return streams;
}

std::vector<Case> Cases()
{
    // The inner lambda copies ms, because it is called long after stopAt has returned. The stop is
    // set on the network's clock, so it falls at the same simulated moment alone and together. In
    // the deadline case the third host's deadline is 50 ms later than the other two, so the hosts
    // do not all end for the same reason at once.
    const auto stopAt = [](uint64_t ms) { return [ms](ScriptedNetwork& net) { net.StopAt(ms); }; };
    return {
        {"replies at different delays",
         nullptr,
         {Base("198.18.0.1"), Base("198.18.0.2"), Base("2001:db8::2"), Base("198.18.0.8")}},
        {"timeouts and losses",
         nullptr,
         {Base("198.18.0.3"), Base("198.18.0.4", 6), Base("198.18.0.9"), Base("198.18.0.10"), Base("198.18.0.1")}},
        {"errors, needs-fragment and bad hosts",
         nullptr,
         {Base("198.18.0.5"), With(Base("198.18.0.6"), [](PingParameters& p) { p.dontFragment = true; }),
          With(Base("198.18.0.6"),
               [](PingParameters& p) {
                   // Small enough for the peer's MTU of 60, so this host gets replies while the
                   // same peer refuses larger requests.
                   p.bytes = 16;
                   p.dontFragment = true;
               }),
          Base("198.18.0.7"), Base("unknown"), Base("198.18.0.1")}},
        {"a name of several addresses at the window's pace",
         nullptr,
         {WindowPace(Base("multi", 2)), WindowPace(Base("198.18.0.4", 3)), Base("198.18.0.2", 6)}},
        {"stop mid-run",
         stopAt(600),
         {Base("198.18.0.1", 100), Base("198.18.0.3", 100), Base("multi", 100), WindowPace(Base("198.18.0.2", 100)),
          Base("unknown")}},
        {"deadline",
         stopAt(900),
         {With(Base("198.18.0.1", 100), [](PingParameters& p) { p.deadlineUs = (1000 + 900) * 1000; }),
          With(Base("198.18.0.3", 100), [](PingParameters& p) { p.deadlineUs = (1000 + 900) * 1000; }),
          With(Base("198.18.0.2", 100), [](PingParameters& p) { p.deadlineUs = (1000 + 950) * 1000; })}},
        {"interval 0",
         nullptr,
         {With(Base("198.18.0.1", 50), [](PingParameters& p) { p.interval = 0; }),
          With(WindowPace(Base("198.18.0.2", 20)), [](PingParameters& p) { p.interval = 0; }),
          With(Base("198.18.0.4", 20), [](PingParameters& p) { p.interval = 0; }),
          With(Base("198.18.0.6", 20),
               [](PingParameters& p) {
                   // Too large for the peer's MTU and not to be fragmented, so with no interval
                   // the requests fail one after another without a wait between them. The loop
                   // must still give the other hosts their turn.
                   p.interval = 0;
                   p.bytes = 100;
                   p.dontFragment = true;
               }),
          Base("198.18.0.3", 2)}},
        {"stop during interval 0",
         stopAt(37),
         {With(Base("198.18.0.1", 1000), [](PingParameters& p) { p.interval = 0; }),
          With(Base("198.18.0.6", 1000),
               [](PingParameters& p) {
                   // The same failing requests, but 1000 of them and a stop after 37 ms, so the
                   // stop has to be noticed between requests that do not wait.
                   p.interval = 0;
                   p.bytes = 100;
                   p.dontFragment = true;
               }),
          Base("198.18.0.3", 1000)}},
        {"ttl 0 and odd sizes",
         nullptr,
         {With(Base("198.18.0.1"), [](PingParameters& p) { p.ttl = 0; }),
          With(Base("198.18.0.2"), [](PingParameters& p) { p.bytes = -1; }),
          With(Base("198.18.0.2"), [](PingParameters& p) { p.count = 0; })}},
        {"wait failures", [](ScriptedNetwork& net) { net.waitError = 5; }, {Base("198.18.0.1"), Base("198.18.0.3", 2)}},
        {"no socket", [](ScriptedNetwork& net) { net.openError = 13; }, {Base("198.18.0.1"), Base("multi", 2)}},
    };
}

// The parameter is the defaultWait argument of Together.
class PingLoopEquivalence : public testing::TestWithParam<bool> {};

TEST_P(PingLoopEquivalence, EveryHostSeesWhatItsOwnRunGivesIt)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto alone = OneByOne(c);
        const auto together = Together(c, GetParam());
        // Fatal on a mismatch, because the loop below indexes both lists with the same i.
        ASSERT_EQ(together.size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i) {
            SCOPED_TRACE("host " + std::to_string(i) + ": " + c.runs[i].host);
            // Two empty streams would compare equal, so a host that reported nothing must fail
            // here.
            EXPECT_FALSE(alone[i].empty());
            EXPECT_EQ(together[i], alone[i]);
        }
    }
}

// The names become part of the test names, where GoogleTest accepts letters, digits and
// underscores but no spaces.
std::string WaitName(const testing::TestParamInfo<bool>& wait)
{
    return wait.param ? "EnginesDefaultWaitAny" : "OneWaitOverAllSockets";
}

INSTANTIATE_TEST_SUITE_P(Waits, PingLoopEquivalence, testing::Values(false, true), WaitName);

// Hundreds of hosts: the loop waits only on the answers still out, never on every socket.
TEST(PingLoop, ManyHostsEachGetTheirOwnRepliesAndTheWaitCoversOnlyTheAnswersOut)
{
    Case c{"many", nullptr, {}};
    // A third of the hosts ping each of three peers, which answer after 7, 30 and 1 ms. The 30 ms
    // peer also loses every second request, so losses and replies mix.
    for (int i = 0; i < 300; ++i)
        c.runs.push_back(Base(i % 3 == 0 ? "198.18.0.2" : i % 3 == 1 ? "198.18.0.4" : "198.18.0.1", 5));
    size_t maxAwaited = 0;
    const auto together = Together(c, false, &maxAwaited);
    const auto alone = OneByOne(c);
    for (size_t i = 0; i < alone.size(); ++i)
        ASSERT_EQ(together[i], alone[i]) << "host " << i;
    // No answer comes before 1 ms, so all 300 first requests are out before the first reply. A
    // larger figure would mean that the loop also waits for answers it has already had.
    EXPECT_EQ(maxAwaited, 300u) << "all hosts' first requests are out at once";
}

// A name server that never answers holds back only its own host; the stop then gives that
// host up at once (its end, and nothing after it), and the others end as stopped runs.
TEST(PingLoop, HungLookupDelaysOnlyItsHostAndTheStopGivesItUp)
{
    ScriptedNetwork net;
    Peers(net);
    net.AddHost("hung.test", {"198.18.0.1"});
    // Held from the start, so the lookup cannot finish before the test releases the name.
    net.HoldName("hung.test");
    StopSignal stop;
    std::vector<StreamRecorder> recorders(3);
    // The third host pings the silent peer with the longest possible timeout, so it cannot end by
    // itself within the test. Its end must come from the stop.
    std::vector<LoopRun> runs = {{Base("198.18.0.2", 3), &recorders[0], {1, 0}, nullptr},
                                 {Base("hung.test", 3), &recorders[1], {2, 1}, nullptr},
                                 {With(Base("198.18.0.3", 3), [](PingParameters& p) { p.timeout = INT32_MAX; }),
                                  &recorders[2],
                                  {3, 2},
                                  nullptr}};
    std::atomic<bool> loopDone{false};
    bool givenUp = false;
    // The loop blocks while the name is held, so it needs a thread of its own to leave this one
    // free to set the stop.
    std::thread loop([&] {
        LoopOptions options;
        // With two lookup threads the held name takes up one and the other is left for the
        // remaining hosts.
        options.lookupThreads = 2;
        givenUp = RunPingLoop(runs, net, stop, options);
        loopDone = true;
    });
    // The first host ends on its own while the hung name is still being looked up.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Real time limits this wait to 20 seconds. If the first host never ends, the stop is still
    // set and the checks below fail instead of the test hanging here.
    while (std::chrono::steady_clock::now() < until && !recorders[0].ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SetStopSignal(stop);
    loop.join();
    // Released after the join, so the loop must have returned while the lookup was still held.
    net.ReleaseName("hung.test");
    ASSERT_TRUE(loopDone);
    EXPECT_TRUE(givenUp);
    ASSERT_FALSE(recorders[0].lines.empty());
    EXPECT_NE(recorders[0].lines.back().find(" end 0"), std::string::npos) << "finished while the lookup hung";
    // The sum is 9: one line each for resolved and address, three requests, then counts, round
    // trips, fastest and end.
    EXPECT_EQ(recorders[0].lines.size(), 1u + 1u + 3u + 1u + 1u + 1u + 1u) << "resolved, address, 3 requests, counts";
    // One line means that neither a resolved nor a bad-host event came before the end.
    ASSERT_EQ(recorders[1].lines.size(), 1u);
    EXPECT_NE(recorders[1].lines[0].find(" end 1"), std::string::npos) << "given up: RunEnded(RUN_CANCELLED) alone";
    ASSERT_FALSE(recorders[2].lines.empty());
    EXPECT_NE(recorders[2].lines.back().find(" end 1"), std::string::npos) << "stopped";
}

// With lookups beside the loop every host's events are still its own run's, in order.
TEST(PingLoop, LookupThreadsKeepEachHostsEvents)
{
    const std::vector<PingParameters> hosts = {Base("multi", 2), Base("unknown"), Base("198.18.0.4", 5),
                                               Base("2001:db8::2", 3)};
    // The loop runs all the hosts again for each i and compares host i alone with its own single
    // run.
    for (size_t i = 0; i < hosts.size(); ++i) {
        Case alone{"alone", nullptr, {hosts[i]}};
        const auto expected = OneByOne(alone).front();
        ScriptedNetwork net;
        Peers(net);
        StopSignal stop;
        std::vector<StreamRecorder> recorders(hosts.size());
        std::vector<LoopRun> runs;
        // The identity is the one OneByOne gives a single run. The clock may be null because the
        // wall time is cut off before the comparison.
        for (size_t k = 0; k < hosts.size(); ++k)
            runs.push_back({hosts[k], &recorders[k], {1, 0}, nullptr});
        LoopOptions options;
        options.lookupThreads = 3;
        EXPECT_FALSE(RunPingLoop(runs, net, stop, options));
        // Another host's lookup may finish first and move the clock: compare what does not
        // depend on when this host started.
        const auto strip = [](std::vector<std::string> lines) {
            // Finds the time after " at ", then the space behind it, and keeps the rest: "run 1
            // host 0 at 5 resolved x" becomes "resolved x".
            for (std::string& line : lines)
                line = line.substr(line.find(' ', line.find(" at ") + 4) + 1);
            return lines;
        };
        const auto shown = [](const std::vector<std::string>& lines) {
            std::vector<std::string> kept;
            for (const std::string& line : lines)
                kept.push_back(line.substr(0, line.find(" sent ")));
            // Drops the send time at the end of a request line. Other lines have no " sent ", so
            // find returns npos and substr keeps them whole.
            return kept;
        };
        EXPECT_EQ(shown(strip(recorders[i].lines)), shown(strip(expected))) << hosts[i].host;
    }
}

}  // namespace
