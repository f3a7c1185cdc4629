// What became of one request, in the one vocabulary that the report, the JSON lines, the
// CSV file and the graph share. Made from the probe's result and the answer's ICMP type and
// code; the probe's own codes (ProbeResult, ProbeStatus) stay inside the engine's results.
#pragma once
#include <cstdint>

#include "engine/EngineIo.h"

enum RequestOutcome : int32_t {
    OUTCOME_REPLY = 0,               // echo reply (ICMP 0, ICMPv6 129)
    OUTCOME_UNREACHABLE = 1,         // destination unreachable (ICMP 3, ICMPv6 1)
    OUTCOME_TTL_EXPIRED = 2,         // time exceeded in transit (ICMP 11/0, ICMPv6 3/0)
    OUTCOME_REASSEMBLY_EXPIRED = 3,  // fragment reassembly time exceeded (ICMP 11/1, ICMPv6 3/1)
    OUTCOME_OTHER_ANSWER = 4,        // accepted and counted; the report has no line for it
    OUTCOME_TIMEOUT = 5,
    OUTCOME_NEEDS_FRAGMENT = 6,  // too big to send with Don't Fragment; not counted
    OUTCOME_ERROR = 7,           // the send or the wait failed; not counted
    OUTCOME_CANCELLED = 8,       // the run was stopped during the request; not counted, not shown
};

// The names users see: the CSV file's outcome column and the JSON line's "event".
struct OutcomeNames {
    RequestOutcome outcome;
    const char* csv;
    const char* json;  // null: the JSON lines have no event for it
};
extern const OutcomeNames OUTCOME_NAMES[9];

const char* OutcomeName(RequestOutcome outcome);       // "reply", "timeout", ... ("error" when unknown)
const char* OutcomeJsonEvent(RequestOutcome outcome);  // null for a cancelled request

// `result` is the probe's ProbeResult; the type and code count only for RESULT_REPLY.
RequestOutcome OutcomeOf(int32_t result, AddressFamily family, uint8_t icmpType, uint8_t icmpCode);

// An answer came (it has a round-trip time, a source and a TTL).
bool IsAnswer(RequestOutcome outcome);
// Counted among the sent requests: answered or timed out, as the report counts them.
bool IsCounted(RequestOutcome outcome);
// Neither an answer nor a timeout nor a stop: the request failed.
bool IsFailure(RequestOutcome outcome);
