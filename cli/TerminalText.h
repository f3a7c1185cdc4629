// Text of the user's and of the network's (host names, arguments, the resolver's answers)
// on a terminal: what could move the cursor, start an escape sequence, reorder the line
// or hide in it is shown as an escape instead, so that a line shows what it says.
#pragma once
#include "cli/TextSink.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there does not
// start one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t Utf8SequenceLength(const std::string& text, size_t at);

// The text as a terminal may show it. Shown escaped:
//   a control character below U+0080 (TAB, CR, LF and ESC among them) and DEL as \xNN;
//   a C1 control (U+0080 to U+009F), a bidirectional mark, embedding, override or
//   isolate, and the line and paragraph separators as \uNNNN;
//   a byte that is not part of well-formed UTF-8 as \xNN (always 80 to ff);
//   the backslash itself as \\.
// Hex digits are lower case. Everything else, other languages' letters included, stays.
std::string TerminalText(const std::string& text);

// The columns a terminal gives one character (a code point): 2 for a wide or full-width
// one (CJK, most emoji), 0 for a combining mark or a format character, 1 otherwise.
size_t CharacterColumns(uint32_t c);

// The columns a text shown by TerminalText takes: the sum of its characters' columns.
size_t TerminalColumns(const std::string& shown);

// Cuts a stream of bytes (the engine's own diagnostics) into lines and hands each on to
// `sink` shown by TerminalText, with its LF. Finish hands on what is left without an LF.
class TerminalLines {
public:
    explicit TerminalLines(TextSink out) : sink(std::move(out)) {}
    void Feed(const char* bytes, size_t size);
    void Finish();

private:
    TextSink sink;
    std::string pending;
};
