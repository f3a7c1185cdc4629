// The history's exports, apart from the store: they are the only users of std::ostream
// here, and a program that never exports (the Windows window, linked statically) then
// links no iostreams.
#include "watch/HistoryStore.h"

#include <ostream>

namespace watch {

bool HistoryStore::ExportCsv(int64_t fromUs, int64_t toUs, std::ostream& out, std::string& error) const
{
    out << CSV_HEADER;
    bool ok = ForEachSample(
        fromUs, toUs, {}, [&](const HistorySample& sample) { out << CsvLine(sample); }, error);
    out.flush();
    if (ok && !out) {
        error = "cannot write the export";
        return false;
    }
    return ok;
}

bool HistoryStore::ExportJsonLines(int64_t fromUs, int64_t toUs, std::ostream& out, std::string& error) const
{
    bool ok = ForEachSample(
        fromUs, toUs, {}, [&](const HistorySample& sample) { out << JsonLine(sample); }, error);
    out.flush();
    if (ok && !out) {
        error = "cannot write the export";
        return false;
    }
    return ok;
}

}  // namespace watch
