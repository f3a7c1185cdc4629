/*
 * Counts a host's run by echo replies alone, per address and in total. Resolved sets up a
 * calculator for each address, RequestDone feeds them, and StatisticsCounted compares the averages
 * to keep the fastest.
 */
#include "cli/EchoReplies.h"

void EchoReplies::BadHost(const BadHostEvent&)
{
    badHost = true;
}

void EchoReplies::Resolved(const ResolvedEvent& event)
{
    addresses.clear();
    for (size_t i = 0; i < event.addresses.size(); ++i)
        addresses.emplace_back(false);
}

void EchoReplies::RequestDone(const RequestEvent& event)
{
    // Any other answer is a request the host itself left unanswered.
    const bool echo = event.outcome == OUTCOME_REPLY;
    // An ICMP error is an answer but no echo, so it counts as a timeout; outcomes that are not
    // answers keep their own kind.
    const RequestOutcome counted = echo || !IsAnswer(event.outcome) ? event.outcome : OUTCOME_TIMEOUT;
    const int32_t ms = echo ? event.rttMs : 0;
    const int64_t us = echo ? event.rttUs : 0;
    // A request whose index matches no resolved address still counts in the total.
    if (event.addressIndex >= 0 && size_t(event.addressIndex) < addresses.size())
        addresses[size_t(event.addressIndex)].Add(counted, ms, us);
    total.Add(counted, ms, us);
}

void EchoReplies::StatisticsCounted(const AddressStatistics& statistics)
{
    // Reset first, so BecameFastest holds only until the next address's statistics.
    becameFastest = -1;
    const AddressFigures figures = Of(statistics.addressIndex);
    if (figures.received == 0)
        return;
    if (fastest.empty() || figures.averageMs < fastestAverageMs) {
        fastest = statistics.address;
        fastestAverageMs = figures.averageMs;
        becameFastest = statistics.addressIndex;
    }
}

void EchoReplies::RunEnded(const RunEndEvent& event)
{
    end = event.end;
    if (event.end == RUN_BAD_HOST)
        badHost = true;
}

AddressFigures EchoReplies::Of(int32_t addressIndex) const
{
    if (addressIndex < 0 || size_t(addressIndex) >= addresses.size())
        return {};
    return addresses[size_t(addressIndex)].Figures();
}
