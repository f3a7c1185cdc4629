#include "cli/CliRun.h"

#include "cli/JsonEvents.h"
#include "cli/RunOutcome.h"
#include "cli/TerminalReport.h"
#include "run/ReportWriter.h"

int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err)
{
    RunOutcome outcome;
    RunListenerSet listeners;
    if (settings.json) {
        JsonEventWriter json(out);
        listeners.Add(json);
        listeners.Add(outcome);
        run(settings.ping, listeners);
        return outcome.ExitStatus();
    }
    TerminalReport terminal(out, err);
    ReportWriter report(terminal);
    listeners.Add(report);
    listeners.Add(outcome);
    run(settings.ping, listeners);
    if (!terminal.FastIp().empty())
        out("Fast IP: " + terminal.FastIp() + "\n");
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
