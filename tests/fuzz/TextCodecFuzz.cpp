// Round trips of the text conversion on arbitrary bytes. The same input is taken once as
// narrow text and once as UTF-16 code units.
#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Aborts instead of returning a failure, because the fuzzer takes a crash as its sign to keep the
// input. Being a plain function, it still works when NDEBUG switches assert off.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "TextCodec invariant broken: %s\n", what);
        std::abort();
    }
}

// Well-formed UTF-8 by the byte ranges of RFC 3629 (no overlongs, no surrogates, at most
// U+10FFFF), written independently of the decoder under test. Stops at the first NUL.
bool IsValidUtf8(const std::string& s)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    // Tests the byte k places after the lead byte. The bound comes first, so a sequence cut off by
    // the end of the string counts as malformed and nothing is read past the end.
    auto in = [&](size_t k, unsigned lo, unsigned hi) { return i + k < n && p[i + k] >= lo && p[i + k] <= hi; };
    while (i < n && p[i] != 0) {
        const unsigned b = p[i];
        if (b < 0x80) {
            i += 1;
        } else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF)) {
            i += 2;
        } else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF)) {
            // The narrowed second byte is what keeps overlongs and surrogates out: E0 9F BF would
            // be U+07FF, which fits two bytes, ED A0 80 would be U+D800, and F4 90 80 80 would be
            // U+110000.
            i += 3;
        } else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF)) {
            i += 3;
        } else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF)) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// No unpaired surrogate and no NUL.
bool IsCleanUtf16(const std::u16string& w)
{
    for (size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF))
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half of a pair, so a low surrogate met at the top of the loop is
            // known to be unpaired.
            ++i;
        }
    }
    return true;
}

std::string UpToNul(const std::string& s)
{
    // Without a NUL, find gives npos and substr returns the whole string.
    return s.substr(0, s.find('\0'));
}
std::u16string UpToNul(const std::u16string& s)
{
    return s.substr(0, s.find(u'\0'));
}

void CheckNarrow(const std::string& text)
{
    const std::u16string wide = AnsiToWide(text);
    Check(IsCleanUtf16(wide), "AnsiToWide gave a NUL or an unpaired surrogate");
    Check(wide == AnsiToWide(UpToNul(text)), "AnsiToWide read past the first NUL");
    const std::string back = WideToAnsi(wide);
    if (IsValidUtf8(text))
        Check(back == UpToNul(text), "valid UTF-8 did not survive the round trip");
    // Checked for malformed input too: whatever the bytes were, the way back must give well-formed
    // text.
    Check(IsValidUtf8(back) && back.find('\0') == std::string::npos, "WideToAnsi gave invalid UTF-8");
}

void CheckWide(const std::u16string& text)
{
    const std::string narrow = WideToAnsi(text);
    Check(IsValidUtf8(narrow) && narrow.find('\0') == std::string::npos, "WideToAnsi gave invalid UTF-8 or a NUL");
    // Both calls must agree, so units after the NUL may not change the result.
    Check(narrow == WideToAnsi(UpToNul(text)), "WideToAnsi read past the first NUL");
    if (IsCleanUtf16(UpToNul(text)))
        Check(AnsiToWide(narrow) == UpToNul(text), "valid UTF-16 did not survive the round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckNarrow(std::string(reinterpret_cast<const char*>(data), size));
    // An odd last byte is dropped: 5 bytes give 2 units. Copying with memcpy avoids reading data
    // through a pointer it may not be aligned for.
    std::u16string wide(size / 2, u'\0');
    if (!wide.empty())
        std::memcpy(&wide[0], data, wide.size() * 2);
    CheckWide(wide);
    return 0;
}
