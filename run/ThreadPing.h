// The ping run: one run from its settings to its end, reported as events (RunPing), and
// the worker procedure that the current window starts (PingThreadProc).
#pragma once
#include <cstdint>
#include <string>

#include "run/RunEvents.h"

class EngineIo;
class ControlOps;
class RunDialog;
class StopSignal;

// The whole run on the calling thread: resolve, list, probe every address in the
// resolver's order, count, pick the fastest address, end. It only emits events to
// `listener` (see RunEvents.h for their order); it knows no dialog and no text. Timing:
// `interval` ms (unsigned) after every request that was not cancelled or failed, a plain
// 500 ms pause between StatisticsCounted and RoundTripsCounted, 500 ms (cut short by the
// stop) between two addresses. The stop is tested by the probe, by those waits, after
// each address and at the end; RUN_CANCELLED when it was seen, RUN_FINISHED otherwise,
// RUN_BAD_HOST (after BadHost) when the host did not resolve. The probe's socket is
// closed before RunPing returns, after RunEnded.
void RunPing(const PingParameters& parameters, EngineIo& io, StopSignal& stop, RunListener& listener);

// The block whose address is the worker's only argument.
struct PingThreadContext {
    const void* dialogWindow = nullptr;  // the dialog's window; the worker does not use it
    RunDialog* dialog = nullptr;
    EngineIo* io = nullptr;  // the system's when null; tests put a scripted network here
};

// The run's settings as the dialog's controls hold them; the host text trimmed.
PingParameters ReadPingParameters(ControlOps& dialog);

// The worker of the current window: reads the settings from the dialog, runs RunPing on
// the process's stop signal with a ReportWriter on the dialog, then returns the dialog to
// idle (running flag 0, the six inputs enabled, caption "Ping"). Returns 0.
uint32_t PingThreadProc(PingThreadContext* context);

// Formats one report line (printf rules; the format is always a literal) and appends it,
// followed by CR LF, at the end of the output box; then asks the box to show its end.
void AppendOutputLine(ControlOps& dialog, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Display text of a reply's source address: "a.b.c.d", or "[host]:service" when the
// service is not "0". POSIX only: the run itself shows NetAddress texts.
#ifndef _WIN32
struct sockaddr_storage;
std::string PrintAddress(const sockaddr_storage& source);
#endif

// lost / sent * 100 in double precision, truncated; 0 when nothing was sent.
int32_t LossPercentage(int32_t lost, int32_t sent);
