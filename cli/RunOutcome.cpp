#include "cli/RunOutcome.h"

void RunOutcome::BadHost(const BadHostEvent&)
{
    badHost = true;
}

void RunOutcome::RequestDone(const RequestEvent& event)
{
    // Only an echo reply counts: an ICMP error from a router is an answer, but not from the host.
    if (event.outcome == OUTCOME_REPLY)
        echoReply = true;
}

void RunOutcome::RunEnded(const RunEndEvent& event)
{
    if (event.end == RUN_BAD_HOST)
        badHost = true;
    cancelled = event.end == RUN_CANCELLED;
}

int RunOutcome::ExitStatus() const
{
    if (badHost)
        return CLI_EXIT_BAD_HOST_OR_USAGE;
    return echoReply ? CLI_EXIT_REPLIED : CLI_EXIT_NO_REPLY;
}
