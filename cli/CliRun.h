// One nelvar-cli run: the run's report lines go to the terminal with LF line ends (or the
// run's events to the JSON lines), and the outcome gives the exit status.
#pragma once
#include "cli/CliOptions.h"
#include "cli/TextSink.h"
#include "run/ReportLine.h"
#include "run/RunAssembly.h"

#include <functional>
#include <string>

// Carries out an assembled run (RunAssembly::Run). The program's runs on the system's
// network; tests script one.
using RunFunction = std::function<void(RunAssembly&)>;

// The report on a terminal: each line written at once with LF, then "Fast IP: A" at the
// end when an address answered. The end message ("Finished!") is the window's alone.
class TerminalWriter final : public ReportSink {
public:
    explicit TerminalWriter(TextSink out) : sink(std::move(out)) {}

    void Line(const ReportLine& line) override;
    void FastIp(const FastestEvent& fastest) override;
    void End(const ReportEnd& end) override;

    // The Fast IP so far: empty until an address has answered (UTF-8).
    const std::string& FastestAddress() const { return fastIp; }

private:
    TextSink sink;
    std::string fastIp;
};

// Runs and writes the output to `out` (the report, or the JSON lines); returns the exit status.
int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err);

// The whole program after the arguments are split: usage, help, version, or a run.
int CliMain(const std::vector<std::string>& args, const RunFunction& run, const TextSink& out, const TextSink& err);
