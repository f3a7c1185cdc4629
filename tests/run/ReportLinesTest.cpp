/*
 * Checks the path from a run's events to the text a user reads: ReportWriter turns events into
 * typed lines, and a sink either appends them to the dialog's output box or records them as data.
 * The same event is often sent down both ways, so the window's bytes and the structured lines are
 * held to one wording. Further tests start complete runs through RunAssembly on a scripted
 * network, where sinks and listeners are attached before Run. They check that each event carries
 * its run's identity and that two runs on separate threads stay apart.
 */
#include "dialog/OutputBox.h"
#include "engine/EchoProbe.h"
#include "engine/StopSignal.h"
#include "res/Resource.h"
#include "run/ReportWriter.h"
#include "run/RunAssembly.h"
#include "run/RunStatistics.h"
#include "run/ThreadPing.h"
#include "tests/support/FakeDialog.h"
#include "tests/support/FakeEngineIo.h"
#include "tests/support/RunEventMaker.h"

#include <gtest/gtest.h>

#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace {

TEST(LossPercentage, IsTruncatedAfterADoubleQuotient)
{
    // The quotient is taken as a double, multiplied by 100 and cut, not rounded. 29 / 100 * 100
    // comes out just below 29 and gives 28, and 29 / 50 * 100 just below 58 gives 57. Integer
    // arithmetic would give 29 and 58, so the order of the operations is part of the result.
    // Nothing sent gives 0 and not a division by zero.
    const struct {
        int32_t lost, sent, percent;
    } cases[] = {
        {0, 0, 0}, {0, 4, 0}, {1, 3, 33}, {2, 3, 66}, {29, 100, 28}, {29, 50, 57}, {4, 4, 100}, {1, 2147483647, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LossPercentage(c.lost, c.sent), c.percent) << c.lost << "/" << c.sent;
}

// Keeps every line and every call of the sink.
class LineRecorder final : public ReportSink {
public:
    void Line(const ReportLine& line) override { lines.push_back(line); }
    void FastIp(const FastestEvent& fastest) override { fastIps.push_back(fastest.address); }
    void End(const ReportEnd& end) override { ends.push_back(end); }

    // Each kind is written as its number followed by a space, so three lines may read "11 12 12 "
    // and no lines give an empty string. The numbers tie the expected values below to the order of
    // the enum.
    std::string Kinds() const
    {
        std::string kinds;
        for (const ReportLine& line : lines)
            kinds += std::to_string(int(line.kind)) + " ";
        return kinds;
    }

    std::vector<ReportLine> lines;
    std::vector<std::string> fastIps;
    std::vector<ReportEnd> ends;
};

// loneLineFeed stands for a line feed that belongs to the line's end but is kept out of the text.
// The sink writes it before its own line end.
ReportLine Line(ReportLineKind kind, std::string text, bool loneLineFeed = false)
{
    ReportLine line;
    line.kind = kind;
    line.text = std::move(text);
    line.loneLineFeed = loneLineFeed;
    return line;
}

TEST(OutputBoxWriter, AppendsEachLineWithCrLfAndScrolls)
{
    FakeDialog dialog;
    // Text already in the box must stay in front of what the writer adds.
    dialog.SetText(IDC_OUTPUT, std::string("earlier\r\n"));
    OutputBoxWriter box(dialog);
    box.Line(Line(LINE_REPLY, "Reply from 198.18.0.2: bytes=32"));
    box.Line(Line(LINE_BLANK, ""));
    box.Line(Line(LINE_USER_CANCELED, "User canceled"));
    // The name holds a two-byte UTF-8 character, and true asks for the extra line feed before the
    // CR LF.
    box.Line(Line(LINE_BAD_HOST, "Bad host name h\xc3\xa9", true));
    EXPECT_EQ(dialog.Output(),
              "earlier\r\nReply from 198.18.0.2: bytes=32\r\n\r\nUser canceled\r\nBad host name h\xc3\xa9\n\r\n");
    // The last five UTF-16 units are h, é, LF, CR and LF. The two UTF-8 bytes must have become one
    // unit, or the substring would start in the wrong place.
    EXPECT_EQ(dialog.Text(IDC_OUTPUT).substr(dialog.Text(IDC_OUTPUT).size() - 5), u"h\u00e9\n\r\n");
    EXPECT_EQ(dialog.Events(), std::vector<std::string>{"scroll 1007"});
}

TEST(OutputBoxWriter, ABlankLineGoesInWithTheLineAfterIt)
{
    FakeDialog dialog;
    std::vector<std::u16string> appended;
    OutputBoxWriter box(dialog);
    box.Line(Line(LINE_BLANK, ""));
    // A blank line leaves the box unchanged until something follows it, so a reader of the box
    // after a lone blank line sees the old text.
    EXPECT_EQ(dialog.Output(), "") << "held until the next line";
    box.Line(Line(LINE_PINGING, "Pinging [198.18.0.2] with 32 bytes of data"));
    EXPECT_EQ(dialog.Output(), "\r\nPinging [198.18.0.2] with 32 bytes of data\r\n");
    box.Line(Line(LINE_BLANK, ""));
    ReportEnd end;
    end.end = RUN_FINISHED;
    end.message = "Finished!";
    // The end has to write the blank line still held, since no further line will come to carry it.
    box.End(end);
    EXPECT_EQ(dialog.Output(), "\r\nPinging [198.18.0.2] with 32 bytes of data\r\n\r\n") << "never lost at the end";
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
}

// A host name goes into the text as it is, never into a format; any length.
TEST(ReportWriter, UserTextIsNeverAFormat)
{
    FakeDialog dialog;
    OutputBoxWriter box(dialog);
    ReportWriter writer(box);
    // Far longer than a fixed text buffer would hold, so a cut or an overflow in building the line
    // would show.
    const std::string longHost(100000, 'x');
    writer.BadHost(BadHostOf(longHost));
    // If the name were used as a format, these directives would read arguments that do not exist,
    // and %n would write through one.
    writer.BadHost(BadHostOf("%s%n%x"));
    EXPECT_EQ(dialog.Output(), "Bad host name " + longHost + "\n\r\nBad host name %s%n%x\n\r\n");
}

// Each request outcome as the report writer words it, byte for byte in the window and
// on a terminal.
TEST(ReportWriter, WritesEachRequestOutcomeAsItsReportLine)
{
    // Builds an event that has an answer, with the sender, size and TTL fixed so that the outcome
    // and the time are what varies between cases.
    const auto Reply = [](RequestOutcome outcome, int32_t rttMs) {
        RequestEvent e;
        e.outcome = outcome;
        e.from = "198.18.0.1";
        e.bytes = 32;
        e.ttl = 57;
        e.rttMs = rttMs;
        return e;
    };
    // Builds an event without an answer. The status picks the wording of an error and errorCode is
    // the number printed in it.
    const auto Failed = [](RequestOutcome outcome, int32_t status = 0, uint32_t errorCode = 0) {
        RequestEvent e;
        e.outcome = outcome;
        e.status = status;
        e.errorCode = errorCode;
        return e;
    };
    // A reply of 0 ms reads "time<1ms", while an unreachable answer of 0 ms reads "time=0ms". An
    // answer of another kind and a cancelled request write nothing. An error opens with the line
    // "Error", and its status decides what follows: two lines for a socket error, one for a failed
    // allocation.
    const struct {
        RequestEvent event;
        std::string lines;
        std::string kinds;
    } cases[] = {
        {Reply(OUTCOME_REPLY, 0), "Reply from 198.18.0.1: bytes=32 time<1ms TTL=57\r\n", "5 "},
        {Reply(OUTCOME_REPLY, 12), "Reply from 198.18.0.1: bytes=32 time=12ms TTL=57\r\n", "5 "},
        {Reply(OUTCOME_UNREACHABLE, 0), "Reply from 198.18.0.1: Destination Unreachable![time=0ms]\r\n", "6 "},
        {Reply(OUTCOME_TTL_EXPIRED, 3), "Reply from 198.18.0.1: TTL expired![time=3ms]\r\n", "7 "},
        {Reply(OUTCOME_REASSEMBLY_EXPIRED, 4),
         "Reply from 198.18.0.1: Fragment reassembly time exceeded![time=4ms]\r\n", "8 "},
        {Reply(OUTCOME_OTHER_ANSWER, 5), "", ""},
        {Failed(OUTCOME_TIMEOUT, PROBE_TIMED_OUT), "Request timed out\r\n", "9 "},
        {Failed(OUTCOME_NEEDS_FRAGMENT, PROBE_NEEDS_FRAGMENT), "Packet needs to be fragmented but DF set\r\n", "10 "},
        {Failed(OUTCOME_CANCELLED, PROBE_CANCELLED), "", ""},
        {Failed(OUTCOME_ERROR, PROBE_SOCKET_ERROR, 101),
         "Error\r\nERR_SOCKET\r\nSOCKET() failed with error code 101\n\r\n", "11 12 12 "},
        {Failed(OUTCOME_ERROR, PROBE_ALLOC_FAILED, 12),
         "Error\r\nHeapAlloc() for ICMP buffer failed with error code 12\n\r\n", "11 12 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        FakeDialog dialog;
        OutputBoxWriter box(dialog);
        ReportWriter window(box);
        window.RequestDone(c.event);
        EXPECT_EQ(dialog.Output(), c.lines);

        LineRecorder recorder;
        // The same event goes to a recorder, which shows how the text is divided into lines before
        // a sink adds any line ends.
        ReportWriter data(recorder);
        data.RequestDone(c.event);
        EXPECT_EQ(recorder.Kinds(), c.kinds);
        std::string terminal;
        for (const ReportLine& line : recorder.lines) {
            // Line ends are the sink's business. One inside the text would come out the same in
            // the window and on a terminal, although the two end their lines differently.
            EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << "no line end inside a line";
            terminal += RenderLine(line, "\n");
        }
        std::string lf = c.lines;
        // Turns the window's text into the terminal's. The search starts again from the front each
        // time and stops because a replaced pair leaves no CR behind. The lone line feed of an
        // error stays, so "101\n\r\n" becomes "101\n\n".
        for (size_t at; (at = lf.find("\r\n")) != std::string::npos;)
            lf.replace(at, 2, "\n");
        EXPECT_EQ(terminal, lf);
    }
}

TEST(ReportWriter, EndsEachKindOfRunAsTheWindowAlwaysHas)
{
    FakeDialog dialog;
    OutputBoxWriter box(dialog);
    ReportWriter writer(box);
    writer.BadHost(BadHostOf("nowhere"));
    // The bad host line has already said how the run ended, so this end adds neither text nor a
    // message box.
    writer.RunEnded(EndOf(RUN_BAD_HOST));
    EXPECT_EQ(dialog.Output(), "Bad host name nowhere\n\r\n");
    EXPECT_TRUE(dialog.MessageBoxes().empty());
    // A cancelled run adds a blank line and its notice, again without a message box. The output is
    // compared in full, so it still holds the earlier line.
    writer.RunEnded(EndOf(RUN_CANCELLED));
    EXPECT_EQ(dialog.Output(), "Bad host name nowhere\n\r\n\r\nUser canceled\r\n");
    EXPECT_TRUE(dialog.MessageBoxes().empty());
    writer.FastestChanged(FastestOf("198.18.0.3"));
    EXPECT_EQ(dialog.TextUtf8(IDC_FAST_IP), "198.18.0.3");
    // A finished run is the one kind here that opens a message box. The list holds a single entry
    // after three ends.
    writer.RunEnded(EndOf(RUN_FINISHED));
    EXPECT_EQ(dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});

    // As data: the end, its message, and the run it belongs to.
    LineRecorder recorder;
    ReportWriter data(recorder);
    RunEndEvent cancelled = EndOf(RUN_CANCELLED);
    // The identity is set on the event alone. The checks below show that the writer copies it to
    // the lines and to the end it makes from the event.
    cancelled.runId = 7;
    cancelled.hostId = 2;
    data.RunEnded(cancelled);
    data.RunEnded(EndOf(RUN_FINISHED));
    // Both lines come from the cancelled run, as the finished one adds none and passes its message
    // on with the end.
    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[0].kind, LINE_BLANK);
    EXPECT_EQ(recorder.lines[1].kind, LINE_USER_CANCELED);
    EXPECT_EQ(recorder.lines[1].runId, 7u);
    EXPECT_EQ(recorder.lines[1].hostId, 2);
    ASSERT_EQ(recorder.ends.size(), 2u);
    EXPECT_EQ(recorder.ends[0].message, "");
    EXPECT_EQ(recorder.ends[0].runId, 7u);
    EXPECT_EQ(recorder.ends[1].message, "Finished!");
}

TEST(ReportWriter, ATtlThatCannotBeSentIsSaidBeforePinging)
{
    AddressStartedEvent started = StartedOf(0, "198.18.0.2", 32);
    // The TTL asked for and the TTL sent differ, and the flag says so. The notice names both
    // numbers.
    started.ttl = 0;
    started.sentTtl = 64;
    started.ttlReplaced = true;
    FakeDialog dialog;
    OutputBoxWriter box(dialog);
    ReportWriter writer(box);
    writer.AddressStarted(started);
    // The notice comes after the blank line and before the Pinging line, so it stands with the
    // address it concerns.
    EXPECT_EQ(dialog.Output(), "\r\nTTL 0 cannot be sent here; the requests carry the system's default TTL 64.\r\n"
                               "Pinging [198.18.0.2] with 32 bytes of data\r\n");

    // Asked and sent are now equal and the flag is cleared, so the notice must be gone. A new
    // dialog keeps the first report out of the comparison.
    started.ttl = started.sentTtl = 1;
    started.ttlReplaced = false;
    FakeDialog plain;
    OutputBoxWriter plainBox(plain);
    ReportWriter plainWriter(plainBox);
    plainWriter.AddressStarted(started);
    EXPECT_EQ(plain.Output(), "\r\nPinging [198.18.0.2] with 32 bytes of data\r\n");
}

// Records what the run said about the TTL of each address.
class TtlRecorder final : public RunListener {
public:
    // Keeps a copy of each event, so the values can be checked after the run has ended.
    void AddressStarted(const AddressStartedEvent& e) override { started.push_back(e); }
    std::vector<AddressStartedEvent> started;
};

// The run carries the probe's TTL into the event; a TTL the system sends as asked gives
// the report it always gave.
TEST(RunAssembly, CarriesTheTtlTheRequestsCarry)
{
    // 1 and 255 are the ends of the range a packet can carry. The test then reads both TTL fields
    // of the event, so a value changed on the way to the probe would show.
    for (const int32_t ttl : {1, 64, 128, 255}) {
        SCOPED_TRACE(ttl);
        FakeEngineIo io;
        // Two addresses give two started events, which shows that the second address gets the TTL
        // as well. No peer is added for them, so the short timeout below keeps the run brief.
        io.AddHost("peer", {"198.18.0.2", "198.18.0.3"});
        PingParameters p;
        p.ttl = ttl;
        p.bytes = 32;
        p.count = 1;
        p.timeout = 10;
        p.host = "peer";
        FakeDialog dialog;
        OutputBoxWriter box(dialog);
        TtlRecorder ttls;
        RunAssembly run(p);
        // The report and the listener are both attached before Run and follow the same run: one
        // shows the text, the other the event behind it.
        run.Report(box);
        run.Listen(ttls);
        StopSignal stop;
        run.Run(io, stop);
        ASSERT_EQ(ttls.started.size(), 2u);
        for (const AddressStartedEvent& e : ttls.started) {
            EXPECT_EQ(e.ttl, ttl);
            EXPECT_EQ(e.sentTtl, ttl);
            EXPECT_FALSE(e.ttlReplaced);
            EXPECT_EQ(e.runId, run.Identity().runId);
        }
        EXPECT_EQ(dialog.Output().find("cannot be sent"), std::string::npos);
    }
}

// Every event of a run names it, and two runs never share an identifier.
TEST(RunAssembly, EveryEventCarriesItsRunAndHost)
{
    class IdRecorder final : public RunListener {
    public:
        void Resolved(const ResolvedEvent& e) override { Note(e); }
        void AddressStarted(const AddressStartedEvent& e) override { Note(e); }
        void RequestDone(const RequestEvent& e) override { Note(e); }
        void StatisticsCounted(const AddressStatistics& e) override { Note(e); }
        void RoundTripsCounted(const AddressStatistics& e) override { Note(e); }
        void FastestChanged(const FastestEvent& e) override { Note(e); }
        void RunEnded(const RunEndEvent& e) override { Note(e); }
        // All the handlers lead here, because each event type derives from RunEvent, which holds
        // the two numbers.
        void Note(const RunEvent& e) { ids.emplace_back(e.runId, e.hostId); }
        std::vector<std::pair<uint64_t, int32_t>> ids;
    };
    // Does one complete run on its own network and returns the identity, so that it can be
    // compared with what the recorder collected.
    const auto Run = [](int32_t hostId, IdRecorder& recorder) {
        FakeEngineIo io;
        io.AddHost("peer", {"198.18.0.2"});
        io.AddPeer("198.18.0.2", {3, 64, false, 0});
        PingParameters p;
        p.count = 2;
        p.timeout = 100;
        p.host = "peer";
        RunAssembly run(p, NewRunIdentity(hostId));
        run.Listen(recorder);
        StopSignal stop;
        run.Run(io, stop);
        return run.Identity();
    };
    IdRecorder first;
    IdRecorder second;
    const RunIdentity a = Run(0, first);
    const RunIdentity b = Run(3, second);
    // Both runs use the same settings and host name, so the identifiers differ because
    // NewRunIdentity gives out a new one per call.
    EXPECT_NE(a.runId, b.runId);
    EXPECT_EQ(b.hostId, 3);
    // Checked before the loop, since a loop over an empty list would pass without testing
    // anything.
    ASSERT_EQ(first.ids.size(), 8u) << "resolved, started, 2 requests, counted, round trips, fastest, end";
    for (const auto& id : first.ids)
        EXPECT_EQ(id, std::make_pair(a.runId, 0));
    for (const auto& id : second.ids)
        EXPECT_EQ(id, std::make_pair(b.runId, 3));
}

// Two runs at once, each on its own thread with its own settings and stop signal: stopping
// one leaves the other to finish, and each report holds only its own lines.
TEST(RunAssembly, RunsSideBySideEachWithItsOwnStop)
{
    // Holds all that one run touches: its network, stop signal and dialog. The two threads share
    // none of it, so the test needs no lock.
    struct Side {
        FakeEngineIo io;
        StopSignal stop;
        FakeDialog dialog;
    };
    Side one;
    Side two;
    one.io.AddHost("one", {"198.18.0.2"});
    one.io.AddPeer("198.18.0.2", {5, 64, false, 0});
    two.io.AddHost("two", {"198.18.0.3"});
    two.io.AddPeer("198.18.0.3", {9, 60, false, 0});
    // Replies take 5 ms and the interval is 500 ms, so at 1200 ms three requests have gone out and
    // the fourth has not.
    one.io.StopAt(1200);  // during the first run's third interval
    // The thread keeps a reference to side, so both sides must outlive their threads. The joins
    // below see to that.
    const auto Start = [](Side& side, const char* host, int32_t hostId) {
        return std::thread([&side, host, hostId] {
            PingParameters p;
            p.ttl = 64;
            p.bytes = 32;
            p.count = 5;
            p.timeout = 100;
            p.interval = 500;
            p.host = host;
            OutputBoxWriter box(side.dialog);
            RunAssembly run(p, NewRunIdentity(hostId));
            run.Report(box);
            run.Run(side.io, side.stop);
        });
    };
    std::thread first = Start(one, "one", 0);
    std::thread second = Start(two, "two", 1);
    // Both threads must have ended before the dialogs are read, as they write to them while they
    // run.
    first.join();
    second.join();
    // The network set the signal that was passed to the first run. The second run's signal stays
    // clear although both were running at once.
    EXPECT_TRUE(IsStopRequested(one.stop));
    EXPECT_FALSE(IsStopRequested(two.stop));
    const std::string a = one.dialog.Output();
    const std::string b = two.dialog.Output();
    EXPECT_NE(a.find("User canceled"), std::string::npos) << a;
    // The other run's address in this report would mean that lines had crossed between the runs.
    EXPECT_EQ(a.find("198.18.0.3"), std::string::npos);
    EXPECT_EQ(b.find("User canceled"), std::string::npos) << b;
    // All five requests of the second run were answered, so the first run's stop cost it nothing.
    EXPECT_NE(b.find("Sent = 5, Received = 5"), std::string::npos) << b;
    EXPECT_EQ(b.find("198.18.0.2"), std::string::npos);
    EXPECT_EQ(two.dialog.MessageBoxes(), std::vector<std::u16string>{u"Finished!"});
    EXPECT_TRUE(one.dialog.MessageBoxes().empty());
}

}  // namespace
