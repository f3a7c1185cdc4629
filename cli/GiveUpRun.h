// Ctrl+C must end the program within a second, but a run blocked in the resolver cannot
// see the stop: name resolution is not interruptible. The run therefore goes on a thread
// of its own; when the stop comes before the host has resolved, the run is given up: its
// listener gets RunEnded(RUN_CANCELLED) at once and nothing after it.
#pragma once
#include "cli/CliRun.h"

class StopSignal;

// Carries out `run` on a thread of its own over an assembly with the same settings and
// identity whose listener passes the events on to `assembly`'s listeners, and waits for it
// to end, or for the stop while the host is still being resolved. True when the run was
// given up; the caller must then end the process without waiting for the thread, which is
// left blocked.
bool RunOrGiveUp(RunAssembly& assembly, StopSignal& stop, const RunFunction& run);
