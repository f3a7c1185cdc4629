// The text of a log that only grows, and where each of its lines starts: the store behind
// the report box, with no toolkit in it. The text is kept exactly as given (CR LF and
// lone LF alike); every LF ends a line, and a CR that begins a CR LF pair belongs to the
// line end. Appending costs time in proportion to the added text; the table costs one
// offset per line.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

class LineTable {
public:
    LineTable() = default;
    ~LineTable() { std::free(data); }
    LineTable(const LineTable&) = delete;
    LineTable& operator=(const LineTable&) = delete;

    std::u16string_view Text() const { return std::u16string_view(data, size); }
    size_t Size() const { return size; }
    // Replaces everything; a long log's table is given back.
    void Set(const std::u16string& replacement);
    void Append(const std::u16string& more);
    void Append(const char16_t* more, size_t length);

    size_t LineCount() const { return starts.size(); }
    // Offset where line `line` starts.
    size_t LineStart(size_t line) const { return starts[line]; }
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
    // Grown with realloc: a long log's block is moved by remapping, not copied, so the
    // report costs its text and no second copy of it.
    char16_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    std::vector<size_t> starts{0};
};
