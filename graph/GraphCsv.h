// The round-trip graph's samples as a CSV file (RFC 4180: CR LF line ends, a field with a
// comma, quote, CR or LF quoted, quotes doubled), with a header line:
// time_us,address,request,outcome,from,ttl,rtt_us
// `from`, `ttl` and `rtt_us` are empty unless an answer came.
#pragma once
#include "run/RunSamples.h"

#include <string>
#include <vector>

std::string GraphCsv(const std::vector<std::string>& addresses, const std::vector<RoundTripSample>& samples);
// The lines of `samples` without the header, added to `csv` (a long file in pieces).
void AppendGraphCsvLines(std::string& csv, const std::vector<std::string>& addresses,
                         const std::vector<RoundTripSample>& samples);
// One field as RFC 4180 wants it.
std::string GraphCsvField(const std::string& text);
