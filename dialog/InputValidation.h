// The range checks of the numeric boxes, as data: box, upper bound, message, replacement.
#pragma once
#include <cstdint>

class ControlOps;

struct NumberRule {
    int box;
    uint32_t upperBound;  // inclusive; the value is compared as unsigned, so negatives fail
    const char16_t* message;
    int32_t replacement;
};

extern const NumberRule NUMBER_RULES[4];

// Checks every rule in order; a box out of range gets the message, then its replacement.
// Writing the replacement raises the box's change notification, which may call this
// again before it returns; that nested call finds the box in range.
void CheckNumberFields(ControlOps& dialog);
