// The main dialog's data that every front end shares: the start values of the numeric
// boxes and the tooltips. Plain data in the core, so that the window (Qt or Win32) and the
// command line read the same table.
#pragma once
#include <cstddef>
#include <cstdint>

struct StartValue {
    int box;
    int32_t value;
};

// Written one after the other; each write runs the range checks with the later boxes
// still empty, which read as 0 and pass.
extern const StartValue START_VALUES[5];

// The start value of `box`, or `otherwise` when it has none.
int32_t StartValueOf(int box, int32_t otherwise);

struct ToolTip {
    int control;
    const char16_t* text;
};

// In the order in which the tools are added.
extern const ToolTip TOOL_TIPS[7];
