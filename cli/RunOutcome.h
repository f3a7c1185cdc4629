// What a run came to, for the exit status: 0 when an echo reply came, 1 when none did,
// 2 when the host did not resolve.
#pragma once
#include "run/RunEvents.h"

constexpr int CLI_EXIT_REPLIED = 0;
constexpr int CLI_EXIT_NO_REPLY = 1;
constexpr int CLI_EXIT_BAD_HOST_OR_USAGE = 2;

class RunOutcome final : public RunListener {
public:
    void BadHost(const BadHostEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void RunEnded(const RunEndEvent& event) override;

    int ExitStatus() const;
    bool Cancelled() const { return cancelled; }

private:
    bool badHost = false;
    bool echoReply = false;
    bool cancelled = false;
};
