/*
 * Converts between a control's text and a 32-bit integer, giving 0 for text that holds no usable
 * number.
 */
#include "platform/ControlOps.h"

#include <climits>

int32_t ParseDlgInt(const std::u16string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && text[i] == u'-') {
        negative = true;
        ++i;
    }
    if (i >= n || text[i] < u'0' || text[i] > u'9')
        return 0;
    int64_t value = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Checked at each digit so that the 64-bit value cannot overflow; 2147483648 passes here
        // because it is valid after a minus sign, and the range test below rejects it without one.
        if (value > int64_t(INT32_MAX) + 1)
            return 0;
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return 0;
    return int32_t(value);
}

void ControlOps::SetDlgItemInt(int id, int32_t value)
{
    const std::string digits = std::to_string(value);
    SetDlgItemText(id, std::u16string(digits.begin(), digits.end()));
}
