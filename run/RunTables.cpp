/*
 * Holds the number boxes' starting values and input limits, keyed by control identifier.
 */
#include "run/RunTables.h"

#include "res/Resource.h"

const StartValue START_VALUES[5] = {
    {IDC_TTL, 128}, {IDC_BYTES, 32}, {IDC_COUNT, 4}, {IDC_TIMEOUT, 5000}, {IDC_INTERVAL, 500},
};

int32_t StartValueOf(int box, int32_t otherwise)
{
    for (const StartValue& start : START_VALUES)
        if (start.box == box)
            return start.value;
    // Reached when no row names the box.
    return otherwise;
}

// Each row's limit also appears in its message, so change both together.
const NumberRule NUMBER_RULES[4] = {
    {IDC_TTL, 255, "Valid range is from 0 to 255!", 128},
    {IDC_BYTES, 65500, "Valid range is from 0 to 65500!", 0},
    {IDC_TIMEOUT, 65500, "Valid range is from 0 to 65500!", 5},
    {IDC_INTERVAL, 10000, "Valid range is from 0 to 10000!", 500},
};
