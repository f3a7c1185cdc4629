#include "cli/TerminalReport.h"

#include "platform/TextCodec.h"
#include "res/Resource.h"

std::string ReportToLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

TerminalReport::TerminalReport(TextSink reportIn, TextSink messagesIn)
    : report(std::move(reportIn)), messages(std::move(messagesIn))
{
}

std::u16string TerminalReport::GetDlgItemText(int id)
{
    // The report box is written straight out; only the Fast IP box keeps a text.
    return id == IDC_FAST_IP ? AnsiToWide(fastIp) : std::u16string();
}

void TerminalReport::SetDlgItemText(int id, const std::u16string& text)
{
    if (id == IDC_FAST_IP)
        fastIp = WideToAnsi(text);
    else if (id == IDC_OUTPUT)
        report(ReportToLf(WideToAnsi(text)));
}

void TerminalReport::AppendDlgItemText(int id, const std::u16string& text)
{
    // Each appended text ends with its CR LF, so a pair is never split between two calls.
    if (id == IDC_OUTPUT)
        report(ReportToLf(WideToAnsi(text)));
}

void TerminalReport::EnableDlgItem(int, bool) {}

int32_t TerminalReport::IsDlgButtonChecked(int)
{
    return BST_UNCHECKED;
}

void TerminalReport::MessageBox(const std::u16string& text)
{
    if (text != u"Finished!")
        messages(WideToAnsi(text) + "\n");
}

void TerminalReport::ScrollToEnd(int) {}
