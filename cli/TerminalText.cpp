#include "cli/TerminalText.h"

#include <cstdint>

namespace {

// The characters shown escaped, by code point.
struct EscapedRange {
    uint32_t first;
    uint32_t last;
};
const EscapedRange ESCAPED[] = {
    {0x0000, 0x001f},  // C0 controls: ESC starts a terminal's sequences, CR and BS overwrite
    {0x005c, 0x005c},  // the backslash that starts every escape
    {0x007f, 0x009f},  // DEL and the C1 controls (U+009B is a CSI of its own)
    {0x061c, 0x061c},  // Arabic letter mark
    {0x200e, 0x200f},  // left-to-right and right-to-left marks
    {0x2028, 0x2029},  // line and paragraph separators
    {0x202a, 0x202e},  // bidirectional embeddings and overrides
    {0x2066, 0x2069},  // bidirectional isolates
};

bool Escaped(uint32_t c)
{
    for (const EscapedRange& range : ESCAPED) {
        if (c >= range.first && c <= range.last)
            return true;
    }
    return false;
}

uint32_t CodePoint(const std::string& text, size_t at, size_t length)
{
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(text[at + i])); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    case 3:
        return (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    default:
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3f) << 12 | (byte(2) & 0x3f) << 6 | (byte(3) & 0x3f);
    }
}

// "\\x" or "\\u" and the value in `digits` lower-case hex digits.
void AppendEscape(std::string& out, const char* prefix, uint32_t value, int digits)
{
    static const char HEX[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX[(value >> shift) & 0xf];
}

}  // namespace

size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return at + i < text.size() ? uint8_t(text[at + i]) : uint8_t(0); };
    const auto continuation = [](uint8_t b) { return (b & 0xc0) == 0x80; };
    const uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(byte(1)) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const uint8_t second = byte(1);
        const uint8_t low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        const uint8_t high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
        return second >= low && second <= high && continuation(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const uint8_t second = byte(1);
        const uint8_t low = lead == 0xf0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing past U+10FFFF
        return second >= low && second <= high && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
    }
    return 0;
}

std::string TerminalText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendEscape(out, "\\x", uint8_t(text[i]), 2);
            ++i;
            continue;
        }
        const uint32_t c = CodePoint(text, i, length);
        if (c == '\\')
            out += "\\\\";
        else if (Escaped(c))
            AppendEscape(out, c < 0x80 ? "\\x" : "\\u", c, c < 0x80 ? 2 : 4);
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

size_t TerminalColumns(const std::string& shown)
{
    size_t columns = 0;
    for (size_t i = 0; i < shown.size();) {
        // A byte that is not UTF-8 would have been escaped; should one come, it takes a column.
        const size_t length = Utf8SequenceLength(shown, i);
        columns += length == 0 ? 1 : CharacterColumns(CodePoint(shown, i, length));
        i += length == 0 ? 1 : length;
    }
    return columns;
}

void TerminalLines::Feed(const char* bytes, size_t size)
{
    pending.append(bytes, size);
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        sink(TerminalText(pending.substr(start, end - start)) + "\n");
        start = end + 1;
    }
    pending.erase(0, start);
}

void TerminalLines::Finish()
{
    if (!pending.empty())
        sink(TerminalText(pending));
    pending.clear();
}
