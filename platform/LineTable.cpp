/*
 * Stores the text in blocks of 32768 code units and, while copying new text in, records where the
 * line after each LF starts. A lookup splits a position into a block number (the high bits) and an
 * offset (the low 15), while questions about lines search the table of starts. ContentEnd rests on
 * LineStart, LineText on both, and DisplayText on LineText. Nothing here locks, so a read must not
 * overlap an Append or a Set.
 */
#include "platform/LineTable.h"

#include <algorithm>
#include <cstring>

// The position must be below Size(), which is not checked. Position 32770 is offset 2 of block 1.
char16_t LineTable::At(size_t position) const
{
    const Block& block = blocks[position >> BLOCK_BITS];
    const size_t offset = position & (BLOCK - 1);
    return block.narrow ? char16_t(block.narrow[offset]) : block.wide[offset];
}

void LineTable::CopyTo(char16_t* out, size_t from, size_t length) const
{
    while (length > 0) {
        const Block& block = blocks[from >> BLOCK_BITS];
        const size_t offset = from & (BLOCK - 1);
        // Each round stops at the end of a block: 10 units from 32765 are copied as 3 and then 7.
        const size_t n = std::min(length, BLOCK - offset);
        if (block.narrow)
            std::copy(block.narrow.get() + offset, block.narrow.get() + offset + n, out);
        else
            std::memcpy(out, block.wide.get() + offset, n * sizeof(char16_t));
        out += n;
        from += n;
        length -= n;
    }
}

std::u16string LineTable::Substr(size_t from, size_t length) const
{
    // `from` is clamped first, so that size - from cannot wrap around.
    from = std::min(from, size);
    length = std::min(length, size - from);
    std::u16string text(length, u'\0');
    CopyTo(text.data(), from, length);
    return text;
}

void LineTable::Set(const std::u16string& replacement)
{
    std::vector<Block>().swap(blocks);
    size = 0;
    std::deque<uint32_t>{0}.swap(startsLow);
    std::vector<size_t>().swap(wraps);
    Append(replacement);
}

void LineTable::Append(const std::u16string& more)
{
    Append(more.data(), more.size());
}

void LineTable::Widen(Block& block, size_t used)
{
    block.wide = std::make_unique<char16_t[]>(BLOCK);
    std::copy(block.narrow.get(), block.narrow.get() + used, block.wide.get());
    block.narrow.reset();
}

void LineTable::AddLineStart(size_t start)
{
    // Starts only grow, so the boundaries passed so far are behind this line.
    while (wraps.size() < (start >> 32))
        wraps.push_back(startsLow.size());
    startsLow.push_back(uint32_t(start));
}

// Text that ends in LF has an empty last line: "ab\n" gives the starts 0 and 3.
void LineTable::Append(const char16_t* more, size_t length)
{
    while (length > 0) {
        const size_t offset = size & (BLOCK - 1);
        // Either there is no block yet or the last one is exactly full.
        if (offset == 0) {
            blocks.emplace_back();
            blocks.back().narrow = std::make_unique<uint8_t[]>(BLOCK);
        }
        Block& block = blocks.back();
        const size_t n = std::min(length, BLOCK - offset);
        size_t k = 0;
        if (block.narrow) {
            uint8_t* to = block.narrow.get() + offset;
            for (; k < n && more[k] < 0x100; ++k) {
                to[k] = uint8_t(more[k]);
                if (more[k] == u'\n')
                    AddLineStart(size + k + 1);
            }
            // more[k] needs two bytes, so the units already stored move to a wide block and the
            // copy goes on from k.
            if (k < n)
                Widen(block, offset + k);
        }
        if (k < n) {
            std::memcpy(block.wide.get() + offset + k, more + k, (n - k) * sizeof(char16_t));
            for (; k < n; ++k)
                if (more[k] == u'\n')
                    AddLineStart(size + k + 1);
        }
        size += n;
        more += n;
        length -= n;
    }
}

size_t LineTable::LineStart(size_t line) const
{
    if (wraps.empty())
        return startsLow[line];
    const size_t high = size_t(std::upper_bound(wraps.begin(), wraps.end(), line) - wraps.begin());
    return high << 32 | startsLow[line];
}

size_t LineTable::LineOf(size_t position) const
{
    // Without wraps the low halves are the full starts, in ascending order; after a wrap they
    // begin again near 0 and cannot be searched directly.
    if (wraps.empty() && position <= UINT32_MAX) {
        const auto after = std::upper_bound(startsLow.begin(), startsLow.end(), uint32_t(position));
        return size_t(after - startsLow.begin()) - 1;
    }
    // The last line that starts at or before `position`; line 0 starts at 0.
    size_t low = 0, high = LineCount();
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (LineStart(middle) <= position)
            low = middle;
        else
            high = middle;
    }
    return low;
}

size_t LineTable::ContentEnd(size_t line) const
{
    if (line + 1 >= LineCount())
        return size;
    size_t end = LineStart(line + 1) - 1;  // the LF
    // On an empty line end - 1 would lie before the line, and for a line at offset 0 it would wrap
    // around.
    if (end > LineStart(line) && At(end - 1) == u'\r')
        --end;
    return end;
}

size_t LineTable::Normalized(size_t position) const
{
    position = std::min(position, size);
    // In "a\r\nb" position 2 becomes 1, while 1 and 3 stay.
    if (position > 0 && position < size && At(position - 1) == u'\r' && At(position) == u'\n')
        --position;
    return position;
}

// A CR inside the line goes too, so a column in the shown text can be smaller than the offset in
// the stored line.
std::u16string LineTable::LineText(size_t line) const
{
    const size_t start = LineStart(line);
    std::u16string shown = Substr(start, ContentEnd(line) - start);
    shown.erase(std::remove(shown.begin(), shown.end(), u'\r'), shown.end());
    return shown;
}

std::u16string LineTable::DisplayText() const
{
    std::u16string shown;
    for (size_t line = 0; line < LineCount(); ++line) {
        if (line > 0)
            shown += u'\n';
        shown += LineText(line);
    }
    return shown;
}

std::u16string LineTable::DisplayForm(std::u16string_view text)
{
    std::u16string shown(text);
    shown.erase(std::remove(shown.begin(), shown.end(), u'\r'), shown.end());
    return shown;
}
