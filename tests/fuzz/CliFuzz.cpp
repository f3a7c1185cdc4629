// nelvar-cli's handling of outside text on arbitrary bytes: the JSON string of a host or
// address text, the metrics' label value of one, and the command line (the input split at
// NUL bytes into arguments).
#include "cli/CliOptions.h"
#include "cli/JsonEvents.h"
#include "cli/Metrics.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each fuzz input goes through three independent checks: JSON string, metrics label and command
// line. They share no state, so their order doesn't matter. The first two encode the input and
// judge the result with the UTF-8 validator below, and the JSON check also decodes the string to
// compare it with the input. The third splits the input into arguments, parses them and tests the
// ranges of the accepted settings. A broken rule prints its message and aborts, which the fuzzer
// reports as a crash on that input.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "nelvar-cli invariant broken: %s\n", what);
        std::abort();
    }
}

// Well-formed UTF-8 by the byte ranges of RFC 3629, NUL included, written apart from the
// code under test.
bool IsValidUtf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    // The bounds test comes before the read, so a sequence cut off by the end of the string counts
    // as malformed and nothing past it is read.
    auto in = [&](size_t k, unsigned lo, unsigned hi) { return i + k < n && p[i + k] >= lo && p[i + k] <= hi; };
    while (i < n) {
        const unsigned b = p[i];
        // The narrower second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4). C0, C1, stray continuation bytes and F5 upward match no
        // branch. For example, E2 82 AC advances by 3, while C0 80 is refused.
        if (b < 0x80)
            i += 1;
        else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF))
            i += 2;
        else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
            i += 3;
        else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else
            return false;
    }
    return true;
}

// Three bytes are enough because the caller passes a value of at most four hex digits, with
// surrogates already refused. For example, 0xFC gives C3 BC.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes a JSON string literal as a strict reader would; false when it is not one.
bool DecodeJsonString(const std::string& json, std::string& text)
{
    // The length test keeps a lone quote from serving as both the opening and the closing one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        const auto c = uint8_t(json[i]);
        if (c < 0x20 || c == '"')
            return false;
        if (c != '\\') {
            text += char(c);
            continue;
        }
        // Moves to the escaped character and requires a byte after it, so a backslash cannot
        // consume the closing quote: in the three bytes "\" i becomes 2 and 2 + 1 reaches the
        // size.
        if (++i + 1 >= json.size())
            return false;
        switch (json[i]) {
        case '"':
            text += '"';
            break;
        case '\\':
            text += '\\';
            break;
        case '/':
            text += '/';
            break;
        case 'b':
            text += '\b';
            break;
        case 'f':
            text += '\f';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'u': {
            // With i on the u, the digits take i + 1 to i + 4 and the closing quote needs i + 5 at
            // the earliest.
            if (i + 5 >= json.size())
                return false;
            const std::string hex = json.substr(i + 1, 4);
            char* end = nullptr;
            const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
            if (end != hex.c_str() + 4 || (code >= 0xD800 && code <= 0xDFFF))
                return false;  // the writer never needs surrogate pairs
            AppendUtf8(text, uint32_t(code));
            // Stops on the last digit; the loop's own increment then steps past it.
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

void CheckJsonString(const std::string& input)
{
    const std::string json = JsonString(input);
    Check(IsValidUtf8(json), "JsonString gave invalid UTF-8");
    std::string decoded;
    Check(DecodeJsonString(json, decoded), "JsonString gave no valid JSON string");
    Check(decoded.find('\n') == std::string::npos || input.find('\n') != std::string::npos,
          "a line break appeared that the text did not have");
    // Malformed input has no exact UTF-8 form to come back as, so equality is demanded only of
    // well-formed text.
    if (IsValidUtf8(input))
        Check(decoded == input, "valid UTF-8 did not come back unchanged");
    Check(json.find('\n') == std::string::npos && json.find('\r') == std::string::npos, "the JSON line was broken");
}

// A label value stays inside its quotes and on its line, and is valid UTF-8.
void CheckLabelValue(const std::string& input)
{
    const std::string label = PrometheusLabelValue(input);
    Check(IsValidUtf8(label), "a label value that is not UTF-8");
    Check(label.find('\n') == std::string::npos, "a line break in a label value");
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '\\') {
            Check(i + 1 < label.size() && std::string("\\\"n").find(label[i + 1]) != std::string::npos,
                  "a backslash that escapes nothing");
            // Skips the escaped character so that pairs are read left to right. In \\" the two
            // backslashes form one pair and the quote is then seen as unescaped.
            ++i;
        } else {
            Check(label[i] != '"', "an unescaped quote in a label value");
        }
    }
    // Text with none of the three characters that need escaping must pass through untouched.
    if (IsValidUtf8(input) && input.find_first_of("\\\"\n") == std::string::npos)
        Check(label == input, "a plain label value changed");
}

void CheckCommandLine(const std::string& input)
{
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t end; (end = input.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(input.substr(start, end - start));
    // The piece after the last NUL is an argument too, even when empty: n NUL bytes give n + 1
    // arguments, and an empty input gives one empty argument.
    args.push_back(input.substr(start));
    const CliCommand command = ParseCommandLine(args);
    if (command.action == CLI_USAGE_ERROR) {
        Check(!command.error.empty(), "a refusal without a message");
        return;
    }
    Check(command.error.empty(), "a message without a refusal");
    // Settings are held to the limits below only when the command is to run.
    if (command.action != CLI_RUN)
        return;
    const CliSettings& s = command.settings;
    const PingParameters& p = s.ping;
    Check(p.ttl >= 1 && p.ttl <= 255, "TTL out of range (Linux refuses 0)");
    Check(p.count >= 1, "a count that sends nothing");
    // The emptiness test must come first, since front() needs an element. The ping parameters must
    // name the first host of the list.
    Check(!s.hosts.empty() && s.hosts.size() <= CLI_MAX_HOSTS && s.hosts.front() == p.host, "the host list");
    Check(!s.metrics || s.metricsPort != 0, "metrics without a port");
    Check(s.deadlineMs >= 0 && s.deadlineMs <= INT32_MAX, "deadline out of range");
    Check(p.bytes >= 0 && p.bytes <= 65500, "bytes out of range");
    Check(p.timeout >= 0 && p.timeout <= 65500, "timeout out of range");
    Check(p.interval >= 0 && p.interval <= 10000, "interval out of range");
    for (const std::string& host : s.hosts)
        Check(host.find_first_of("\r\n") == std::string::npos, "a host with a line break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The explicit size keeps embedded NUL bytes, which the command line check splits on.
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckJsonString(input);
    CheckLabelValue(input);
    CheckCommandLine(input);
    return 0;
}
