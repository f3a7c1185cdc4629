// The text of a log that only grows, and where each of its lines starts: the store behind
// the report box, with no toolkit in it. The text is kept exactly as given (CR LF and
// lone LF alike); every LF ends a line, and a CR that begins a CR LF pair belongs to the
// line end. Positions count UTF-16 code units. Appending costs time in proportion to the
// added text.
//
// A report is ASCII but for the odd host name, so the text is kept a byte a character in
// fixed blocks; a block that gets a character beyond U+00FF keeps two bytes a character
// from then on, the others stay narrow. The UTF-16 text is made on demand (a line to paint,
// a selection to copy). Blocks and the line table grow a piece at a time, never by copying
// what is there: a long log costs its text plus four bytes a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LineTable {
public:
    LineTable() = default;
    LineTable(const LineTable&) = delete;
    LineTable& operator=(const LineTable&) = delete;

    // The whole text, as UTF-16.
    std::u16string Text() const { return Substr(0, size); }
    size_t Size() const { return size; }
    char16_t At(size_t position) const;
    // `length` code units from `from` (both clamped to the text).
    std::u16string Substr(size_t from, size_t length) const;
    // Writes `length` code units from `from` to `out`; the range must lie in the text.
    void CopyTo(char16_t* out, size_t from, size_t length) const;
    // Replaces everything; a long log's blocks and table are given back.
    void Set(const std::u16string& replacement);
    void Append(const std::u16string& more);
    void Append(const char16_t* more, size_t length);

    size_t LineCount() const { return startsLow.size(); }
    // Offset where line `line` starts.
    size_t LineStart(size_t line) const;
    // The line that holds offset `position`.
    size_t LineOf(size_t position) const;
    // Offset after the last shown character of a line (before its CR LF or LF).
    size_t ContentEnd(size_t line) const;
    // A position clamped to the text and never between the CR and the LF of a pair.
    size_t Normalized(size_t position) const;
    // Line `line` as shown: without its line end, and without any other CR.
    std::u16string LineText(size_t line) const;
    // The shown lines joined with LF.
    std::u16string DisplayText() const;
    // What the lines of a text show: the text without its CRs.
    static std::u16string DisplayForm(std::u16string_view text);

private:
    static constexpr unsigned BLOCK_BITS = 15;
    static constexpr size_t BLOCK = size_t(1) << BLOCK_BITS;  // code units a block
    // One of the two is set: `narrow` while every character of the block is below U+0100.
    struct Block {
        std::unique_ptr<uint8_t[]> narrow;
        std::unique_ptr<char16_t[]> wide;
    };

    void AddLineStart(size_t start);
    static void Widen(Block& block, size_t used);

    std::vector<Block> blocks;
    size_t size = 0;
    // The low 32 bits of each line's start; `wraps` lists, for each 4 GiB boundary, the first
    // line that starts beyond it (a line longer than that is listed for every one it spans).
    std::deque<uint32_t> startsLow{0};
    std::vector<size_t> wraps;
};
