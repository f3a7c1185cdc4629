#include "platform/LineTable.h"

#include <algorithm>
#include <cstring>
#include <new>

void LineTable::Set(const std::u16string& replacement)
{
    std::free(data);
    data = nullptr;
    size = capacity = 0;
    std::vector<size_t>{0}.swap(starts);
    Append(replacement);
}

void LineTable::Append(const std::u16string& more)
{
    Append(more.data(), more.size());
}

void LineTable::Append(const char16_t* more, size_t length)
{
    if (length == 0)
        return;
    const size_t oldSize = size;
    if (size + length > capacity) {
        const size_t grown = std::max(size + length, capacity + capacity / 2 + 64);
        void* moved = std::realloc(data, grown * sizeof(char16_t));
        if (moved == nullptr)
            throw std::bad_alloc();
        data = static_cast<char16_t*>(moved);
        capacity = grown;
    }
    std::memcpy(data + size, more, length * sizeof(char16_t));
    size += length;
    for (size_t at = 0; at < length; ++at)
        if (more[at] == u'\n')
            starts.push_back(oldSize + at + 1);
}

size_t LineTable::LineOf(size_t position) const
{
    const auto after = std::upper_bound(starts.begin(), starts.end(), position);
    return size_t(after - starts.begin()) - 1;
}

size_t LineTable::ContentEnd(size_t line) const
{
    if (line + 1 >= LineCount())
        return size;
    size_t end = LineStart(line + 1) - 1;  // the LF
    if (end > LineStart(line) && data[end - 1] == u'\r')
        --end;
    return end;
}

size_t LineTable::Normalized(size_t position) const
{
    position = std::min(position, size);
    if (position > 0 && position < size && data[position - 1] == u'\r' && data[position] == u'\n')
        --position;
    return position;
}

std::u16string LineTable::LineText(size_t line) const
{
    const size_t start = LineStart(line);
    std::u16string shown(Text().substr(start, ContentEnd(line) - start));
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
