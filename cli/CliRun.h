// One nelvar-cli run: the run's events go to the report writer on a terminal (or to the
// JSON lines) and to the outcome that gives the exit status.
#pragma once
#include "cli/CliOptions.h"
#include "cli/TextSink.h"
#include "run/RunEvents.h"

#include <functional>

// Carries out a run with these settings, reporting to the listener. The program's runs
// on the system's network; tests script one.
using RunFunction = std::function<void(const PingParameters&, RunListener&)>;

// Runs and writes the output to `out` (the report with LF line ends and "Fast IP: A" when
// an address answered, or the JSON lines); returns the exit status.
int RunCli(const CliSettings& settings, const RunFunction& run, const TextSink& out, const TextSink& err);

// The whole program after the arguments are split: usage, help, version, or a run.
int CliMain(const std::vector<std::string>& args, const RunFunction& run, const TextSink& out, const TextSink& err);
