// The report writer's dialog operations on a terminal: the report box is standard output
// and the Fast IP box a remembered text. The report comes out as the window shows it,
// with every CR LF turned into LF; a lone LF of a format stays as it is.
#pragma once
#include "cli/TextSink.h"
#include "platform/ControlOps.h"

#include <string>

// Every CR LF of a report text as LF; other CRs and LFs are kept.
std::string ReportToLf(const std::string& text);

class TerminalReport final : public ControlOps {
public:
    // `messages` receives message box texts other than the end message "Finished!",
    // which a terminal does not show.
    TerminalReport(TextSink report, TextSink messages);

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    // The text of the Fast IP box: empty until an address has answered (UTF-8).
    const std::string& FastIp() const { return fastIp; }

private:
    TextSink report;
    TextSink messages;
    std::string fastIp;
};
