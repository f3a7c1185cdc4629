/*
 * Writes round-trip samples as CSV text, one line per sample in the order given. GraphCsv puts the
 * header before the lines; AppendGraphCsvLines adds lines alone, so a caller can build a long text
 * piece by piece.
 */
#include "graph/GraphCsv.h"

// A plain field is returned unchanged; a,"b" becomes "a,""b""".
std::string GraphCsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string GraphCsv(const std::vector<std::string>& addresses, const std::vector<RoundTripSample>& samples)
{
    std::string csv = "time_us,address,request,outcome,from,ttl,rtt_us\r\n";
    csv.reserve(csv.size() + samples.size() * 48);
    AppendGraphCsvLines(csv, addresses, samples);
    return csv;
}

void AppendGraphCsvLines(std::string& csv, const std::vector<std::string>& addresses,
                         const std::vector<RoundTripSample>& samples)
{
    for (const RoundTripSample& s : samples) {
        // An index outside the address list gives an empty address field, and the line is still
        // written.
        const bool known = s.addressIndex >= 0 && size_t(s.addressIndex) < addresses.size();
        csv += std::to_string(s.timeUs);
        csv += ',';
        csv += GraphCsvField(known ? addresses[size_t(s.addressIndex)] : std::string());
        csv += ',';
        csv += std::to_string(s.number);
        csv += ',';
        csv += OutcomeName(s.outcome);
        csv += ',';
        if (IsAnswer(s.outcome)) {
            csv += GraphCsvField(s.from);
            csv += ',';
            csv += std::to_string(s.ttl);
            csv += ',';
            csv += std::to_string(s.rttUs);
        } else {
            // With the comma already written after the outcome, these two leave three empty
            // fields, keeping seven per line.
            csv += ",,";
        }
        csv += "\r\n";
    }
}
