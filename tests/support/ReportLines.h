// Reading a report back in tests: its lines, and line patterns with placeholders for the
// parts that vary from run to run.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace report {

// The report split at CR LF (or at the line end given, "\n" for a terminal's report); the
// text after the last line end is the last element ("" for a report that ends with a line).
inline std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd = "\r\n")
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find(lineEnd, start)) != std::string::npos; start = end + lineEnd.size())
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// A report line as a pattern: the text literally, except {ms} for a number of
// milliseconds, {time} for the "time<1ms" / "time=Nms" of an echo reply and {when} for an
// RFC 3339 time of day in UTC with microseconds.
inline std::regex Pattern(const std::string& line)
{
    static const std::regex SPECIAL(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern = std::regex_replace(line, SPECIAL, R"(\$&)");
    for (const auto& [mark, replacement] : {std::pair<std::string, std::string>{R"(\{ms\})", R"(\d+)"},
                                            {R"(\{time\})", R"(time(<1|=\d+)ms)"},
                                            {R"(\{when\})", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"}}) {
        for (size_t at; (at = pattern.find(mark)) != std::string::npos;)
            pattern.replace(at, mark.size(), replacement);
    }
    return std::regex(pattern);
}

inline void ExpectLines(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], Pattern(expected[i])))
            << "line " << i << ": \"" << lines[i] << "\" is not \"" << expected[i] << "\"";
}

// "Minimum = 3ms, Maximum = 9ms, Average = 5ms" -> 5, for every such line.
inline std::vector<int> Averages(const std::vector<std::string>& lines)
{
    static const std::regex AVERAGE(R"(\tMinimum = \d+ms, Maximum = \d+ms, Average = (\d+)ms)");
    std::vector<int> averages;
    std::smatch match;
    for (const std::string& line : lines)
        if (std::regex_match(line, match, AVERAGE))
            averages.push_back(std::stoi(match[1]));
    return averages;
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

// The report's texts as the run writes them, for comparing whole reports.
inline std::string Pinging(const std::string& a, int bytes = 32)
{
    return "\r\nPinging [" + a + "] with " + std::to_string(bytes) + " bytes of data\r\n";
}

inline std::string Packets(const std::string& a, int sent, int received, int lost, int percent)
{
    return "\r\nPing statistics for [" + a + "]:\r\n\tPackets: Sent = " + std::to_string(sent) +
           ", Received = " + std::to_string(received) + ", Lost = " + std::to_string(lost) + " <" +
           std::to_string(percent) + "% Lost>\r\n";
}

inline std::string RoundTrip(int min, int max, int average)
{
    return "Approximate round trip times in milli-seconds:\r\n\tMinimum = " + std::to_string(min) +
           "ms, Maximum = " + std::to_string(max) + "ms, Average = " + std::to_string(average) + "ms\r\n";
}

inline std::string Reply(const std::string& from, int rtt, int ttl = 64, int bytes = 32)
{
    return "Reply from " + from + ": bytes=" + std::to_string(bytes) +
           (rtt == 0 ? std::string(" time<1ms") : " time=" + std::to_string(rtt) + "ms") +
           " TTL=" + std::to_string(ttl) + "\r\n";
}

}  // namespace report
