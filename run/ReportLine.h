// The classic report as data: the lines the report writer makes from a run's events, the
// Fast IP value and the end. Each front end renders them: the window's output box with
// CR LF after every line, the terminal with LF.
#pragma once
#include "run/RunEvents.h"

#include <cstdint>
#include <string>

enum ReportLineKind : int32_t {
    LINE_BLANK = 0,           // the empty line before a block
    LINE_BAD_HOST,            // "Bad host name %s"
    LINE_ADDRESS,             // "The IP is: %s"
    LINE_TTL_REPLACED,        // the asked TTL cannot be sent; the system's default is used
    LINE_PINGING,             // "Pinging [%s] with %d bytes of data"
    LINE_REPLY,               // an echo reply
    LINE_UNREACHABLE,         // "Reply from %s: Destination Unreachable![time=%dms]"
    LINE_TTL_EXPIRED,         // "Reply from %s: TTL expired![time=%dms]"
    LINE_REASSEMBLY_EXPIRED,  // "Reply from %s: Fragment reassembly time exceeded![time=%dms]"
    LINE_TIMED_OUT,           // "Request timed out"
    LINE_NEEDS_FRAGMENT,      // "Packet needs to be fragmented but DF set"
    LINE_ERROR,               // "Error"
    LINE_ERROR_DETAIL,        // "ERR_SOCKET", "SOCKET() failed ...", "HeapAlloc() ..."
    LINE_STATISTICS_TITLE,    // "Ping statistics for [%s]:"
    LINE_PACKETS,             // "\tPackets: Sent = ..."
    LINE_ROUND_TRIPS_TITLE,   // "Approximate round trip times in milli-seconds:"
    LINE_ROUND_TRIPS,         // "\tMinimum = ..."
    LINE_USER_CANCELED,       // "User canceled"
};

struct ReportLine {
    uint64_t runId = 0;
    int32_t hostId = 0;
    int64_t wallUs = 0;  // the time of the event the line tells of (RunEvent::wallUs)
    ReportLineKind kind = LINE_BLANK;
    std::string text;  // UTF-8, without a line end
    // Three lines have always carried a lone LF before their line end (the bad host line
    // and the two error codes); a renderer writes it after the text.
    bool loneLineFeed = false;
};

// How the run ended, for the front end: the window shows `message` in a box ("Finished!")
// and waits until it is dismissed; a terminal shows no box.
struct ReportEnd {
    uint64_t runId = 0;
    int32_t hostId = 0;
    int64_t wallUs = 0;  // when the run ended
    RunEnd end = RUN_FINISHED;
    std::string message;  // empty: no message
};

// Where the report writer hands its data, in order, on the run's thread.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    virtual void Line(const ReportLine& line) = 0;
    // The address with the lowest average so far: the window's Fast IP box.
    virtual void FastIp(const FastestEvent& fastest) = 0;
    // The last call of a run. For RUN_FINISHED the run waits until it returns.
    virtual void End(const ReportEnd& end) = 0;
};

// The line's text with its line end: `lineEnd` after it (and the lone LF before that, for
// the lines that carry one).
std::string RenderLine(const ReportLine& line, const char* lineEnd);
