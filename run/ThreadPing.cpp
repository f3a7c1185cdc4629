#include "run/ThreadPing.h"

#include "engine/EchoProbe.h"
#include "engine/EngineIo.h"
#include "engine/StopSignal.h"
#include "platform/ControlOps.h"
#include "run/RunDialog.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "run/ReportWriter.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#ifndef _WIN32
#include <netdb.h>
#endif
#include <vector>

namespace {

constexpr uint32_t ADDRESS_PAUSE_MS = 500;
// Deliberate, not a missed stop: a plain sleep between an address's counts and its round-trip
// figures that Stop does not shorten; the figures still follow, and the stop is heeded after.
constexpr uint32_t STATISTICS_PAUSE_MS = 500;

// How each answer type is shown; code -1 stands for any code. Unlisted: REPLY_OTHER.
const struct {
    AddressFamily family;
    uint8_t type;
    int32_t code;
    ReplyKind kind;
} REPLY_KINDS[] = {
    {FAMILY_IPV4, ICMP_TYPE_ECHO_REPLY, -1, REPLY_ECHO},
    {FAMILY_IPV4, ICMP_TYPE_DEST_UNREACHABLE, -1, REPLY_UNREACHABLE},
    {FAMILY_IPV4, ICMP_TYPE_TIME_EXCEEDED, 0, REPLY_TTL_EXPIRED},
    {FAMILY_IPV4, ICMP_TYPE_TIME_EXCEEDED, 1, REPLY_REASSEMBLY_EXPIRED},
    {FAMILY_IPV6, ICMP6_TYPE_ECHO_REPLY, -1, REPLY_ECHO},
    {FAMILY_IPV6, ICMP6_TYPE_DEST_UNREACHABLE, -1, REPLY_UNREACHABLE},
    {FAMILY_IPV6, ICMP6_TYPE_TIME_EXCEEDED, 0, REPLY_TTL_EXPIRED},
    {FAMILY_IPV6, ICMP6_TYPE_TIME_EXCEEDED, 1, REPLY_REASSEMBLY_EXPIRED},
};

ReplyKind KindOf(AddressFamily family, uint8_t type, uint8_t code)
{
    for (const auto& k : REPLY_KINDS)
        if (k.family == family && k.type == type && (k.code < 0 || k.code == code))
            return k.kind;
    return REPLY_OTHER;
}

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

// The measured round trips of one address, beside the probe's millisecond counts.
struct MicroStatistics {
    int64_t count = 0;
    int64_t min = 0;
    int64_t max = 0;
    double sum = 0;
    double sumSquares = 0;

    void Add(int64_t us)
    {
        min = count == 0 || us < min ? us : min;
        max = count == 0 || us > max ? us : max;
        ++count;
        sum += double(us);
        sumSquares += double(us) * double(us);
    }
};

RequestEvent MakeRequestEvent(const EchoProbe& probe, int32_t result, int32_t addressIndex, int32_t number,
                              uint64_t runStartUs)
{
    RequestEvent e;
    e.addressIndex = addressIndex;
    e.address = probe.targetText;
    e.number = number;
    e.bytes = probe.dataSize;
    e.result = result;
    e.status = probe.status;
    e.errorCode = probe.errorCode;
    if (probe.sentMicros != 0 && probe.sentMicros >= runStartUs)
        e.sentUs = int64_t(probe.sentMicros - runStartUs);
    if (result == RESULT_REPLY) {
        e.kind = KindOf(probe.family, probe.replyType, probe.replyCode);
        e.from = probe.replySource.text;
        e.icmpType = probe.replyType;
        e.icmpCode = probe.replyCode;
        e.ttl = probe.replyTtl;
        e.rttMs = probe.roundTripTime;
        e.rttUs = probe.roundTripMicros;
    }
    return e;
}

AddressStatistics MakeStatistics(const PingStatistics& s, const MicroStatistics& us, int32_t addressIndex,
                                 const std::string& address)
{
    AddressStatistics a;
    a.addressIndex = addressIndex;
    a.address = address;
    a.sent = s.sent;
    a.received = s.received;
    a.lost = s.lost;
    a.lossPercent = LossPercentage(s.lost, s.sent);
    if (s.received != 0) {
        a.minMs = s.rttMin;
        a.maxMs = s.rttMax;
        a.averageMs = s.rttSum / s.received;
    }
    if (us.count != 0) {
        const double mean = us.sum / double(us.count);
        a.minUs = us.min;
        a.maxUs = us.max;
        a.averageUs = int64_t(mean);
        // As iputils' ping: the square root of the mean square less the squared mean.
        const double variance = us.sumSquares / double(us.count) - mean * mean;
        a.mdevUs = int64_t(std::sqrt(variance > 0 ? variance : 0));
    }
    return a;
}

void ReturnToIdle(RunDialog& dialog)
{
    dialog.ClearRunningFlag();
    for (const int id : RUN_INPUTS)
        dialog.EnableDlgItem(id, true);
    dialog.SetDlgItemText(IDC_PING, u"Ping");
}

}  // namespace

void RunPing(const PingParameters& p, EngineIo& io, StopSignal& stop, RunListener& listener)
{
    const ResolveResult resolved = ResolveHost(io, p.host);
    if (resolved.addresses.empty()) {
        listener.BadHost(p.host);
        listener.RunEnded(RUN_BAD_HOST);
        return;
    }
    std::vector<std::string> texts;
    for (const NetAddress& address : resolved.addresses)
        texts.push_back(address.text);
    listener.Resolved(texts);

    const uint64_t runStartUs = io.MonotonicMicros();
    // The resolver gives one family: IPv4, or IPv6 when the host has no IPv4 address.
    EchoProbePtr probe = CreateEchoProbe(io, stop, resolved.addresses.front().family);
    bool found = false;
    int32_t bestAverage = 0;
    for (size_t index = 0; index < resolved.addresses.size(); ++index) {
        const NetAddress& target = resolved.addresses[index];
        const int32_t addressIndex = int32_t(index);
        SetProbeTarget(*probe, target, target.text, p.ttl, p.bytes, uint32_t(p.timeout), p.dontFragment);
        listener.AddressStarted(addressIndex, target.text, p.bytes);
        MicroStatistics micro;
        for (int32_t i = 0; i < p.count; ++i) {
            probe->sentMicros = 0;
            const int32_t result = SendEchoAndWait(*probe);
            if (result == RESULT_REPLY)
                micro.Add(probe->roundTripMicros);
            listener.RequestDone(MakeRequestEvent(*probe, result, addressIndex, i, runStartUs));
            if (result == RESULT_CANCELLED || result == RESULT_ERROR)
                break;
            if (WaitOrStop(uint32_t(p.interval), io, stop) != 0)
                break;
        }

        const AddressStatistics figures = MakeStatistics(probe->statistics, micro, addressIndex, target.text);
        listener.StatisticsCounted(figures);
        io.Sleep(STATISTICS_PAUSE_MS);
        if (figures.received != 0) {
            listener.RoundTripsCounted(figures);
            if (!found || figures.averageMs < bestAverage) {
                found = true;
                bestAverage = figures.averageMs;
                listener.FastestChanged(target.text);
            }
        }
        if (IsStopRequested(stop) || index + 1 == resolved.addresses.size())
            break;
        if (WaitOrStop(ADDRESS_PAUSE_MS, io, stop) != 0)
            break;
    }

    listener.RunEnded(IsStopRequested(stop) ? RUN_CANCELLED : RUN_FINISHED);
    probe.reset();
}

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

#ifndef _WIN32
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
#endif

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
    const PingParameters parameters = ReadPingParameters(dialog);
    ReportWriter writer(dialog);
    RunPing(parameters, io, ProcessStopSignal(), writer);
    ReturnToIdle(dialog);
    return 0;
}
