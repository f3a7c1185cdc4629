// Which label names which box of a dialog template, for screen readers: a label stands on
// its box's row, just before it, whatever their order in the table.
#pragma once
#include <string>
#include <vector>

#include "platform/DialogTemplate.h"

// How far before a box its label may end, in dialog units.
constexpr int LABEL_MAX_GAP = 8;

// For each control of the template, the index of the label that names it, or -1. Only
// edit boxes get one: the label whose height overlaps the box's and whose right edge ends
// at most LABEL_MAX_GAP before the box's left edge, the nearest if several do.
std::vector<int> LabelOfEachBox(const DialogTemplate& dialog);

// A label's text as a name: "&&" gives "&" and a lone '&' (the mark of a mnemonic) is
// dropped, unless the label shows ampersands as they are (STYLE_NOPREFIX).
std::string LabelName(const ControlTemplate& label);
