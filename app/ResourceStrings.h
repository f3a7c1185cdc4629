// The application's string table.
#pragma once

// The string with the given IDS_ identifier, or "" when there is none.
const char* LoadResourceString(int id);
