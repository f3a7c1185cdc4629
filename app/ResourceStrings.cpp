/*
 * Finds a string by its identifier with a scan from the top of a constant table, so the first of
 * two equal identifiers would win.
 */
#include "app/ResourceStrings.h"

#include "res/Resource.h"

namespace {

struct ResourceString {
    int id;
    const char* text;
};

const ResourceString STRING_TABLE[] = {
    {IDS_ABOUTBOX, "&About Nelvar..."},
    {IDS_GRAPH, "Round-trip &graph"},
    {IDS_WATCH, "&Watch hosts"},
};

}  // namespace

const char* LoadResourceString(int id)
{
    for (const ResourceString& entry : STRING_TABLE)
        if (entry.id == id)
            return entry.text;
    return "";
}
