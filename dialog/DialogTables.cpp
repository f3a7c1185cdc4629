/*
 * Pairs seven controls with their help texts; the header repeats the size 7, so an added row needs
 * both numbers raised.
 */
#include "dialog/DialogTables.h"

#include "res/Resource.h"

const ToolTip TOOL_TIPS[7] = {
    {IDC_TIMEOUT, u"Time to wait for a response, in milliseconds."},
    {IDC_PING, u"To start or stop ping"},
    {IDC_TTL, u"Set the IP Time to Live"},
    {IDC_BYTES, u"Specifies the number of data bytes to be sent"},
    {IDC_INTERVAL, u"Wait interval milliseconds between sending each packet"},
    {IDC_COUNT, u"Stop after sending count ECHO_REQUEST packets"},
    {IDC_DF, u"Don't Fragment"},
};
