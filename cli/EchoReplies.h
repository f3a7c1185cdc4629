// The command line's own count of a host's run: echo replies only. The report lines keep
// the window's counting (an ICMP error from a router is "received" there); the exit
// status, the Fast IP line, JSON's "fastest" and "echo_replies" and the summary table
// count only the answers that came from the host itself.
#pragma once
#include "run/RunEvents.h"
#include "run/RunStatistics.h"

#include <string>
#include <vector>

class EchoReplies final : public RunListener {
public:
    void BadHost(const BadHostEvent& event) override;
    void Resolved(const ResolvedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RunEnded(const RunEndEvent& event) override;

    // One address's figures, or the whole host's (every address's requests together).
    AddressFigures Of(int32_t addressIndex) const;
    AddressFigures Total() const { return total.Figures(); }
    // The address with an echo reply and the lowest average (whole milliseconds, as the
    // report picks it; the earlier address on a tie); empty when none replied.
    const std::string& FastestAddress() const { return fastest; }
    // True right after StatisticsCounted of the address that just became the fastest.
    bool BecameFastest(int32_t addressIndex) const { return becameFastest == addressIndex; }
    bool BadHostSeen() const { return badHost; }
    RunEnd End() const { return end; }

private:
    std::vector<StatisticsCalculator> addresses;
    StatisticsCalculator total{false};
    std::string fastest;
    int32_t fastestAverageMs = 0;
    int32_t becameFastest = -1;
    bool badHost = false;
    RunEnd end = RUN_FINISHED;
};
