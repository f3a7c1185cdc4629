// Turns a run's events into the classic report: the lines of the output box (through
// AppendOutputLine), the Fast IP box and the end message, exactly as the window has
// always shown them. One writer per run.
#pragma once
#include "run/RunEvents.h"

class ControlOps;

class ReportWriter final : public RunListener {
public:
    explicit ReportWriter(ControlOps& target) : dialog(target) {}

    void BadHost(const std::string& host) override;
    void Resolved(const std::vector<std::string>& addresses) override;
    void AddressStarted(int32_t addressIndex, const std::string& address, int32_t bytes) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RoundTripsCounted(const AddressStatistics& statistics) override;
    void FastestChanged(const std::string& address) override;
    // RUN_FINISHED: the "Finished!" box, returning once it is dismissed. RUN_CANCELLED:
    // the "\r\nUser canceled" line. RUN_BAD_HOST: nothing more.
    void RunEnded(RunEnd end) override;

private:
    ControlOps& dialog;
};
