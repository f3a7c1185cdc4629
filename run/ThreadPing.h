// The ping run worker: one run from the dialog's settings to the last report line.
#pragma once
#include <cstdint>
#include <string>
#include <sys/socket.h>

#include "run/RunEvents.h"

class EngineIo;
class ControlOps;
class RunDialog;

// The block whose address is the worker's only argument.
struct PingThreadContext {
    const void* dialogWindow = nullptr;  // the dialog's window; the worker does not use it
    RunDialog* dialog = nullptr;
    EngineIo* io = nullptr;  // the system's when null; tests put a scripted network here
};

PingParameters ReadPingParameters(ControlOps& dialog);

// Runs the whole run on the calling thread; returns 0.
uint32_t PingThreadProc(PingThreadContext* context);

// Formats one report line (printf rules; the format is always a literal) and appends it,
// followed by CR LF, at the end of the output box; then asks the box to show its end.
void AppendOutputLine(ControlOps& dialog, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Display text of a reply's source address: "a.b.c.d", or "[host]:service" when the
// service is not "0".
std::string PrintAddress(const sockaddr_storage& source);

// lost / sent * 100 in double precision, truncated; 0 when nothing was sent.
int32_t LossPercentage(int32_t lost, int32_t sent);
