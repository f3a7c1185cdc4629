/*
 * Formats run events into report lines and hands each to the sink at once, so the report's order
 * is the order in which the run sends its events. Nothing is kept between events. Lines go through
 * Write or Blank, which copy the event's run, host and time, so that a sink can tell the lines of
 * several runs apart. Line ends are left to RenderLine, which a front end calls with its own.
 */
#include "run/ReportWriter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "engine/EchoProbe.h"

// With CR LF as lineEnd, a bad host line ends in LF CR LF: the lone LF goes before the line end,
// not in its place.
std::string RenderLine(const ReportLine& line, const char* lineEnd)
{
    std::string text = line.text;
    if (line.loneLineFeed)
        text += '\n';
    text += lineEnd;
    return text;
}

void ReportWriter::Write(const RunEvent& from, ReportLineKind kind, bool loneLineFeed, const char* format, ...)
{
    ReportLine line;
    line.runId = from.runId;
    line.hostId = from.hostId;
    line.wallUs = from.wallUs;
    line.kind = kind;
    line.loneLineFeed = loneLineFeed;
    va_list args;
    va_start(args, format);
    // The text is formatted twice, first to measure it and then to write it. vsnprintf uses up its
    // va_list, so the second pass needs a copy taken before the first.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative n is a formatting error and 0 an empty result; either way the line is still sent,
    // with empty text.
    if (n > 0) {
        // One char more for the terminating NUL, which vsnprintf writes and the assign below
        // leaves out.
        std::vector<char> text(size_t(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        line.text.assign(text.data(), size_t(n));
    }
    va_end(again);
    sink.Line(line);
}

void ReportWriter::Blank(const RunEvent& from)
{
    ReportLine line;
    line.runId = from.runId;
    line.hostId = from.hostId;
    line.wallUs = from.wallUs;
    sink.Line(line);
}

void ReportWriter::BadHost(const BadHostEvent& e)
{
    Write(e, LINE_BAD_HOST, true, "Bad host name %s", e.host.c_str());
}

void ReportWriter::Resolved(const ResolvedEvent& e)
{
    for (const std::string& address : e.addresses)
        Write(e, LINE_ADDRESS, false, "The IP is: %s", address.c_str());
}

void ReportWriter::AddressStarted(const AddressStartedEvent& e)
{
    Blank(e);
    if (e.ttlReplaced)
        Write(e, LINE_TTL_REPLACED, false,
              "TTL %d cannot be sent here; the requests carry the system's default TTL %d.", e.ttl, e.sentTtl);
    Write(e, LINE_PINGING, false, "Pinging [%s] with %d bytes of data", e.address.c_str(), e.bytes);
}

void ReportWriter::RequestDone(const RequestEvent& e)
{
    const char* from = e.from.c_str();
    switch (e.outcome) {
    case OUTCOME_REPLY:
        // rttMs holds whole milliseconds, so 0 is shown as time<1ms, while 1 gives time=1ms.
        if (e.rttMs == 0)
            Write(e, LINE_REPLY, false, "Reply from %s: bytes=%d time<1ms TTL=%d", from, e.bytes, e.ttl);
        else
            Write(e, LINE_REPLY, false, "Reply from %s: bytes=%d time=%dms TTL=%d", from, e.bytes, e.rttMs, e.ttl);
        break;
    case OUTCOME_UNREACHABLE:
        Write(e, LINE_UNREACHABLE, false, "Reply from %s: Destination Unreachable![time=%dms]", from, e.rttMs);
        break;
    case OUTCOME_TTL_EXPIRED:
        Write(e, LINE_TTL_EXPIRED, false, "Reply from %s: TTL expired![time=%dms]", from, e.rttMs);
        break;
    case OUTCOME_REASSEMBLY_EXPIRED:
        Write(e, LINE_REASSEMBLY_EXPIRED, false, "Reply from %s: Fragment reassembly time exceeded![time=%dms]", from,
              e.rttMs);
        break;
    case OUTCOME_TIMEOUT:
        Write(e, LINE_TIMED_OUT, false, "Request timed out");
        break;
    case OUTCOME_NEEDS_FRAGMENT:
        Write(e, LINE_NEEDS_FRAGMENT, false, "Packet needs to be fragmented but DF set");
        break;
    case OUTCOME_ERROR:
        Write(e, LINE_ERROR, false, "Error");
        // Just these two statuses add detail after the Error line. A socket error takes two lines,
        // and the lone LF follows the second.
        if (e.status == PROBE_ALLOC_FAILED) {
            Write(e, LINE_ERROR_DETAIL, true, "HeapAlloc() for ICMP buffer failed with error code %d",
                  int(e.errorCode));
        } else if (e.status == PROBE_SOCKET_ERROR) {
            Write(e, LINE_ERROR_DETAIL, false, "ERR_SOCKET");
            Write(e, LINE_ERROR_DETAIL, true, "SOCKET() failed with error code %d", int(e.errorCode));
        }
        break;
    // Neither outcome gets a line here; a stopped run is reported once, by RunEnded.
    case OUTCOME_OTHER_ANSWER:
    case OUTCOME_CANCELLED:
        break;
    }
}

void ReportWriter::StatisticsCounted(const AddressStatistics& s)
{
    Blank(s);
    Write(s, LINE_STATISTICS_TITLE, false, "Ping statistics for [%s]:", s.address.c_str());
    Write(s, LINE_PACKETS, false, "\tPackets: Sent = %d, Received = %d, Lost = %d <%d%% Lost>", s.sent, s.received,
          s.lost, s.lossPercent);
}

// No Blank comes first, so these lines join the block that StatisticsCounted began; they read
// correctly only right after it, for the same address.
void ReportWriter::RoundTripsCounted(const AddressStatistics& s)
{
    Write(s, LINE_ROUND_TRIPS_TITLE, false, "Approximate round trip times in milli-seconds:");
    Write(s, LINE_ROUND_TRIPS, false, "\tMinimum = %dms, Maximum = %dms, Average = %dms", s.minMs, s.maxMs,
          s.averageMs);
}

void ReportWriter::FastestChanged(const FastestEvent& e)
{
    sink.FastIp(e);
}

void ReportWriter::RunEnded(const RunEndEvent& e)
{
    if (e.end == RUN_CANCELLED) {
        Blank(e);
        Write(e, LINE_USER_CANCELED, false, "User canceled");
    }
    ReportEnd end;
    end.runId = e.runId;
    end.hostId = e.hostId;
    end.wallUs = e.wallUs;
    end.end = e.end;
    if (e.end == RUN_FINISHED)
        end.message = "Finished!";
    sink.End(end);
}
