// A native dialog built from a control table, and the control operations over it. A
// worker thread's call is carried to the dialog's thread as a blocking SendMessage of a
// private message (the scroll request is posted), so no window is touched from another
// thread. Include this before <windows.h>: Windows defines some names used here as macros.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ControlOps.h"
#include "platform/DialogTemplate.h"

struct HWND__;
struct HINSTANCE__;

namespace win32 {

class Win32Dialog : public ControlOps {
public:
    Win32Dialog(const DialogTemplate& dialog, HINSTANCE__* instance);
    ~Win32Dialog() override;
    Win32Dialog(const Win32Dialog&) = delete;
    Win32Dialog& operator=(const Win32Dialog&) = delete;

    // Runs the dialog modally (creating it unless it exists): the owner is disabled and the
    // dialog's own message loop lets PreTranslateKey see every key press first. Returns the
    // value given to EndDialog.
    intptr_t DoModal(HWND__* owner = nullptr);
    // Creates it modeless (tests pump the messages themselves).
    HWND__* CreateModeless(HWND__* owner = nullptr);
    HWND__* Window() const { return window_; }
    HWND__* Item(int id) const;
    void EndDialog(intptr_t result);

    std::u16string GetDlgItemText(int id) override;
    void SetDlgItemText(int id, const std::u16string& text) override;
    void AppendDlgItemText(int id, const std::u16string& text) override;
    void EnableDlgItem(int id, bool enable) override;
    int32_t IsDlgButtonChecked(int id) override;
    void MessageBox(const std::u16string& text) override;
    void ScrollToEnd(int id) override;

    // A message box on the dialog's thread that CloseWorkerMessageBox can end (a worker's
    // "Finished!" when the window closes meanwhile).
    void ClosableMessageBox(const std::u16string& text);
    void CloseWorkerMessageBox();

    // The executable's file name without its extension: every message box's caption.
    static std::wstring ApplicationName();
    // A top-level window of ours with this property gets the keys of a dialog (Tab between
    // its controls, Enter as IDOK) while a dialog's message loop runs.
    static constexpr const wchar_t* DIALOG_KEYS_PROPERTY = L"NelvarDialogKeys";

protected:
    // Called on the dialog's thread.
    virtual bool OnInitDialog() { return true; }
    virtual void OnCommand(int /*id*/, int /*notification*/) {}
    // Any other message; true when handled, with its result.
    virtual bool OnMessage(unsigned message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
    // A key press (WM_KEYDOWN) for the dialog or one of its controls, in the modal loop,
    // before the dialog keys; true consumes it.
    virtual bool PreTranslateKey(unsigned /*message*/, uintptr_t /*virtualKey*/) { return false; }

    // Runs fn on the dialog's thread and waits for it; at once when already there.
    void RunOnDialogThread(const std::function<void()>& fn);
    HINSTANCE__* Instance() const { return instance_; }

private:
    static intptr_t __stdcall DialogProc(HWND__* window, unsigned message, uintptr_t wParam, intptr_t lParam);
    static bool PressFocusedButton(HWND__* window);
    void FitText(HWND__* control);
    static constexpr int MIN_FIT_POINTS = 5;  // the smallest font a fitted text gets

    std::vector<uint32_t> template_;
    HINSTANCE__* instance_;
    std::atomic<HWND__*> window_{nullptr};  // read by workers, cleared when the window goes
    unsigned long thread_ = 0;              // the thread that owns the window
    bool modeless_ = false;
    bool ended_ = false;  // EndDialog was called during DoModal
    HWND__* savedFocus_ = nullptr;
    std::map<HWND__*, void*> fittedFonts_;  // the HFONT of each control whose text was fitted  // the control that had
                                            // the focus when the dialog was last deactivated
    intptr_t result_ = 0;
    // Message boxes shown on the dialog's thread, which only that thread touches.
    void ShowBox(const std::u16string& text, HWND__*& box);
    HWND__* workerBox_ = nullptr;      // the open ClosableMessageBox
    HWND__** innermostBox_ = nullptr;  // where the innermost open box's window is held
};

}  // namespace win32
