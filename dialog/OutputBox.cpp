/*
 * Carries data both ways between a run and the dialog: control values are gathered into
 * PingParameters, and report lines come back as text for the boxes. Blank lines wait in pending
 * until the next line or the end flushes them.
 */
#include "dialog/OutputBox.h"

#include <cwctype>

#include "platform/ControlOps.h"
#include "platform/TextCodec.h"
#include "res/Resource.h"

namespace {

bool IsBlank(char16_t c)
{
    return std::iswspace(wint_t(c)) != 0;
}

std::u16string Trim(const std::u16string& text)
{
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1]))
        --end;
    // The end is trimmed first and bounds this scan, so text of blanks only gives begin = end = 0
    // and an empty result.
    size_t begin = 0;
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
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

std::u16string OutputBoxText(const ReportLine& line)
{
    return AnsiToWide(RenderLine(line, "\r\n"));
}

void OutputBoxWriter::Line(const ReportLine& line)
{
    if (line.kind == LINE_BLANK) {
        pending += u"\r\n";
        return;
    }
    Append(OutputBoxText(line));
}

void OutputBoxWriter::Append(const std::u16string& text)
{
    pending += text;
    dialog.AppendDlgItemText(IDC_OUTPUT, pending);
    dialog.ScrollToEnd(IDC_OUTPUT);
    pending.clear();
}

void OutputBoxWriter::FastIp(const FastestEvent& fastest)
{
    dialog.SetDlgItemText(IDC_FAST_IP, AnsiToWide(fastest.address));
}

void OutputBoxWriter::End(const ReportEnd& end)
{
    // Blank lines with no line after them are still waiting; appending an empty text flushes them
    // before the message box holds up the caller.
    if (!pending.empty())
        Append(std::u16string());
    if (!end.message.empty())
        dialog.MessageBox(AnsiToWide(end.message));
}
