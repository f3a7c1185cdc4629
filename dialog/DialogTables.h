// The main dialog's own data: the tooltips. The start values and ranges it shares with
// the command line are the run's (run/RunTables.h).
#pragma once
#include "run/RunTables.h"

struct ToolTip {
    int control;
    const char16_t* text;
};

// In the order in which the tools are added.
extern const ToolTip TOOL_TIPS[7];
