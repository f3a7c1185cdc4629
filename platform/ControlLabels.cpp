/*
 * Pairs edit boxes with the labels beside them by position, and turns a label's text into a plain
 * name.
 */
#include "platform/ControlLabels.h"

std::vector<int> LabelOfEachBox(const DialogTemplate& dialog)
{
    std::vector<int> labels(dialog.controlCount, -1);
    for (size_t box = 0; box < dialog.controlCount; ++box) {
        const ControlTemplate& b = dialog.controls[box];
        if (b.kind != ControlKind::Edit)
            continue;
        // One past the limit, so the strict comparison below still accepts a gap of 8; on equal
        // gaps the earlier label stays.
        int nearestGap = LABEL_MAX_GAP + 1;
        for (size_t label = 0; label < dialog.controlCount; ++label) {
            const ControlTemplate& l = dialog.controls[label];
            if (l.kind != ControlKind::Label)
                continue;
            const bool sameRow = l.y < b.y + b.cy && b.y < l.y + l.cy;
            // A label at x 10, 30 wide, and a box at x 44 give a gap of 4.
            const int gap = b.x - (l.x + l.cx);
            if (sameRow && gap >= 0 && gap < nearestGap) {
                nearestGap = gap;
                labels[box] = int(label);
            }
        }
    }
    return labels;
}

std::string LabelName(const ControlTemplate& label)
{
    std::string text = label.text ? label.text : "";
    if (label.styles & STYLE_NOPREFIX)
        return text;
    std::string name;
    // "A&&B" becomes "A&B": the second ampersand is copied and skipped, so it cannot start another
    // pair.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&')
            name += text[i];
        else if (i + 1 < text.size() && text[i + 1] == '&')
            name += text[++i];
    }
    return name;
}
