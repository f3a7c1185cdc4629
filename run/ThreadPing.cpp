#include "run/ThreadPing.h"

#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "platform/ControlOps.h"
#include "run/RunDialog.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <netinet/in.h>
#include <vector>

namespace {

constexpr uint32_t ADDRESS_PAUSE_MS = 500;
constexpr uint32_t STATISTICS_PAUSE_MS = 500;

bool IsBlank(char16_t c)
{
    return std::iswspace(wint_t(c)) != 0;
}

std::u16string Trim(const std::u16string& text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

std::string DottedAddress(const addrinfo* entry)
{
    char text[INET_ADDRSTRLEN] = "";
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    }
    return text;
}

// One report line for a request's outcome; some outcomes write none.
void ReportRequest(RunDialog& dialog, const EchoProbe& probe, int32_t result, int32_t bytes)
{
    switch (result) {
    case RESULT_REPLY: {
        const std::string from = PrintAddress(probe.replySource);
        const int rtt = probe.roundTripTime;
        if (probe.replyType == ICMP_TYPE_ECHO_REPLY) {
            if (rtt == 0)
                AppendOutputLine(dialog, "Reply from %s: bytes=%d time<1ms TTL=%d", from.c_str(), bytes,
                                 probe.replyTtl);
            else
                AppendOutputLine(dialog, "Reply from %s: bytes=%d time=%dms TTL=%d", from.c_str(), bytes, rtt,
                                 probe.replyTtl);
        } else if (probe.replyType == ICMP_TYPE_DEST_UNREACHABLE) {
            AppendOutputLine(dialog, "Reply from %s: Destination Unreachable![time=%dms]", from.c_str(), rtt);
        } else if (probe.replyType == ICMP_TYPE_TIME_EXCEEDED && probe.replyCode == 0) {
            AppendOutputLine(dialog, "Reply from %s: TTL expired![time=%dms]", from.c_str(), rtt);
        } else if (probe.replyType == ICMP_TYPE_TIME_EXCEEDED && probe.replyCode == 1) {
            AppendOutputLine(dialog, "Reply from %s: Fragment reassembly time exceeded![time=%dms]", from.c_str(),
                             rtt);
        }
        break;
    }
    case RESULT_TIMED_OUT:
        AppendOutputLine(dialog, "Request timed out");
        break;
    case RESULT_NEEDS_FRAGMENT:
        AppendOutputLine(dialog, "Packet needs to be fragmented but DF set");
        break;
    case RESULT_ERROR:
        AppendOutputLine(dialog, "Error");
        if (probe.status == PROBE_ALLOC_FAILED) {
            AppendOutputLine(dialog, "HeapAlloc() for ICMP buffer failed with error code %d\n",
                             int(probe.errorCode));
        } else if (probe.status == PROBE_SOCKET_ERROR) {
            AppendOutputLine(dialog, "ERR_SOCKET");
            AppendOutputLine(dialog, "SOCKET() failed with error code %d\n", int(probe.errorCode));
        }
        break;
    default:
        break;
    }
}

struct FastestAddress {
    bool found = false;
    int32_t bestAverage = 0;
};

void ReportStatistics(RunDialog& dialog, EngineIo& io, const PingStatistics& s, const std::string& addressText,
                      FastestAddress& fastest)
{
    AppendOutputLine(dialog, "\r\nPing statistics for [%s]:", addressText.c_str());
    AppendOutputLine(dialog, "\tPackets: Sent = %d, Received = %d, Lost = %d <%d%% Lost>", s.sent, s.received,
                     s.lost, LossPercentage(s.lost, s.sent));
    io.Sleep(STATISTICS_PAUSE_MS);
    if (s.received == 0)
        return;
    const int32_t average = s.rttSum / s.received;
    AppendOutputLine(dialog, "Approximate round trip times in milli-seconds:");
    AppendOutputLine(dialog, "\tMinimum = %dms, Maximum = %dms, Average = %dms", s.rttMin, s.rttMax, average);
    if (!fastest.found || average < fastest.bestAverage) {
        fastest.found = true;
        fastest.bestAverage = average;
        dialog.SetDlgItemText(IDC_FAST_IP, AnsiToWide(addressText));
    }
}

void ReturnToIdle(RunDialog& dialog)
{
    dialog.ClearRunningFlag();
    for (const int id : RUN_INPUTS)
        dialog.EnableDlgItem(id, true);
    dialog.SetDlgItemText(IDC_PING, u"Ping");
}

}  // namespace

PingParameters ReadPingParameters(ControlOps& dialog)
{
    PingParameters p;
    p.dontFragment = dialog.IsDlgButtonChecked(IDC_DF) == BST_CHECKED;
    p.ttl = dialog.GetDlgItemInt(IDC_TTL);
    p.bytes = dialog.GetDlgItemInt(IDC_BYTES);
    p.count = dialog.GetDlgItemInt(IDC_COUNT);
    p.timeout = dialog.GetDlgItemInt(IDC_TIMEOUT);
    p.interval = dialog.GetDlgItemInt(IDC_INTERVAL);
    p.host = WideToAnsi(Trim(dialog.GetDlgItemText(IDC_HOST)));
    return p;
}

void AppendOutputLine(ControlOps& dialog, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? size_t(n) + 1 : 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    std::u16string line = AnsiToWide(std::string(text.data()));
    line += u"\r\n";
    dialog.AppendDlgItemText(IDC_OUTPUT, line);
    dialog.ScrollToEnd(IDC_OUTPUT);
}

std::string PrintAddress(const sockaddr_storage& source)
{
    char host[1025] = "";
    char service[32] = "";
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&source), sizeof source, host, sizeof host, service,
                    sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (std::string(service) == "0")
        return host;
    return "[" + std::string(host) + "]:" + service;
}

int32_t LossPercentage(int32_t lost, int32_t sent)
{
    if (sent == 0)
        return 0;
    return int32_t(double(lost) / double(sent) * 100.0);
}

uint32_t PingThreadProc(PingThreadContext* context)
{
    RunDialog& dialog = *context->dialog;
    EngineIo& io = context->io ? *context->io : SystemEngineIo();

    const PingParameters p = ReadPingParameters(dialog);
    AddressList list = io.Resolve(p.host);
    if (!list) {
        AppendOutputLine(dialog, "Bad host name %s\n", p.host.c_str());
        ReturnToIdle(dialog);
        return 0;
    }
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next)
        AppendOutputLine(dialog, "The IP is: %s", DottedAddress(entry).c_str());

    EchoProbePtr probe = CreateEchoProbe(io);
    FastestAddress fastest;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        const std::string addressText = DottedAddress(entry);
        SetProbeTarget(*probe, entry, addressText, p.ttl, p.bytes, uint32_t(p.timeout), p.dontFragment);
        AppendOutputLine(dialog, "\r\nPinging [%s] with %d bytes of data", addressText.c_str(), p.bytes);
        for (int32_t i = 0; i < p.count; ++i) {
            const int32_t result = SendEchoAndWait(*probe);
            ReportRequest(dialog, *probe, result, p.bytes);
            if (result == RESULT_CANCELLED || result == RESULT_ERROR)
                break;
            if (WaitOrStop(uint32_t(p.interval), io) != 0)
                break;
        }
        ReportStatistics(dialog, io, probe->statistics, addressText, fastest);
        if (IsStopRequested() || entry->ai_next == nullptr)
            break;
        if (WaitOrStop(ADDRESS_PAUSE_MS, io) != 0)
            break;
    }

    if (IsStopRequested())
        AppendOutputLine(dialog, "\r\nUser canceled");
    else
        dialog.MessageBox(u"Finished!");
    list.reset();
    ReturnToIdle(dialog);
    probe.reset();
    return 0;
}
