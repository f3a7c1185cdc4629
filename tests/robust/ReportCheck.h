// Reading a report back: the shared line helpers, and the blocks of successive runs.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/ReportLines.h"

#include <regex>
#include <string>
#include <vector>

namespace robust {

using report::ExpectLines;
using report::Pattern;
using report::ReplyTimes;
using report::SplitLines;

// Checks that a report made of whole runs of one address is well formed: every run is
//   The IP is, "", Pinging, request lines..., "", statistics heading, packets line,
//   [round-trip heading, minimum/maximum/average], then "", "User canceled" or nothing
// (only a run that made all `count` requests may end without "User canceled"). Returns a
// description of the first fault, or "" when every run is whole; `runs` gets their number.
inline std::string CheckRunBlocks(const std::vector<std::string>& lines, const std::string& address, int count,
                                  int& runs)
{
    static const std::regex REQUEST("Reply from " + std::regex_replace(address, std::regex(R"(\.)"), R"(\.)") +
                                    R"(: bytes=\d+ time(<1|=\d+)ms TTL=\d+|Request timed out)");
    static const std::regex PACKETS(R"(\tPackets: Sent = (\d+), Received = (\d+), Lost = (\d+) <\d+% Lost>)");
    static const std::regex TIMES(R"(\tMinimum = \d+ms, Maximum = \d+ms, Average = \d+ms)");
    runs = 0;
    size_t i = 0;
    const size_t n = lines.empty() ? 0 : lines.size() - 1;  // the last element follows the last CR LF
    if (!lines.empty() && !lines.back().empty())
        return "the report does not end with a whole line: \"" + lines.back() + "\"";
    auto at = [&](size_t k) { return "line " + std::to_string(k) + " \"" + (k < n ? lines[k] : "<end>") + "\""; };
    while (i < n) {
        if (lines[i] != "The IP is: " + address)
            return "a run does not begin with its address at " + at(i);
        if (i + 2 >= n || lines[i + 1] != "" || lines[i + 2] != "Pinging [" + address + "] with 32 bytes of data")
            return "no Pinging line after " + at(i);
        i += 3;
        int requests = 0;
        while (i < n && std::regex_match(lines[i], REQUEST)) {
            ++requests;
            ++i;
        }
        std::smatch packets;
        if (i + 2 >= n || lines[i] != "" || lines[i + 1] != "Ping statistics for [" + address + "]:" ||
            !std::regex_match(lines[i + 2], packets, PACKETS))
            return "no statistics after the requests at " + at(i);
        const int sent = std::stoi(packets[1]);
        const int received = std::stoi(packets[2]);
        if (sent != requests || sent != received + std::stoi(packets[3]))
            return "the counts do not match the " + std::to_string(requests) + " request lines at " + at(i + 2);
        i += 3;
        if (received > 0) {
            if (i + 1 >= n || lines[i] != "Approximate round trip times in milli-seconds:" ||
                !std::regex_match(lines[i + 1], TIMES))
                return "no round-trip lines at " + at(i);
            i += 2;
        }
        if (i + 1 < n && lines[i] == "" && lines[i + 1] == "User canceled")
            i += 2;
        else if (requests != count)
            return "a run of " + std::to_string(requests) + " requests ends without \"User canceled\" at " + at(i);
        ++runs;
    }
    return "";
}

}  // namespace robust
