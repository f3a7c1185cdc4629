// The base of the application's dialogs, written once for every platform: the control
// operations by identifier, the message map as data, the framework's hooks (OnInitDialog,
// OnSysCommand, OnClose, PreTranslateMessage) and the modal run. The window itself is the
// platform's DialogHost (CreateDialogHost), which this class owns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ControlOps.h"
#include "platform/DialogHost.h"
#include "platform/DialogTemplate.h"

class CDialogEx : public ControlOps, private DialogEvents {
public:
    using Handler = void (CDialogEx::*)();
    // One entry of a message map: a control's notification and the member that handles it.
    struct MessageMapEntry {
        int id;
        int notification;
        Handler handler;
    };
    struct MessageMap {
        const MessageMapEntry* entries = nullptr;
        size_t count = 0;
    };
    // A derived class's member as a message-map handler.
    template <class Dialog>
    static constexpr Handler On(void (Dialog::*handler)())
    {
        return static_cast<Handler>(handler);
    }

    // `owner`: the dialog that owns this one, or null for the application's active window.
    explicit CDialogEx(const DialogTemplate& dialogTemplate, CDialogEx* owner = nullptr);
    ~CDialogEx() override;
    CDialogEx(const CDialogEx&) = delete;
    CDialogEx& operator=(const CDialogEx&) = delete;

    // Creates the window, runs OnInitDialog and shows it, without a modal loop (tests, the
    // benchmarks). Does nothing when the window exists already.
    void Create();
    // Create, then the modal loop; returns the end code (IDOK, IDCANCEL).
    int DoModal();
    void EndDialog(int result);

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    // Owned by the dialog, OK only, no icon, captioned with the application's name.
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    // The window-menu commands; the default performs the standard entries.
    void OnSysCommand(uint32_t command, intptr_t parameter) override;
    // The close request; the default is Default().
    void OnClose() override;

    // The platform's window (tests reach the platform's own through it).
    DialogHost& Host() { return *host; }

protected:
    // The default: true, the focus goes to the first control with a tab stop.
    bool OnInitDialog() override { return true; }
    // Looks the notification up in GetMessageMap() and calls the first matching handler;
    // with none, IDOK ends the dialog and IDCANCEL is the close request (OnClose).
    void OnCommand(int id, int notification) override;
    // Sees every key press for the dialog and its controls first; true consumes it.
    bool PreTranslateMessage(const KeyMessage&) override { return false; }
    virtual MessageMap GetMessageMap() const { return {}; }

    // The close request's default processing: the dialog ends with IDCANCEL.
    void Default();
    void AppendWindowMenuItem(uint32_t command, const std::u16string& text);  // 0: separator
    void SetIcon(int iconResource) { host->SetIcon(iconResource); }
    Desktop& GetDesktop() { return host->GetDesktop(); }
    InterfaceThread& GetInterfaceThread() { return host->GetInterfaceThread(); }

private:
    std::unique_ptr<DialogHost> host;
};
