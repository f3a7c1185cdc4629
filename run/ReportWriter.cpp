#include "run/ReportWriter.h"

#include "engine/EchoProbe.h"
#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"
#include "run/ThreadPing.h"

void ReportWriter::BadHost(const std::string& host)
{
    AppendOutputLine(dialog, "Bad host name %s\n", host.c_str());
}

void ReportWriter::Resolved(const std::vector<std::string>& addresses)
{
    for (const std::string& address : addresses)
        AppendOutputLine(dialog, "The IP is: %s", address.c_str());
}

void ReportWriter::AddressStarted(int32_t, const std::string& address, int32_t bytes)
{
    AppendOutputLine(dialog, "\r\nPinging [%s] with %d bytes of data", address.c_str(), bytes);
}

void ReportWriter::RequestDone(const RequestEvent& e)
{
    const char* from = e.from.c_str();
    switch (e.result) {
    case RESULT_REPLY:
        switch (e.kind) {
        case REPLY_ECHO:
            if (e.rttMs == 0)
                AppendOutputLine(dialog, "Reply from %s: bytes=%d time<1ms TTL=%d", from, e.bytes, e.ttl);
            else
                AppendOutputLine(dialog, "Reply from %s: bytes=%d time=%dms TTL=%d", from, e.bytes, e.rttMs, e.ttl);
            break;
        case REPLY_UNREACHABLE:
            AppendOutputLine(dialog, "Reply from %s: Destination Unreachable![time=%dms]", from, e.rttMs);
            break;
        case REPLY_TTL_EXPIRED:
            AppendOutputLine(dialog, "Reply from %s: TTL expired![time=%dms]", from, e.rttMs);
            break;
        case REPLY_REASSEMBLY_EXPIRED:
            AppendOutputLine(dialog, "Reply from %s: Fragment reassembly time exceeded![time=%dms]", from, e.rttMs);
            break;
        case REPLY_OTHER:
            break;
        }
        break;
    case RESULT_TIMED_OUT:
        AppendOutputLine(dialog, "Request timed out");
        break;
    case RESULT_NEEDS_FRAGMENT:
        AppendOutputLine(dialog, "Packet needs to be fragmented but DF set");
        break;
    case RESULT_ERROR:
        AppendOutputLine(dialog, "Error");
        if (e.status == PROBE_ALLOC_FAILED) {
            AppendOutputLine(dialog, "HeapAlloc() for ICMP buffer failed with error code %d\n", int(e.errorCode));
        } else if (e.status == PROBE_SOCKET_ERROR) {
            AppendOutputLine(dialog, "ERR_SOCKET");
            AppendOutputLine(dialog, "SOCKET() failed with error code %d\n", int(e.errorCode));
        }
        break;
    default:
        break;
    }
}

void ReportWriter::StatisticsCounted(const AddressStatistics& s)
{
    AppendOutputLine(dialog, "\r\nPing statistics for [%s]:", s.address.c_str());
    AppendOutputLine(dialog, "\tPackets: Sent = %d, Received = %d, Lost = %d <%d%% Lost>", s.sent, s.received, s.lost,
                     s.lossPercent);
}

void ReportWriter::RoundTripsCounted(const AddressStatistics& s)
{
    AppendOutputLine(dialog, "Approximate round trip times in milli-seconds:");
    AppendOutputLine(dialog, "\tMinimum = %dms, Maximum = %dms, Average = %dms", s.minMs, s.maxMs, s.averageMs);
}

void ReportWriter::FastestChanged(const std::string& address)
{
    dialog.SetDlgItemText(IDC_FAST_IP, AnsiToWide(address));
}

void ReportWriter::RunEnded(RunEnd end)
{
    if (end == RUN_CANCELLED)
        AppendOutputLine(dialog, "\r\nUser canceled");
    else if (end == RUN_FINISHED)
        dialog.MessageBox(u"Finished!");
}
