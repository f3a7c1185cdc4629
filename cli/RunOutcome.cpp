#include "cli/RunOutcome.h"

#include "engine/EchoProbe.h"

void RunOutcome::BadHost(const std::string&)
{
    badHost = true;
}

void RunOutcome::RequestDone(const RequestEvent& event)
{
    // Only an echo reply counts: an ICMP error from a router is an answer, but not from the host.
    if (event.result == RESULT_REPLY && event.kind == REPLY_ECHO)
        echoReply = true;
}

void RunOutcome::RunEnded(RunEnd end)
{
    if (end == RUN_BAD_HOST)
        badHost = true;
    cancelled = end == RUN_CANCELLED;
}

int RunOutcome::ExitStatus() const
{
    if (badHost)
        return CLI_EXIT_BAD_HOST_OR_USAGE;
    return echoReply ? CLI_EXIT_REPLIED : CLI_EXIT_NO_REPLY;
}
