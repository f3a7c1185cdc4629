/*
 * Checks how boxes are paired with labels by position and how a label's text becomes a name. A
 * small hand-made template probes the pairing rules, then the real main dialog is held against its
 * table of expected names. LabelOfEachBox gives indexes into the template's own controls, which
 * the main dialog test passes on to LabelName.
 */
#include "platform/ControlLabels.h"

#include <gtest/gtest.h>
#include <iterator>

#include "dialog/MainDialogTemplate.h"
#include "res/Resource.h"
#include "tests/support/MainDialogLabels.h"

namespace {

using K = ControlKind;

DialogTemplate Dialog(const ControlTemplate* controls, size_t count)
{
    return DialogTemplate{"", 100, 100, "", 8, 0, controls, count};
}

TEST(ControlLabels, ABoxGetsTheNearestLabelBeforeItOnItsRow)
{
    // The box at x 60 takes "near", which ends at 30 + 27 = 57, over "far", which ends at 20.
    // Results are table indexes, hence 2, and -1 stands for no label.
    const ControlTemplate controls[] = {
        {K::Edit, 10, "", 60, 10, 40, 12, 0},  // box first, its label after it in the table
        {K::Label, -1, "far", 0, 12, 20, 8, 0},
        {K::Label, -1, "near", 30, 12, 27, 8, 0},
        {K::Label, -1, "after", 105, 12, 20, 8, 0},  // to the right: names nothing
        {K::Label, -1, "row below", 30, 30, 27, 8, 0},
        {K::Edit, 11, "", 60, 40, 40, 12, 0},  // its only label ends 9 units before it
        {K::Label, -1, "too far", 10, 42, 41, 8, 0},
        {K::PushButton, 12, "Go", 60, 60, 40, 14, 0},  // not a box
        {K::Label, -1, "Go label", 30, 62, 28, 8, 0},
    };
    const std::vector<int> labels = LabelOfEachBox(Dialog(controls, std::size(controls)));
    EXPECT_EQ(labels, (std::vector<int>{2, -1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(ControlLabels, EveryBoxOfTheMainDialogIsNamedByItsLabel)
{
    const DialogTemplate& dialog = MAIN_DIALOG_TEMPLATE;
    const std::vector<int> labels = LabelOfEachBox(dialog);
    for (const auto& e : MAIN_DIALOG_BOX_LABELS) {
        SCOPED_TRACE(e.name);
        size_t box = 0;
        while (box < dialog.controlCount && dialog.controls[box].id != e.box)
            ++box;
        // An id missing from the template leaves box at controlCount, and an unnamed box has -1:
        // both must stop the test before they are used as an index.
        ASSERT_LT(box, dialog.controlCount);
        ASSERT_GE(labels[box], 0);
        EXPECT_EQ(LabelName(dialog.controls[labels[box]]), e.name);
    }
}

TEST(ControlLabels, TheNameDropsTheMnemonicMark)
{
    // In "A&&&B&" the first two marks give one "&", the third is dropped before B, and so is the
    // last, which has nothing after it.
    const struct {
        const char* text;
        uint32_t styles;
        const char* name;
    } cases[] = {
        {"&Host", 0, "Host"}, {"Save && Quit", 0, "Save & Quit"}, {"A&&&B&", 0, "A&B"},
        {"", 0, ""},          {"R&D", STYLE_NOPREFIX, "R&D"},
    };
    for (const auto& c : cases) {
        const ControlTemplate label{K::Label, -1, c.text, 0, 0, 10, 8, c.styles};
        EXPECT_EQ(LabelName(label), c.name) << c.text;
    }
}

}  // namespace
