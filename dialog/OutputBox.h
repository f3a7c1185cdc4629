// The window's side of a run: its settings read from the main dialog's controls, and the
// report lines rendered into the output box (CR LF after each, as the box has always held
// them), the Fast IP box and the end message.
#pragma once
#include "run/ReportLine.h"
#include "run/RunEvents.h"

#include <string>

class ControlOps;

// The run's settings as the dialog's controls hold them; the host text trimmed.
PingParameters ReadPingParameters(ControlOps& dialog);

// A report line as the output box holds it (UTF-16, CR LF at the end).
std::u16string OutputBoxText(const ReportLine& line);

class OutputBoxWriter final : public ReportSink {
public:
    explicit OutputBoxWriter(ControlOps& target) : dialog(target) {}

    // Appends the line to the output box, then asks the box to show its end. A blank line
    // is appended together with the line after it, so that the box gets one text for both.
    void Line(const ReportLine& line) override;
    void FastIp(const FastestEvent& fastest) override;
    // The message box ("Finished!"), returning once it is dismissed.
    void End(const ReportEnd& end) override;

private:
    void Append(const std::u16string& text);

    ControlOps& dialog;
    std::u16string pending;  // blank lines not yet appended
};
