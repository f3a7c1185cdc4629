// Each box of the main dialog and the name its label gives it, for the tests that check
// the names on every platform.
#pragma once
#include "res/Resource.h"

struct BoxLabel {
    int box;
    const char* name;
};

inline constexpr BoxLabel MAIN_DIALOG_BOX_LABELS[] = {
    {IDC_HOST, "Host (IP or FQDN)"},
    {IDC_TTL, "TTL"},
    {IDC_BYTES, "Bytes"},
    {IDC_COUNT, "Count"},
    {IDC_TIMEOUT, "Timeout"},
    {IDC_INTERVAL, "Interval"},
    {IDC_VERSION, "Version"},
    {IDC_POWERBY, "PowerBy"},
    {IDC_PARTNER, "Partner"},
    {IDC_FAST_IP, "Fast IP of HOST"},
};
