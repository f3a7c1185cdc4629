#include "platform/FileReplace.h"

namespace {

// One text per outcome; %1 is the path, %2 the reason. Shared by every platform's edition.
struct FailureText {
    ReplaceStatus status;
    const char* text;
};

const FailureText FAILURE_TEXTS[] = {
    {REPLACE_CREATE_FAILED, "Cannot create %1.\n%2."},
    {REPLACE_DISK_FULL, "Disk full while accessing %1."},
    {REPLACE_WRITE_FAILED, "Cannot write %1.\n%2."},
};

// Fills %1 and %2 in one pass, so that a '%' in the path or the reason stays as it is.
std::string Fill(const char* text, const std::string& first, const std::string& second)
{
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
            out += p[1] == '1' ? first : second;
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

}  // namespace

std::string SaveFailureMessage(const ReplaceOutcome& outcome, const std::string& path)
{
    for (const FailureText& entry : FAILURE_TEXTS) {
        if (entry.status == outcome.status)
            return Fill(entry.text, path, outcome.reason);
    }
    return {};
}
