// The range checks of the numeric boxes (run/RunTables.h) applied to the dialog.
#pragma once
#include "run/RunTables.h"

class ControlOps;

// Checks every rule in order; a box out of range gets the message, then its replacement.
// Writing the replacement raises the box's change notification, which may call this
// again before it returns; that nested call finds the box in range.
void CheckNumberFields(ControlOps& dialog);
