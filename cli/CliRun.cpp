#include "cli/CliRun.h"

#include "cli/JsonEvents.h"
#include "cli/RunOutcome.h"

void TerminalWriter::Line(const ReportLine& line)
{
    sink(RenderLine(line, "\n"));
}

void TerminalWriter::FastIp(const FastestEvent& fastest)
{
    fastIp = fastest.address;
}

void TerminalWriter::End(const ReportEnd&) {}

int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err)
{
    (void)err;
    RunOutcome outcome;
    RunAssembly assembly(settings.ping);
    if (settings.json) {
        JsonEventWriter json(out);
        assembly.Listen(json);
        assembly.Listen(outcome);
        run(assembly);
        return outcome.ExitStatus();
    }
    TerminalWriter terminal(out);
    assembly.Report(terminal);
    assembly.Listen(outcome);
    run(assembly);
    if (!terminal.FastestAddress().empty())
        out("Fast IP: " + terminal.FastestAddress() + "\n");
    return outcome.ExitStatus();
}

int CliMain(const std::vector<std::string>& args, const RunFunction& run, const TextSink& out, const TextSink& err)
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
        err("nelvar-cli: " + command.error + "\nTry 'nelvar-cli --help' for more information.\n");
        return CLI_EXIT_BAD_HOST_OR_USAGE;
    case CLI_RUN:
        break;
    }
    return RunCli(command.settings, run, out, err);
}
