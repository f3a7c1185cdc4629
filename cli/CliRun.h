// One nelvar-cli invocation: each host's run reports lines to the terminal with LF line
// ends (or its events as JSON lines), and the outcomes give the exit status. Several hosts
// run at once, each a run of its own: together on one thread, or each on a thread of its own.
#pragma once
#include "cli/CliOptions.h"
#include "cli/EchoReplies.h"
#include "cli/TextSink.h"
#include "run/ReportLine.h"
#include "run/RunAssembly.h"

#include <functional>
#include <string>
#include <vector>

class StopSignal;

// Carries out an assembled run (RunAssembly::Run) on the given stop signal. The program's
// runs on the system's network; tests script one. Called from several threads at once
// when several hosts are given.
using RunFunction = std::function<void(RunAssembly&, StopSignal&)>;
// Carries out the assembled runs of several hosts together on the program's stop signal
// (RunTogether); when none is given, each host's run goes through RunFunction on a thread
// of its own.
using HostsFunction = std::function<void(const std::vector<RunAssembly*>&, StopSignal&)>;

// How the terminal shows a run's report lines.
struct TerminalStyle {
    // "HOST: " (the host as TerminalText shows it) when several hosts share the output; a
    // blank line then reads "HOST:"
    std::string prefix;
    bool quiet = false;       // -q: only the statistics lines (and what says why nothing was sent)
    bool timestamps = false;  // -D: "[seconds.microseconds] " of the event before each line
    // The command line's own count: "Fast IP: A" closes the report when an echo reply came.
    const EchoReplies* echo = nullptr;
};

// "[1766565000.123456] " for microseconds since the epoch, as ping -D writes it.
std::string EpochStamp(int64_t wallUs);

// The report on a terminal: each line written at once with LF, styled, and shown by
// TerminalText (the report's leading tabs kept). The window's Fast IP and its end message
// ("Finished!") are not the terminal's.
class TerminalWriter final : public ReportSink {
public:
    explicit TerminalWriter(TextSink out, TerminalStyle terminalStyle = {})
        : sink(std::move(out)), style(std::move(terminalStyle))
    {
    }

    void Line(const ReportLine& line) override;
    void FastIp(const FastestEvent& fastest) override;
    void End(const ReportEnd& end) override;

private:
    void Write(const std::string& text, bool loneLineFeed, int64_t wallUs);

    TextSink sink;
    TerminalStyle style;
    bool blankPending = false;  // quiet: a blank line shown only before the next statistics
    bool anyWritten = false;
};

// One row of the summary that closes the output of several hosts.
struct HostSummary {
    std::string host;
    std::string fastest;  // empty: no echo reply
    AddressFigures figures;
    bool badHost = false;
};

// The table: host, fastest address, sent, received (echo replies), loss %, then min, avg,
// max and mdev in milliseconds with three decimals ("-" without an echo reply).
std::string SummaryTable(const std::vector<HostSummary>& rows);

// Runs and writes the output to `out` (the report, or the JSON lines); returns the exit
// status. `stop` is the program's: Ctrl+C, SIGTERM and the deadline set it, and it stops
// every host's run.
int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err,
           StopSignal& stop, int64_t deadlineUs = 0, const HostsFunction& together = nullptr);

// The whole program after the arguments are split: usage, help, version, or a run.
// `deadlineUs`: when -w's time is up on the network's monotonic clock (the caller arms
// the stop for that moment), 0 without -w.
int CliMain(const std::vector<std::string>& args, const RunFunction& run, const TextSink& out, const TextSink& err,
            StopSignal& stop, int64_t deadlineUs = 0, const HostsFunction& together = nullptr);
