/*
 * Writes a run's events as JSON lines. Events that feed the echo count go to the writer's own
 * EchoReplies first, even when -q then keeps them from being written, so later figures stay
 * complete. Each object is opened by Start, extended with members that bring their own leading
 * comma, closed with a brace and line feed, and handed to the sink in one call.
 */
#include "cli/JsonEvents.h"

#include "cli/CliSystem.h"
#include "cli/TerminalText.h"
#include "engine/EchoProbe.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The two-character escapes of JSON; other control characters take the \u form.
struct JsonEscape {
    char c;
    const char* text;
};
const JsonEscape SHORT_ESCAPES[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                                    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};

// Null means only that there is no short form; the caller must still check for other control
// characters.
const char* ShortEscape(char c)
{
    for (const JsonEscape& escape : SHORT_ESCAPES) {
        if (escape.c == c)
            return escape.text;
    }
    return nullptr;
}

// The value is inserted as it stands, so it must already be JSON: text has to pass through
// JsonString first.
std::string Member(const char* name, const std::string& jsonValue)
{
    return std::string(",\"") + name + "\":" + jsonValue;
}

std::string Member(const char* name, int64_t value)
{
    return Member(name, std::to_string(value));
}

// Leaves the object open; whoever sends the line adds the closing brace.
std::string Event(const char* name)
{
    return std::string("{\"event\":\"") + name + "\"";
}

std::string ErrorMessage(const RequestEvent& event)
{
    if (event.status == PROBE_ALLOC_FAILED)
        return "out of memory for the request";
    // The system's text is added only when the failure brought a code; 0 would have nothing to
    // look up.
    if (event.status == PROBE_SOCKET_ERROR && event.errorCode != 0) {
        return "socket error: " + SocketErrorText(int(event.errorCode));
    }
    return "socket error";
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        // No valid sequence starts at this byte. Moving on by just one lets a valid character
        // right after it be read normally.
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const auto c = uint8_t(text[i]);
        if (length == 1) {
            const char* escape = ShortEscape(char(c));
            if (escape != nullptr) {
                out += escape;
            } else if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        } else if (length == 3 && c == 0xe2 && uint8_t(text[i + 1]) == 0x80 &&
                   (uint8_t(text[i + 2]) == 0xa8 || uint8_t(text[i + 2]) == 0xa9)) {
            // Line and paragraph separators are valid JSON but end lines in some readers.
            out += uint8_t(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string Rfc3339(int64_t wallUs)
{
    // Rounds down before the epoch too, where plain division would round towards zero. For -1 this
    // gives second -1 and leaves 999999 microseconds, not a negative fraction.
    const int64_t seconds = wallUs >= 0 ? wallUs / 1000000 : (wallUs - 999999) / 1000000;
    const auto time = time_t(seconds);
    tm utc{};
    UtcCalendar(time, utc);
    char text[64];
    // The quotes are part of the result, so it goes to Member without JsonString.
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(wallUs - seconds * 1000000));
    return text;
}

// The host member is built once, comma included, as it is the same in each object; when empty,
// Start appends it without effect.
JsonEventWriter::JsonEventWriter(TextSink sinkIn, const std::string& host, bool quietIn)
    : sink(std::move(sinkIn)), hostMember(host.empty() ? std::string() : Member("host", JsonString(host))),
      quiet(quietIn)
{
}

std::string JsonEventWriter::Start(const char* event, int64_t wallUs) const
{
    return Event(event) + hostMember + Member("time", Rfc3339(wallUs));
}

void JsonEventWriter::BadHost(const BadHostEvent& event)
{
    echo.BadHost(event);
    // With several hosts the start names it already.
    const std::string host = hostMember.empty() ? Member("host", JsonString(event.host)) : std::string();
    // Written under -q as well, since it says why nothing was sent.
    sink(Start("error", event.wallUs) + host + Member("message", JsonString("Bad host name")) + "}\n");
}

void JsonEventWriter::Resolved(const ResolvedEvent& event)
{
    echo.Resolved(event);
    if (quiet)
        return;
    for (const std::string& address : event.addresses)
        sink(Start("address", event.wallUs) + Member("address", JsonString(address)) + "}\n");
}

void JsonEventWriter::RequestDone(const RequestEvent& event)
{
    echo.RequestDone(event);
    const char* name = OutcomeJsonEvent(event.outcome);
    if (name == nullptr || quiet)
        return;  // a cancelled request has no outcome to tell
    std::string line = Start(name, event.wallUs);
    line += Member("address", JsonString(event.address)) + Member("seq", event.number) + Member("bytes", event.bytes);
    // An outcome that is neither an answer nor an error, such as a timeout, ends with the common
    // members above.
    if (IsAnswer(event.outcome)) {
        line += Member("from", JsonString(event.from)) + Member("ttl", event.ttl) + Member("rtt_us", event.rttUs);
        if (event.outcome != OUTCOME_REPLY)
            line += Member("icmp_type", event.icmpType) + Member("icmp_code", event.icmpCode);
    } else if (event.outcome == OUTCOME_ERROR) {
        line += Member("message", JsonString(ErrorMessage(event))) + Member("status", event.status) +
                Member("code", int64_t(event.errorCode));
    }
    sink(line + "}\n");
}

void JsonEventWriter::StatisticsCounted(const AddressStatistics& s)
{
    echo.StatisticsCounted(s);
    std::string line = Start("statistics", s.wallUs) + Member("address", JsonString(s.address)) +
                       Member("sent", s.sent) + Member("received", s.received) + Member("lost", s.lost) +
                       Member("loss_percent", s.lossPercent);
    // Without a reply there is no round trip to give a figure for.
    const bool any = s.received > 0;
    // Gives null, not 0, so that nobody reads a missing figure as an instant reply. It follows the
    // report's "received", which may include ICMP errors, so figures can stand beside an
    // "echo_replies" of 0.
    const auto figure = [any](int64_t us) { return any ? std::to_string(us) : std::string("null"); };
    line += Member("min_us", figure(s.minUs)) + Member("avg_us", figure(s.averageUs)) +
            Member("max_us", figure(s.maxUs)) + Member("mdev_us", figure(s.mdevUs)) +
            Member("echo_replies", echo.Of(s.addressIndex).received);
    sink(line + "}\n");
}

// Where the window's Fast IP changes: after the address's round-trip figures, which come
// whenever it had an echo reply.
void JsonEventWriter::RoundTripsCounted(const AddressStatistics& s)
{
    // Relies on StatisticsCounted for the same address having come last. The line appears each
    // time the lead changes: averages of 30, 20 and 25 ms name the first address, then the second,
    // and the last line written holds.
    if (echo.BecameFastest(s.addressIndex))
        sink(Start("fastest", s.wallUs) + Member("address", JsonString(s.address)) + "}\n");
}

void JsonEventWriter::RunEnded(const RunEndEvent& event)
{
    echo.RunEnded(event);
    // "cancelled" is present in each end object, while "deadline" appears only when true, so a run
    // ended by -w reads false for the first and true for the second.
    std::string line = Start("end", event.wallUs) + Member("cancelled", event.end == RUN_CANCELLED ? "true" : "false");
    // Only when -w's time ended the run, as ping's deadline does: not a cancel.
    if (event.end == RUN_DEADLINE)
        line += Member("deadline", "true");
    sink(line + "}\n");
}
