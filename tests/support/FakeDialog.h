// Headless controls for the handlers and the report writer without a window: control
// texts, check states and enables in memory, and a record of every call in order. Runs go
// through the shipped dialog instead (tests/support/ShippedRun.h).
#pragma once
#include "platform/ControlOps.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class FakeDialog : public ControlOps {
public:
    // Start values of the main dialog; the host box empty, Don't Fragment off.
    FakeDialog();

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    // Appends in place: time in proportion to the added text.
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    // Test side: set up and inspect. All of it may be used while a worker runs.
    void SetText(int id, const std::u16string& text);
    void SetText(int id, const std::string& utf8);
    void SetChecked(int id, bool checked);
    std::u16string Text(int id);
    std::string TextUtf8(int id);  // the text as UTF-8
    std::string Output();          // IDC_OUTPUT as UTF-8
    bool IsEnabled(int id);        // controls never touched count as enabled
    std::vector<std::u16string> MessageBoxes();
    // Every operation the dialog received, in order, e.g. "enable 1010 1", "text 1001 Ping",
    // "message Finished!", "scroll 1007"; reads and appends are left out.
    std::vector<std::string> Events();
    void ClearEvents();

    // Called inside MessageBox (on the caller's thread), e.g. to set the stop signal.
    std::function<void(const std::u16string&)> onMessageBox;

private:
    std::mutex mutex;
    std::map<int, std::u16string> texts;
    std::map<int, bool> checks;
    std::map<int, bool> enables;
    std::vector<std::u16string> boxes;
    std::vector<std::string> events;
};
