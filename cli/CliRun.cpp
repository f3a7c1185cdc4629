/*
 * Turns a parsed command line into output and an exit status. CliMain answers help, version and
 * usage errors itself and hands a run to RunCli, which drives one host directly or gives each of
 * several hosts its own assembly, stop signal, writer and counts. Listeners are attached before a
 * run starts; the exit status and the summary figures are read only after the runs have returned.
 * Hosts running at once share one sink, which a mutex guards for one whole text at a time.
 */
#include "cli/CliRun.h"

#include "cli/CliSystem.h"
#include "cli/JsonEvents.h"
#include "cli/RunOutcome.h"
#include "cli/TerminalText.h"
#include "engine/StopSignal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

std::string EpochStamp(int64_t wallUs)
{
    char text[48];
    // The remainder is padded to six digits, so 1766565000000042 gives "[1766565000.000042] ". The
    // trailing space belongs to the stamp; Write cuts it off for a blank line.
    std::snprintf(text, sizeof text, "[%lld.%06lld] ", static_cast<long long>(wallUs / 1000000),
                  static_cast<long long>(wallUs % 1000000));
    return text;
}

namespace {

// The lines -q keeps: the statistics, and those that say why nothing could be sent.
bool KeptWhenQuiet(ReportLineKind kind)
{
    // A kind that is not listed is left out, so a new kind of line stays hidden under -q until it
    // is added here.
    switch (kind) {
    case LINE_BAD_HOST:
    case LINE_ERROR:
    case LINE_ERROR_DETAIL:
    case LINE_STATISTICS_TITLE:
    case LINE_PACKETS:
    case LINE_ROUND_TRIPS_TITLE:
    case LINE_ROUND_TRIPS:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Builds the line from the inside out: escaped text, then the host prefix, then the stamp, which
// therefore stands first.
void TerminalWriter::Write(const std::string& text, bool loneLineFeed, int64_t wallUs)
{
    // The report's own indentation stays a tab; the rest may hold names of the user's and
    // the network's, which the terminal shows escaped.
    const size_t indent = std::min(text.find_first_not_of('\t'), text.size());
    // An empty text or one of tabs alone has no other character to find; the position is then
    // capped at the size, so the second substr accepts it and gives an empty string.
    const std::string shown = text.substr(0, indent) + TerminalText(text.substr(indent));
    std::string line;
    if (style.prefix.empty())
        line = shown;
    else
        // No space left hanging at the end of a blank line, and none of the window's lone line
        // feeds: they would be lines without a host.
        line = shown.empty() ? style.prefix.substr(0, style.prefix.size() - 1) : style.prefix + shown;
    if (style.timestamps) {
        const std::string stamp = EpochStamp(wallUs);
        line = line.empty() ? stamp.substr(0, stamp.size() - 1) : stamp + line;
    }
    if (loneLineFeed && style.prefix.empty())
        line += '\n';
    anyWritten = true;
    sink(line + "\n");
}

void TerminalWriter::Line(const ReportLine& line)
{
    if (style.quiet) {
        if (line.kind == LINE_BLANK) {
            // A blank line is only remembered, and only once something was written, so quiet
            // output never opens with one and several in a row become one.
            blankPending = anyWritten;
            return;
        }
        if (!KeptWhenQuiet(line.kind))
            return;
        // The blank line takes the title's time, as its own was not kept.
        if (blankPending && line.kind == LINE_STATISTICS_TITLE)
            Write("", false, line.wallUs);
        // Any other kept line cancels a waiting blank; lines left out by the check above do not,
        // as they return before this.
        blankPending = false;
    }
    Write(line.text, line.loneLineFeed, line.wallUs);
}

// Does nothing because End takes the address from style.echo, which counts echo replies alone.
void TerminalWriter::FastIp(const FastestEvent&) {}

void TerminalWriter::End(const ReportEnd& end)
{
    // Needs the count to have seen the run's statistics by now. This goes straight to Write, so -q
    // does not hold it back.
    if (style.echo != nullptr && !style.echo->FastestAddress().empty())
        Write("Fast IP: " + style.echo->FastestAddress(), false, end.wallUs);
}

namespace {

std::string Milliseconds(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", us / 1000.0);
    return text;
}

// The exit status of several runs: a name or usage error first, then any host without an
// echo reply, else success.
int CombinedStatus(const std::vector<int>& statuses)
{
    // A missing reply is only noted, because a bad host further on must still win: no reply,
    // replied, bad host gives the bad host status.
    int status = CLI_EXIT_REPLIED;
    for (const int s : statuses) {
        if (s == CLI_EXIT_BAD_HOST_OR_USAGE)
            return s;
        if (s == CLI_EXIT_NO_REPLY)
            status = s;
    }
    return status;
}

TerminalStyle StyleOf(const CliSettings& settings, std::string prefix, const EchoReplies& echo)
{
    TerminalStyle style;
    style.prefix = std::move(prefix);
    style.quiet = settings.quiet;
    style.timestamps = settings.timestamps;
    // Only a pointer is kept, so the count must outlive the writer that gets this style.
    style.echo = &echo;
    return style;
}

int RunOneHost(const PingParameters& ping, const CliSettings& settings, const RunFunction& run, const TextSink& out,
               StopSignal& stop)
{
    RunOutcome outcome;
    // Before the writer: its count is complete when the writer ends the report.
    EchoReplies echo;
    RunAssembly assembly(ping);
    if (settings.json) {
        // The empty host leaves "host" out of the objects. This writer keeps an echo count of its
        // own, so the local one is not attached here.
        JsonEventWriter json(out, {}, settings.quiet);
        assembly.Listen(json);
        assembly.Listen(outcome);
        run(assembly, stop);
        return outcome.ExitStatus();
    }
    TerminalWriter terminal(out, StyleOf(settings, {}, echo));
    assembly.Listen(echo);
    assembly.Report(terminal);
    assembly.Listen(outcome);
    run(assembly, stop);
    return outcome.ExitStatus();
}

// One host among several: its own run, stop signal and writers.
struct HostRun {
    HostRun(const PingParameters& ping, const CliSettings& settings, size_t position, const TextSink& out)
        : assembly(ParametersFor(ping, settings, position), NewRunIdentity(int32_t(position)))
    {
        assembly.Listen(echo);
        // Only the writer used: a thousand hosts keep a thousand of them.
        if (settings.json) {
            json = std::make_unique<JsonEventWriter>(out, settings.hosts[position], settings.quiet);
            assembly.Listen(*json);
        } else {
            terminal = std::make_unique<TerminalWriter>(
                out, StyleOf(settings, TerminalText(settings.hosts[position]) + ": ", echo));
            assembly.Report(*terminal);
        }
        assembly.Listen(outcome);
    }

    static PingParameters ParametersFor(const PingParameters& ping, const CliSettings& settings, size_t position)
    {
        PingParameters p = ping;
        p.host = settings.hosts[position];
        return p;
    }

    EchoReplies echo;  // before the writers, which read it
    RunAssembly assembly;
    // Used when each host has its own thread, where ForwardStop sets it; runs carried out together
    // take the program's signal instead.
    StopSignal stop;
    std::unique_ptr<TerminalWriter> terminal;
    std::unique_ptr<JsonEventWriter> json;
    RunOutcome outcome;
};

// Passes the program's stop on to every host's run until `done` is set.
void ForwardStop(StopSignal& programStop, StopSignal& done, std::vector<std::unique_ptr<HostRun>>& hosts)
{
    // The result is 1 only for the second signal, so `done` stands first: once the runs are over,
    // or if the wait fails, nothing is stopped.
    if (WaitForEitherSignal(done, programStop) == 1) {
        for (auto& host : hosts)
            SetStopSignal(host->stop);
    }
}

int RunHosts(const PingParameters& ping, const CliSettings& settings, const RunFunction& run,
             const HostsFunction& together, const TextSink& out, StopSignal& stop)
{
    // Lines of different hosts interleave as their events happen, never within a line.
    auto mutex = std::make_shared<std::mutex>();
    // The mutex is shared, so every writer's copy of this sink locks the same one and keeps it
    // alive.
    const TextSink whole = [mutex, out](const std::string& text) {
        std::lock_guard<std::mutex> lock(*mutex);
        out(text);
    };
    // Held by pointer so that a HostRun stays where it was built while the vector grows: its
    // terminal writer's style points at its own echo member.
    std::vector<std::unique_ptr<HostRun>> hosts;
    for (size_t i = 0; i < settings.hosts.size(); ++i)
        hosts.push_back(std::make_unique<HostRun>(ping, settings, i, whole));

    if (together) {
        std::vector<RunAssembly*> assemblies;
        assemblies.reserve(hosts.size());
        for (auto& host : hosts)
            assemblies.push_back(&host->assembly);
        together(assemblies, stop);
    } else {
        StopSignal done;
        std::thread forwarder;
        // The forwarder waits on `done`, so it starts only when that signal has a handle;
        // joinable() below tells whether it did.
        if (done.Handle() != -1)
            forwarder = std::thread([&] { ForwardStop(stop, done, hosts); });
        std::vector<std::thread> threads;
        threads.reserve(hosts.size());
        for (auto& host : hosts) {
            HostRun* h = host.get();
            // The pointer is captured by value because it changes with each turn. `run` can go by
            // reference, as the threads are joined before this function returns.
            threads.emplace_back([h, &run] { run(h->assembly, h->stop); });
        }
        for (std::thread& thread : threads)
            thread.join();
        // The runs are joined first, while the forwarder can still pass a stop on to them. Only
        // then is `done` set, without which the forwarder's own join would wait for a program
        // stop.
        if (forwarder.joinable()) {
            SetStopSignal(done);
            forwarder.join();
        }
    }

    std::vector<int> statuses;
    std::vector<HostSummary> rows;
    // The runs have returned, so their counts are read without a lock. Rows keep the order of the
    // command line, whichever host finished first.
    for (const auto& host : hosts) {
        statuses.push_back(host->outcome.ExitStatus());
        rows.push_back({host->assembly.Parameters().host, host->echo.FastestAddress(), host->echo.Total(),
                        host->echo.BadHostSeen()});
    }
    // Left out for JSON, where the table would break the one object per line. It is written under
    // -q as well.
    if (!settings.json)
        out("\n" + SummaryTable(rows));
    return CombinedStatus(statuses);
}

}  // namespace

std::string SummaryTable(const std::vector<HostSummary>& rows)
{
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"Host", "Fastest IP", "Sent", "Received", "Loss", "Min ms", "Avg ms", "Max ms", "Mdev ms"});
    for (const HostSummary& row : rows) {
        const AddressFigures& f = row.figures;
        const bool any = f.received > 0;
        const auto ms = [any](double us) { return any ? Milliseconds(us) : std::string("-"); };
        // A bad host name goes before any address; a host that resolved but sent no echo reply
        // shows "-".
        const std::string fastest = row.badHost ? "Bad host name" : row.fastest.empty() ? "-" : row.fastest;
        cells.push_back({TerminalText(row.host), TerminalText(fastest), std::to_string(f.sent),
                         std::to_string(f.received), std::to_string(LossPercentage(f.lost, f.sent)) + "%",
                         ms(double(f.minUs)), ms(f.averageUs), ms(double(f.maxUs)), ms(f.mdevUs)});
    }
    // The heading row makes front() valid even without hosts. Each row must have as many cells as
    // the heading, since the loops below index by this count.
    const size_t columns = cells.front().size();
    std::vector<size_t> widths(columns, 0);
    for (const auto& line : cells) {
        for (size_t c = 0; c < columns; ++c)
            widths[c] = std::max(widths[c], TerminalColumns(line[c]));
    }
    // Names to the left, figures to the right.
    std::string table;
    for (const auto& line : cells) {
        std::string text;
        for (size_t c = 0; c < columns; ++c) {
            // The width is the largest in its column, so this unsigned difference cannot wrap.
            // Under "Received", 8 columns wide, "3" gets 7 spaces in front.
            const std::string pad(widths[c] - TerminalColumns(line[c]), ' ');
            if (c > 0)
                text += "  ";
            text += c < 2 ? line[c] + pad : pad + line[c];
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        table += text + "\n";
    }
    return table;
}

int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err,
           StopSignal& stop, int64_t deadlineUs, const HostsFunction& together)
{
    (void)err;
    PingParameters ping = settings.ping;
    // Without a positive -w time the run gets 0, whatever the caller passed.
    ping.deadlineUs = settings.deadlineMs > 0 ? deadlineUs : 0;
    // A single run uses the host already in settings.ping and does not look at settings.hosts, so
    // both must agree before this point. `together` plays no part here.
    if (settings.hosts.size() <= 1)
        return RunOneHost(ping, settings, run, out, stop);
    return RunHosts(ping, settings, run, together, out, stop);
}

int CliMain(const std::vector<std::string>& args, const RunFunction& run, const TextSink& out, const TextSink& err,
            StopSignal& stop, int64_t deadlineUs, const HostsFunction& together)
{
    const CliCommand command = ParseCommandLine(args);
    switch (command.action) {
    case CLI_HELP:
        out(HelpText());
        return 0;
    case CLI_VERSION:
        out(VersionText());
        return 0;
    case CLI_USAGE_ERROR:
        err("nelvar-cli: " + TerminalText(command.error) + "\nTry 'nelvar-cli --help' for more information.\n");
        return CLI_EXIT_BAD_HOST_OR_USAGE;
    case CLI_RUN:
        break;
    }
    return RunCli(command.settings, run, out, err, stop, deadlineUs, together);
}
