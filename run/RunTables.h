// The run's settings as every front end offers them: the start values of the numeric
// settings and their ranges, keyed by the window's box ids. Plain data below the dialog
// and the command line, which both read them.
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

// The range checks of the numeric boxes: box, upper bound, message, replacement.
struct NumberRule {
    int box;
    uint32_t upperBound;  // inclusive; the value is compared as unsigned, so negatives fail
    const char* message;  // UTF-8
    int32_t replacement;
};

extern const NumberRule NUMBER_RULES[4];
