// The operations through which the worker and the handlers reach a dialog's controls,
// addressed by control identifier. The Qt window implements them over its widgets
// (carrying a worker's call to the interface thread); tests implement them headless.
#pragma once
#include <cstdint>
#include <string>

// Reads a box's text as a signed 32-bit integer: leading blanks skipped, an optional
// minus sign, decimal digits up to the first other character. No digits, or a value
// outside the signed 32-bit range, gives 0.
int32_t ParseDlgInt(const std::u16string& text);

class ControlOps {
public:
    virtual ~ControlOps() = default;

    // The complete current text of a control (UTF-16, any length).
    virtual std::u16string GetDlgItemText(int id) = 0;
    // Replaces the text; an edit box raises its text-changed notification before returning.
    virtual void SetDlgItemText(int id, const std::u16string& text) = 0;
    // Adds text at the end of a box, in one step on the interface thread. Costs time in
    // proportion to the added text, not to the box's text.
    virtual void AppendDlgItemText(int id, const std::u16string& text) = 0;
    virtual void EnableDlgItem(int id, bool enable) = 0;
    // BST_CHECKED (1) when the check box is ticked.
    virtual int32_t IsDlgButtonChecked(int id) = 0;
    // Modal, owned by the dialog, OK only, no icon, captioned with the application's name.
    virtual void MessageBox(const std::u16string& text) = 0;
    // Posted: done later by the interface thread; the caller does not wait.
    virtual void ScrollToEnd(int id) = 0;

    int32_t GetDlgItemInt(int id) { return ParseDlgInt(GetDlgItemText(id)); }
    void SetDlgItemInt(int id, int32_t value);
};
