// The run's events as JSON Lines: one object per event, each with an "event" member.
#pragma once
#include "cli/EchoReplies.h"
#include "cli/TextSink.h"
#include "run/RunEvents.h"

#include <string>

// A JSON string literal, quotes included. Quotes, backslashes and control characters are
// escaped; bytes that are not UTF-8 become U+FFFD, one per byte, so the line is always
// valid UTF-8 and valid JSON whatever a host or address text holds.
std::string JsonString(const std::string& text);

// "time" in RFC 3339, UTC, with microseconds: "2026-12-24T08:30:00.123456Z".
std::string Rfc3339(int64_t wallUs);

// Every object says when its event happened in "time". "fastest" names the address with
// the lowest average of echo replies (EchoReplies), and each statistics object counts them
// in "echo_replies". With several hosts every object names its host in "host", right after
// "event". Quiet (-q) leaves out the addresses and the requests.
class JsonEventWriter final : public RunListener {
public:
    explicit JsonEventWriter(TextSink sink, const std::string& host = {}, bool quiet = false);

    void BadHost(const BadHostEvent& event) override;
    void Resolved(const ResolvedEvent& event) override;
    void RequestDone(const RequestEvent& event) override;
    void StatisticsCounted(const AddressStatistics& statistics) override;
    void RoundTripsCounted(const AddressStatistics& statistics) override;
    void RunEnded(const RunEndEvent& event) override;

private:
    std::string Start(const char* event, int64_t wallUs) const;

    TextSink sink;
    std::string hostMember;  // empty with one host
    bool quiet;
    EchoReplies echo;
};
