// Reading a report back: its lines, line patterns with a placeholder for milliseconds,
// and the blocks of successive runs.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace robust {

// The report split at CR LF; the text after the last CR LF is the last element ("" for
// a report that ends with a line).
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A line pattern: the text literally, except "{ms}" for a number of milliseconds.
inline std::regex Pattern(const std::string& line)
{
    static const std::regex SPECIAL(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(line, SPECIAL, R"(\$&)");
    const std::string mark = R"(\{ms\})";
    for (size_t at; (at = pattern.find(mark)) != std::string::npos;)
        pattern.replace(at, mark.size(), R"(\d+)");
    return std::regex(pattern);
}

inline void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], Pattern(expected[i])))
            << "line " << i << ": \"" << lines[i] << "\" is not \"" << expected[i] << "\"";
}

// The times of the echo reply lines ("time=Nms"; "time<1ms" counts as 0).
inline std::vector<int> ReplyTimes(const std::vector<std::string>& lines)
{
    static const std::regex REPLY(R"(Reply from [0-9.]+: bytes=\d+ time(<1|=(\d+))ms TTL=\d+)");
    std::vector<int> times;
    std::smatch match;
    for (const std::string& line : lines)
        if (std::regex_match(line, match, REPLY))
            times.push_back(match[2].matched ? std::stoi(match[2]) : 0);
    return times;
}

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
