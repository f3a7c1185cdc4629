// Turns a run's events into the classic report: lines, the Fast IP value and the end,
// handed to a ReportSink exactly as the window has always shown them. One writer per run.
#pragma once
#include "run/ReportLine.h"
#include "run/RunEvents.h"

class ReportWriter final : public RunListener {
public:
    explicit ReportWriter(ReportSink& target) : sink(target) {}

    void BadHost(const BadHostEvent& event) override;
    void Resolved(const ResolvedEvent& event) override;
    // A TTL the system cannot send gets a line of its own before "Pinging".
    void AddressStarted(const AddressStartedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RoundTripsCounted(const AddressStatistics& statistics) override;
    void FastestChanged(const FastestEvent& event) override;
    // RUN_FINISHED: the end with the "Finished!" message. RUN_CANCELLED: a blank line,
    // "User canceled", then the end. RUN_BAD_HOST: the end alone.
    void RunEnded(const RunEndEvent& event) override;

private:
    void Write(const RunEvent& from, ReportLineKind kind, bool loneLineFeed, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void Blank(const RunEvent& from);

    ReportSink& sink;
};
