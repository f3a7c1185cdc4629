// The request record behind the round-trip graph: figures, the CSV file of what it
// holds, runs and a reader on another thread.
#include "engine/EchoProbe.h"
#include "graph/GraphCsv.h"
#include "graph/RoundTripModel.h"
#include "run/RunSamples.h"
#include "tests/support/RunEventMaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace {

// Feeds made-up request events to a RunSamples store and checks what comes back: figures, samples,
// CSV text and the moment memory is let go. Events go in through RequestDone after Resolved has
// named the addresses, and a reader pulls them out through TakeNew, whose cursor remembers how far
// it has read, so cursor and update are reused from take to take. Requests are numbered from 0 in
// events and from 1 in samples. Some tests drive StatisticsCalculator directly, and one passes the
// updates on to a RoundTripModel. Reply builds a plausible answer that the tests then bend, sent
// at number * 1000 microseconds.
RequestEvent Reply(int32_t index, int32_t number, int64_t rttUs, const std::string& address = "198.18.0.1")
{
    RequestEvent e;
    e.addressIndex = index;
    e.address = address;
    e.number = number;
    e.bytes = 32;
    e.outcome = OUTCOME_REPLY;
    e.from = address;
    e.ttl = 64;
    e.rttUs = rttUs;
    e.rttMs = int32_t(rttUs / 1000);
    e.sentUs = int64_t(number) * 1000;
    return e;
}

// Starts from Reply, so number, address and sending time stay filled in, then takes away what only
// an answer has: source, TTL and round-trip time. The address index must still match the address
// list given to the store.
RequestEvent Outcome(int32_t index, int32_t number, RequestOutcome result, const std::string& address = "198.18.0.1")
{
    RequestEvent e = Reply(index, number, 0, address);
    e.outcome = result;
    e.from.clear();
    e.ttl = 0;
    return e;
}

// Takes the figures the way a real reader does, through a fresh cursor. Resolving one address
// first means there is a row 0 even with no events, so the "no request" case gets zeros instead of
// an exception from at(0).
AddressFigures FiguresOf(const std::vector<RequestEvent>& events)
{
    RunSamples store;
    store.Resolved(ResolvedOf({"198.18.0.1"}));
    for (const RequestEvent& e : events)
        store.RequestDone(e);
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    store.TakeNew(cursor, update);
    return update.figures.at(0);
}

// The initialisers are positional, so the numbers in `want` follow the member order of
// AddressFigures: sent, received, lost, failed, loss percent, then minimum, maximum, average, mdev
// and 95th percentile in microseconds. Reordering those members would silently change what the
// cases mean.
struct FiguresCase {
    const char* name;
    std::vector<RequestEvent> events;
    AddressFigures want;
};

TEST(RunSamplesFigures, TableOfCases)
{
    std::vector<RequestEvent> oneToTwenty;
    // Yields 20000 down to 1000 microseconds. The nearest rank for 20 values is 19, hence the
    // expected percentile of 19000 and not the maximum.
    for (int i = 0; i < 20; ++i)
        oneToTwenty.push_back(Reply(0, i, int64_t(20 - i) * 1000));  // falling, so the heaps rebalance
    // Built from Reply so that it keeps a source and a measured time of 50, which must enter the
    // minimum and the average although the target itself did not answer.
    RequestEvent unreachable = Reply(0, 1, 50);
    unreachable.outcome = OUTCOME_UNREACHABLE;
    // The square is 9 * 2^80. Two equal times must still give an mdev of exactly zero spread, so a
    // sum of squares that wrapped would show up here.
    const int64_t huge = int64_t(3) << 40;  // squares beyond 64 bits

    // Errors count as failed but not as sent, and a cancelled request counts nowhere. In "mixed
    // outcomes" seven events give 4 answers + 1 timeout = 5 sent, so the loss is 1/5 = 20%. The
    // answers 100, 400, 300 and 200 average 250; their squared deviations sum to 50000, and
    // sqrt(50000 / 4) is the 111.80 expected as mdev, a division by n and not by n - 1.
    const FiguresCase cases[] = {
        {"no request", {}, {}},
        {"all lost",
         {Outcome(0, 0, OUTCOME_TIMEOUT), Outcome(0, 1, OUTCOME_TIMEOUT), Outcome(0, 2, OUTCOME_TIMEOUT)},
         {3, 0, 3, 0, 100.0, 0, 0, 0, 0, 0}},
        {"only failures and a stop",
         {Outcome(0, 0, OUTCOME_ERROR), Outcome(0, 1, OUTCOME_NEEDS_FRAGMENT), Outcome(0, 2, OUTCOME_CANCELLED)},
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0}},
        {"one sample", {Reply(0, 0, 1500)}, {1, 1, 0, 0, 0, 1500, 1500, 1500, 0, 1500}},
        {"1..20 ms", oneToTwenty, {20, 20, 0, 0, 0, 1000, 20000, 10500, 5766.281297335398, 19000}},
        {"mixed outcomes",
         {Reply(0, 0, 100), Reply(0, 1, 400), Outcome(0, 2, OUTCOME_TIMEOUT), Reply(0, 3, 300),
          Outcome(0, 4, OUTCOME_ERROR), Reply(0, 5, 200), Outcome(0, 6, OUTCOME_CANCELLED)},
         {5, 4, 1, 1, 20.0, 100, 400, 250, 111.80339887498948, 400}},
        {"an unreachable answer is received", {unreachable, Reply(0, 2, 150)}, {2, 2, 0, 0, 0, 50, 150, 100, 50, 150}},
        {"huge times", {Reply(0, 0, huge), Reply(0, 1, huge)}, {2, 2, 0, 0, 0, huge, huge, double(huge), 0, huge}},
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AddressFigures got = FiguresOf(c.events);
        EXPECT_EQ(got.sent, c.want.sent);
        EXPECT_EQ(got.received, c.want.received);
        EXPECT_EQ(got.lost, c.want.lost);
        EXPECT_EQ(got.failed, c.want.failed);
        EXPECT_DOUBLE_EQ(got.lossPercent, c.want.lossPercent);
        EXPECT_EQ(got.minUs, c.want.minUs);
        EXPECT_EQ(got.maxUs, c.want.maxUs);
        EXPECT_DOUBLE_EQ(got.averageUs, c.want.averageUs);
        // An absolute tolerance, because the value comes out of a square root and its last digits
        // depend on the order of the arithmetic.
        EXPECT_NEAR(got.mdevUs, c.want.mdevUs, 1e-6);
        EXPECT_EQ(got.p95Us, c.want.p95Us);
    }
}

// The two-heap percentile against sorting, for every count from 1 to 400 in random order.
TEST(RunSamplesFigures, P95IsTheNearestRankOfTheSortedTimes)
{
    // A fixed seed makes a failure come back on the next run with the same standard library.
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> time(1, 5000);
    StatisticsCalculator counter;
    std::vector<int64_t> seen;
    for (int n = 1; n <= 400; ++n) {
        // The sample's default outcome is passed on to Add, so the test relies on that default
        // being one whose time is counted.
        RoundTripSample s;
        s.rttUs = n % 7 == 0 ? 42 : time(random);  // repeated values too
        counter.Add(s.outcome, 0, s.rttUs);
        seen.push_back(s.rttUs);
        std::vector<int64_t> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        // Adding 99 before the integer division rounds up without floating point: n = 1 gives 194
        // / 100 = 1, n = 20 gives 1999 / 100 = 19 and n = 21 gives 2094 / 100 = 20. Ranks start at
        // 1, hence the rank - 1 below.
        const size_t rank = (size_t(n) * 95 + 99) / 100;  // ceil(0.95 n)
        ASSERT_EQ(counter.Figures().p95Us, sorted[rank - 1]) << "after " << n << " samples";
    }
}

TEST(RunSamplesCsv, ExactTextWithQuoting)
{
    RunSamples store;
    // The second address holds a comma, quotes and a line break, the characters that force a CSV
    // field into quotes.
    store.Resolved(ResolvedOf({"198.18.0.1", "odd,\"name\"\r\nline"}));
    store.RequestDone(Reply(0, 0, 1234));
    store.RequestDone(Outcome(0, 1, OUTCOME_TIMEOUT));
    RequestEvent expired = Reply(1, 0, 870, "odd,\"name\"\r\nline");
    expired.outcome = OUTCOME_TTL_EXPIRED;
    // A source different from the address shows that the two columns are filled independently;
    // quotes alone, without a comma, must also cause quoting.
    expired.from = "router \"1\"";
    expired.ttl = 254;
    expired.sentUs = 2500123;
    store.RequestDone(expired);
    RequestEvent failed = Outcome(1, 1, OUTCOME_ERROR, "odd,\"name\"\r\nline");
    failed.sentUs = 2600000;
    store.RequestDone(failed);

    // Rows come in the order the requests finished, with request numbers raised by one. Inner
    // quotes are doubled and the line break inside the address is kept as it is. Timeouts and
    // errors leave source, TTL and time empty, not 0, so a reader of the file cannot mistake them
    // for measured values.
    EXPECT_EQ(GraphCsv(store.Addresses(), store.Samples()),
              "time_us,address,request,outcome,from,ttl,rtt_us\r\n"
              "0,198.18.0.1,1,reply,198.18.0.1,64,1234\r\n"
              "1000,198.18.0.1,2,timeout,,,\r\n"
              "2500123,\"odd,\"\"name\"\"\r\nline\",1,ttl_expired,\"router \"\"1\"\"\",254,870\r\n"
              "2600000,\"odd,\"\"name\"\"\r\nline\",2,error,,,\r\n");
}

TEST(RunSamplesStore, ReaderTakesOnlyWhatIsNewAndANewRunClears)
{
    RunSamples store;
    int notices = 0;
    store.SetNewSamplesNotice([&notices] { ++notices; });
    store.Resolved(ResolvedOf({"198.18.0.1", "198.18.0.2"}));
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    // A new address list alone is worth a take: it reports a restart with no samples. Asking again
    // with the same cursor then returns false.
    ASSERT_TRUE(store.TakeNew(cursor, update));
    EXPECT_TRUE(update.restarted);
    EXPECT_EQ(update.addresses, (std::vector<std::string>{"198.18.0.1", "198.18.0.2"}));
    EXPECT_TRUE(update.samples.empty());
    EXPECT_FALSE(store.TakeNew(cursor, update));

    // Forgets whatever Resolved caused, so that the counts below belong to the requests. The take
    // just before has armed the next notice.
    notices = 0;
    store.RequestDone(Reply(0, 0, 100));
    store.RequestDone(Reply(0, 1, 200));
    EXPECT_EQ(notices, 1) << "one notice until the reader takes";
    ASSERT_TRUE(store.TakeNew(cursor, update));
    EXPECT_FALSE(update.restarted);
    ASSERT_EQ(update.samples.size(), 2u);
    EXPECT_EQ(update.samples[1].number, 2);
    store.RequestDone(Reply(1, 0, 300, "198.18.0.2"));
    EXPECT_EQ(notices, 2);
    ASSERT_TRUE(store.TakeNew(cursor, update));
    ASSERT_EQ(update.samples.size(), 1u);
    EXPECT_EQ(update.samples[0].addressIndex, 1);
    // Figures cover the whole run so far, not the piece taken: address 0 still shows 2 received
    // although this take brought a single sample of address 1.
    EXPECT_EQ(update.figures.at(0).received, 2);
    EXPECT_EQ(update.figures.at(1).received, 1);

    // The reader does not take between the new run and its first request, so one update has to
    // carry both the restart and the sample. The old cursor must not make it skip that sample.
    store.Resolved(ResolvedOf({"198.18.0.9"}));
    store.RequestDone(Reply(0, 0, 900, "198.18.0.9"));
    ASSERT_TRUE(store.TakeNew(cursor, update));
    EXPECT_TRUE(update.restarted);
    EXPECT_EQ(update.addresses, std::vector<std::string>{"198.18.0.9"});
    ASSERT_EQ(update.samples.size(), 1u);
    EXPECT_EQ(update.samples[0].rttUs, 900);
    ASSERT_EQ(update.figures.size(), 1u);
    EXPECT_EQ(update.figures[0].sent, 1);

    store.BadHost(BadHostOf("nowhere.invalid"));
    ASSERT_TRUE(store.TakeNew(cursor, update));
    EXPECT_TRUE(update.restarted);
    EXPECT_TRUE(update.addresses.empty());
    EXPECT_TRUE(store.Samples().empty());
}

// A listener added after the addresses were resolved still learns them from the events.
TEST(RunSamplesStore, AddressesLearntFromLaterEvents)
{
    RunSamples store;
    // Resolved is never sent here. Address 0 is learnt from its start event and address 1 from the
    // request's own address field; the start event adds no sample.
    store.AddressStarted(StartedOf(0, "198.18.0.1", 32));
    store.RequestDone(Reply(1, 0, 10, "198.18.0.2"));
    EXPECT_EQ(store.Addresses(), (std::vector<std::string>{"198.18.0.1", "198.18.0.2"}));
    EXPECT_EQ(store.Samples().size(), 1u);
}

// The run's thread writes while the window's thread reads: nothing lost, nothing twice,
// the order kept, and the figures agree with the samples.
TEST(RunSamplesStore, ConcurrentWriterAndReader)
{
    constexpr int32_t PER_ADDRESS = 50000;
    RunSamples store;
    // Atomic because the notice is called from the writer thread as well as this one. Relaxed
    // order is enough, since the total is read after join.
    std::atomic<int> notices{0};
    store.SetNewSamplesNotice([&notices] { notices.fetch_add(1, std::memory_order_relaxed); });
    store.Resolved(ResolvedOf({"198.18.0.1", "198.18.0.2"}));
    std::thread writer([&store] {
        for (int32_t a = 0; a < 2; ++a)
            for (int32_t i = 0; i < PER_ADDRESS; ++i)
                store.RequestDone(i % 10 == 9 ? Outcome(a, i, OUTCOME_TIMEOUT) : Reply(a, i, 100 + i % 50));
    });
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    std::vector<RoundTripSample> all;
    size_t takes = 0;
    // A restart is accepted only while nothing has been collected; a later one would mean the
    // reader was sent back to the beginning. The checks inside do not return early, so the writer
    // is still joined when one fails.
    auto takeOnce = [&] {
        if (store.TakeNew(cursor, update)) {
            ++takes;
            EXPECT_TRUE(!update.restarted || all.empty());
            all.insert(all.end(), update.samples.begin(), update.samples.end());
        }
    };
    while (all.size() < 2 * size_t(PER_ADDRESS))
        takeOnce();
    writer.join();
    // One more take once the writer is done: anything handed out twice would push the size past
    // the exact total asserted next.
    takeOnce();
    ASSERT_EQ(all.size(), 2 * size_t(PER_ADDRESS));
    // The writer finishes address 0 before address 1, so the position alone tells what to expect:
    // k = 50000 must be address 1, number 1.
    for (size_t k = 0; k < all.size(); ++k) {
        ASSERT_EQ(all[k].addressIndex, int32_t(k / PER_ADDRESS));
        ASSERT_EQ(all[k].number, int32_t(k % PER_ADDRESS) + 1);
    }
    ASSERT_EQ(update.figures.size(), 2u);
    for (const AddressFigures& f : update.figures) {
        EXPECT_EQ(f.sent, PER_ADDRESS);
        EXPECT_EQ(f.lost, PER_ADDRESS / 10);
        EXPECT_EQ(f.minUs, 100);
        EXPECT_EQ(f.maxUs, 148);  // 149 falls on a timeout (i % 10 == 9)
    }
    EXPECT_GE(notices.load(), 1);
    // One notice may come before the first take and one more after each take, which is where the +
    // 1 comes from.
    EXPECT_LE(size_t(notices.load()), takes + 1) << "at most one notice for each take";
}

}  // namespace

// The record keeps a request in a few bytes; what comes back must be what went in, also
// for values beyond the compact fields, numbers that skip, addresses taking turns and
// many distinct sources. A reader taking in small pieces sees the same as a whole copy.
TEST(RunSamplesStore, CompactRecordGivesBackEveryField)
{
    RunSamples store;
    store.Resolved(ResolvedOf({"198.18.0.1", "198.18.0.2"}));
    std::vector<RoundTripSample> want;
    // Sends the event and writes down independently what must come back. For outcomes that are not
    // answers, TTL, time and source stay at the defaults of RoundTripSample.
    auto add = [&](RequestEvent e) {
        store.RequestDone(e);
        RoundTripSample s;
        s.timeUs = e.sentUs;
        s.addressIndex = e.addressIndex;
        s.number = e.number + 1;
        s.outcome = e.outcome;
        if (IsAnswer(s.outcome)) {
            s.ttl = e.ttl;
            s.rttUs = e.rttUs;
            s.from = e.from;
        }
        want.push_back(s);
    };
    // Ten times 2^32, so cutting it to 32 bits would give 0.
    const int64_t beyond32 = int64_t(5) << 33;
    add(Reply(0, 0, 1500));
    add(Outcome(0, 1, OUTCOME_TIMEOUT));
    add(Reply(0, 2, beyond32));  // a time beyond 32 bits
    add(Reply(0, 3, -7));        // as measured, even if odd
    RequestEvent oddTtl = Reply(0, 4, 20);
    oddTtl.ttl = 300;  // beyond a byte
    add(oddTtl);
    add(Reply(0, 9, 30));  // numbers skip
    add(Reply(1, 0, 40, "198.18.0.2"));
    add(Reply(0, 10, 50));  // back to the first address
    add(Outcome(1, 1, OUTCOME_CANCELLED, "198.18.0.2"));
    RequestEvent late = Reply(0, 11, 60);
    // The requests added after this one carry sending times of a few milliseconds again, so the
    // record also has to cope with time stepping far back.
    late.sentUs = int64_t(1) << 45;
    add(late);
    for (int32_t k = 0; k < 70000; ++k) {  // more distinct sources than 16 bits count
        RequestEvent e = Reply(1, 2 + k, 100 + k % 13, "198.18.0.2");
        // 69,000 different names exceed the 65,536 that 16 bits can tell apart, and the last 1,000
        // requests repeat earlier names, which must lead back to the right text.
        e.from = "router-" + std::to_string(k % 69000);
        e.outcome = k % 3 == 0 ? OUTCOME_TTL_EXPIRED : OUTCOME_REPLY;
        e.ttl = k % 256;
        add(e);
    }

    const std::vector<RoundTripSample> got = store.Samples();
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {  // stops at the first difference of 70,000
        SCOPED_TRACE(k);
        ASSERT_EQ(got[k].timeUs, want[k].timeUs);
        ASSERT_EQ(got[k].addressIndex, want[k].addressIndex);
        ASSERT_EQ(got[k].number, want[k].number);
        ASSERT_EQ(got[k].outcome, want[k].outcome);
        ASSERT_EQ(got[k].ttl, want[k].ttl);
        ASSERT_EQ(got[k].rttUs, want[k].rttUs);
        ASSERT_EQ(got[k].from, want[k].from);
    }
    EXPECT_EQ(GraphCsv(store.Addresses(), got), GraphCsv(store.Addresses(), want));

    // Pieces that start inside a stretch of consecutive numbers and across its ends.
    RunSamples pieces;
    pieces.Resolved(ResolvedOf({"198.18.0.1", "198.18.0.2"}));
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    std::vector<RoundTripSample> taken;
    size_t given = 0;
    // Replays the expected samples as events into a second store; number - 1 undoes the step from
    // event to sample numbering.
    for (const RoundTripSample& s : want) {
        RequestEvent e = Reply(s.addressIndex, s.number - 1, s.rttUs, pieces.Addresses()[size_t(s.addressIndex)]);
        e.sentUs = s.timeUs;
        e.from = s.from;
        e.ttl = s.ttl;
        e.outcome = s.outcome;
        pieces.RequestDone(e);
        // Taking after every third request makes pieces cut across the awkward places: the second
        // piece holds numbers 4, 5 and 10. The 70,010 requests leave a remainder of 2, which the
        // take after the loop collects.
        if (++given % 3 == 0 && pieces.TakeNew(cursor, update))
            taken.insert(taken.end(), update.samples.begin(), update.samples.end());
    }
    if (pieces.TakeNew(cursor, update))
        taken.insert(taken.end(), update.samples.begin(), update.samples.end());
    EXPECT_EQ(GraphCsv(pieces.Addresses(), taken), GraphCsv(store.Addresses(), want));
}

// The percentile keeps 32-bit times until one does not fit, then carries on exactly.
TEST(RunSamplesFigures, P95StaysExactPastThirtyTwoBits)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> time(1, 5000);
    StatisticsCalculator counter;
    std::vector<int64_t> seen;
    for (int n = 1; n <= 300; ++n) {
        RoundTripSample s;
        // One time of 2^40 arrives at n = 150, where rank 143 still falls among the small values.
        // From then on every fourth time is just above 2^33; by n = 300 there are 39 large ones,
        // so rank 285 lies among them and the percentile itself needs more than 32 bits.
        s.rttUs = n == 150 ? (int64_t(1) << 40) : n > 150 && n % 4 == 0 ? (int64_t(1) << 33) + n : time(random);
        counter.Add(s.outcome, 0, s.rttUs);
        seen.push_back(s.rttUs);
        std::vector<int64_t> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        const size_t rank = (size_t(n) * 95 + 99) / 100;
        ASSERT_EQ(counter.Figures().p95Us, sorted[rank - 1]) << "after " << n << " samples";
    }
}

namespace {

// A new run, a host that does not resolve and Clear each let go of the run's log: with no
// reader holding it, it is freed at once, and the record holds no block.
TEST(RunSamplesStore, ANewRunAndClearLetGoOfTheRequests)
{
    const std::vector<std::string> two{"198.18.0.1", "198.18.0.2"};
    const struct {
        const char* name;
        std::function<void(RunSamples&)> act;
        std::vector<std::string> addresses;  // afterwards
    } cases[] = {
        {"a new run", [](RunSamples& s) { s.Resolved(ResolvedOf({"198.18.0.9"})); }, {"198.18.0.9"}},
        {"a host that does not resolve", [](RunSamples& s) { s.BadHost(BadHostOf("nowhere.invalid")); }, {}},
        {"Clear after the run ended",
         [](RunSamples& s) {
             // Whether the run has ended decides what Clear does with the addresses: after the end
             // they go too, during the run they stay because more requests may follow.
             s.RunEnded(EndOf(RUN_FINISHED));
             s.Clear();
         },
         {}},
        {"Clear during the run: its addresses stay", [](RunSamples& s) { s.Clear(); }, two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSamples store;
        store.Resolved(ResolvedOf(two));
        for (int32_t i = 0; i < 10000; ++i)
            store.RequestDone(Reply(i % 2, i / 2, 100 + i % 7, two[size_t(i % 2)]));
        // A weak pointer watches the log without keeping it alive; a shared one here would make
        // the check for expiry fail.
        const std::weak_ptr<const SampleLog> log = store.Log();
        ASSERT_GE(store.Capacity(), 10000u);
        RunSamples::Cursor cursor;
        SamplesUpdate update;
        // Drains the record until no more is waiting, so the cursor stands at the end of the old
        // run when the store is cleared.
        while (store.TakeNew(cursor, update) && update.more) {
        }
        update = SamplesUpdate();  // the reader lets go of it too

        c.act(store);
        EXPECT_TRUE(log.expired());
        EXPECT_EQ(store.Capacity(), 0u);
        EXPECT_TRUE(store.Samples().empty());
        EXPECT_EQ(store.Addresses(), c.addresses);
        // The cursor still points into the old run, yet the take must report a restart, with
        // zeroed figures for the addresses that remain.
        ASSERT_TRUE(store.TakeNew(cursor, update));
        EXPECT_TRUE(update.restarted);
        EXPECT_TRUE(update.samples.empty());
        ASSERT_EQ(update.figures.size(), c.addresses.size());
        for (const AddressFigures& f : update.figures)
            EXPECT_EQ(f.sent, 0);
    }

    // After Clear during a run its requests are kept again, under their addresses.
    RunSamples store;
    store.Resolved(ResolvedOf(two));
    store.RequestDone(Reply(0, 0, 100));
    store.Clear();
    store.RequestDone(Reply(1, 0, 200, "198.18.0.2"));
    ASSERT_EQ(store.Samples().size(), 1u);
    EXPECT_EQ(store.Samples()[0].rttUs, 200);
    EXPECT_EQ(store.Addresses(), two);
}

// A take brings a bounded piece and says when more wait; the pieces add up to the run.
TEST(RunSamplesStore, ATakeBringsAtMostAPiece)
{
    // Two full pieces and a remainder of 5, so the last take differs from the others in both size
    // and `more`. A fourth take finds nothing and ends the loop.
    const size_t total = 2 * SamplesUpdate::MAX_SAMPLES + 5;
    RunSamples store;
    store.Resolved(ResolvedOf({"198.18.0.1"}));
    for (size_t i = 0; i < total; ++i)
        store.RequestDone(Reply(0, int32_t(i), 100));
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    std::vector<size_t> pieces;
    std::vector<bool> more;
    int32_t next = 1;
    while (store.TakeNew(cursor, update)) {
        pieces.push_back(update.samples.size());
        more.push_back(update.more);
        for (const RoundTripSample& s : update.samples)
            ASSERT_EQ(s.number, next++);
    }
    EXPECT_EQ(pieces, (std::vector<size_t>{SamplesUpdate::MAX_SAMPLES, SamplesUpdate::MAX_SAMPLES, 5}));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
}

// The graph's model keeps no copy: it shares the record's log, gives back from it what a
// copy would have given (the CSV file, buckets rebuilt at another width), and lets go of
// it when it takes the next run.
TEST(RunSamplesStore, TheGraphSharesTheLogAndLetsGoOfItOnTheNextRun)
{
    RunSamples store;
    store.Resolved(ResolvedOf({"198.18.0.1", "198.18.0.2"}));
    for (int32_t i = 0; i < 9000; ++i)
        store.RequestDone(i % 50 == 3 ? Outcome(i % 2, i / 2, OUTCOME_TIMEOUT)
                                      : Reply(i % 2, i / 2, 100 + (i * 37) % 900, i % 2 ? "198.18.0.2" : "198.18.0.1"));
    RoundTripModel model;
    model.SetPictureWidth(1200);
    RunSamples::Cursor cursor;
    SamplesUpdate update;
    while (store.TakeNew(cursor, update))
        model.Apply(update);
    // Compares the pointers, not the contents: equal samples in a separate log would fail.
    EXPECT_EQ(model.Samples().log, store.Log()) << "shared, not copied";
    EXPECT_EQ(update.log, nullptr) << "the reader's update holds no log between takes";
    EXPECT_EQ(model.Samples().size(), 9000u);
    const std::string csv = model.Csv();
    EXPECT_EQ(csv, GraphCsv(store.Addresses(), store.Samples()));

    // Built again from the log at another width: as if the samples had come at that width.
    const std::vector<RoundTripSample> all = store.Samples();
    // The model already stands at 1200, so 200 makes it build its buckets anew, and going back to
    // 1200 checks that no detail was lost on the way.
    for (int width : {200, 1200}) {
        model.SetPictureWidth(width);
        RoundTripModel fresh;
        fresh.SetPictureWidth(width);
        // An update filled in by hand with samples and no log. The fresh model has its width set
        // beforehand, so it shows what arriving at that width gives.
        SamplesUpdate byHand;
        byHand.restarted = true;
        byHand.addresses = store.Addresses();
        byHand.samples = all;
        fresh.Apply(byHand);
        EXPECT_EQ(model.Buckets().RequestsPerBucket(), fresh.Buckets().RequestsPerBucket()) << width;
        for (size_t a = 0; a < 2; ++a)
            EXPECT_EQ(model.Buckets().Buckets(a), fresh.Buckets().Buckets(a)) << width;
    }

    const std::weak_ptr<const SampleLog> log = store.Log();
    // The store gives up its share, but the model still holds one, so the CSV text must not change
    // until the restart is applied.
    store.Clear();
    EXPECT_FALSE(log.expired()) << "the graph shows the run until its next take";
    EXPECT_EQ(model.Csv(), csv);
    ASSERT_TRUE(store.TakeNew(cursor, update));
    model.Apply(update);
    EXPECT_TRUE(log.expired());
    EXPECT_TRUE(model.Samples().empty());
    EXPECT_EQ(model.Buckets().LastNumber(), 0);
    EXPECT_EQ(model.Csv(), GraphCsv(store.Addresses(), {}));
}

}  // namespace
