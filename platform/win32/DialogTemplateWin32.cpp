/*
 * Turns a dialog table into the packed binary layout that Windows reads when it creates a dialog
 * from memory. BuildDialogTemplate writes a header and then one item per control, taking the style
 * bits from the three functions before it. Everything goes through one Words buffer in sequence,
 * so the order of the calls is the format: a field left out or moved shifts all that follows.
 */
#include "platform/win32/DialogTemplateWin32.h"

#include <string>

#include "platform/TextCodec.h"

// After the project's headers: windows.h defines some of their names as macros.
#include <windows.h>

namespace win32 {

Win32ControlStyle ControlStyleOf(const ControlTemplate& c)
{
    constexpr uint16_t BUTTON = 0x0080, EDIT = 0x0081, STATIC = 0x0082;
    uint32_t style = WS_CHILD | WS_VISIBLE;
    if (c.styles & STYLE_TABSTOP)
        style |= WS_TABSTOP;
    if (c.styles & STYLE_BORDER)
        style |= WS_BORDER;
    if (c.styles & STYLE_VSCROLL)
        style |= WS_VSCROLL;
    switch (c.kind) {
    case ControlKind::GroupBox:
        return {BUTTON, style | BS_GROUPBOX, 0};
    case ControlKind::Label:
        return {STATIC, style | SS_LEFT | ((c.styles & STYLE_NOPREFIX) ? SS_NOPREFIX : 0u), 0};
    case ControlKind::Edit:
        style |= ES_LEFT;
        if (c.styles & STYLE_AUTOHSCROLL)
            style |= ES_AUTOHSCROLL;
        if (c.styles & STYLE_READONLY)
            style |= ES_READONLY;
        if (c.styles & STYLE_DIGITS)
            style |= ES_NUMBER;
        if (c.styles & STYLE_MULTILINE)
            style |= ES_MULTILINE;
        return {EDIT, style, 0};
    case ControlKind::PushButton:
        style |= (c.styles & STYLE_DEFAULT) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (c.styles & STYLE_FLAT)
            style |= BS_FLAT;
        return {BUTTON, style, 0};
    case ControlKind::CheckBox:
        return {BUTTON, style | BS_AUTOCHECKBOX, 0};
    case ControlKind::Frame:
        // A static control reports clicks (STN_CLICKED) to its dialog only with SS_NOTIFY.
        return {STATIC, style | SS_BLACKFRAME | ((c.styles & STYLE_NOTIFY) ? SS_NOTIFY : 0u), 0};
    case ControlKind::Icon:
        return {STATIC, style | SS_ICON, 0};
    }
    return {STATIC, style, 0};
}

uint32_t DialogStyleOf(const DialogTemplate& d)
{
    // DS_SHELLFONT includes DS_SETFONT, which announces the font fields after the caption;
    // BuildDialogTemplate always writes them, so the two must change together.
    uint32_t style = DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    if (d.styles & DIALOG_MINIMIZE_BOX)
        style |= WS_MINIMIZEBOX;
    return style;
}

uint32_t DialogExStyleOf(const DialogTemplate& d)
{
    return (d.styles & DIALOG_APP_WINDOW) ? WS_EX_APPWINDOW : 0;
}

namespace {

// Appends 16-bit words to a buffer of 32-bit ones, so DWORD alignment is easy to keep.
class Words {
public:
    // Fills the low half of a dword first: Word(1) then Word(0xFFFF) stores 0xFFFF0001, which
    // little-endian memory holds in the order written.
    void Word(uint16_t w)
    {
        if (half_)
            out_.back() |= uint32_t(w) << 16;
        else
            out_.push_back(w);
        half_ = !half_;
    }
    void Dword(uint32_t d)
    {
        Word(static_cast<uint16_t>(d & 0xFFFF));
        Word(static_cast<uint16_t>(d >> 16));
    }
    void Text(const std::u16string& text)
    {
        for (char16_t c : text)
            Word(static_cast<uint16_t>(c));
        Word(0);
    }
    void Text(const wchar_t* text)
    {
        for (; *text; ++text)
            Word(static_cast<uint16_t>(*text));
        Word(0);
    }
    void AlignDword()
    {
        if (half_)
            Word(0);
    }
    // Comes last: half_ keeps its value while the buffer is emptied, so a later Word could reach
    // for a dword that is gone.
    std::vector<uint32_t> Take() { return std::move(out_); }

private:
    std::vector<uint32_t> out_;
    bool half_ = false;  // the last dword holds only its low word
};

}  // namespace

std::vector<uint32_t> BuildDialogTemplate(const DialogTemplate& d, int iconId)
{
    Words w;
    // DLGTEMPLATEEX
    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature
    w.Dword(0);      // helpID
    w.Dword(DialogExStyleOf(d));
    w.Dword(DialogStyleOf(d));
    w.Word(static_cast<uint16_t>(d.controlCount));
    w.Word(0);  // x, y: centred
    w.Word(0);
    w.Word(static_cast<uint16_t>(d.cx));
    w.Word(static_cast<uint16_t>(d.cy));
    w.Word(0);  // no menu
    w.Word(0);  // the standard dialog class
    w.Text(AnsiToWide(d.caption));
    w.Word(DIALOG_FONT_POINTS);
    w.Word(FW_NORMAL);
    w.Word(DEFAULT_CHARSET << 8);  // italic 0, then the character set
    w.Text(DIALOG_FONT);

    for (size_t i = 0; i < d.controlCount; ++i) {
        const ControlTemplate& c = d.controls[i];
        const Win32ControlStyle s = ControlStyleOf(c);
        // Items must start on a dword boundary. An item is 12 fixed words, 2 for the class, the
        // text with its NUL and 1 for the creation data: "OK" makes 18 and needs no padding, a
        // three-letter text makes 19 and gets one zero word.
        w.AlignDword();
        // DLGITEMTEMPLATEEX
        w.Dword(0);  // helpID
        w.Dword(s.exStyle);
        w.Dword(s.style);
        w.Word(static_cast<uint16_t>(c.x));
        w.Word(static_cast<uint16_t>(c.y));
        w.Word(static_cast<uint16_t>(c.cx));
        w.Word(static_cast<uint16_t>(c.cy));
        w.Dword(static_cast<uint32_t>(c.id));
        // 0xFFFF says that a predefined class atom follows instead of a class name; the icon's
        // title below uses the same mark for a resource ordinal.
        w.Word(0xFFFF);
        w.Word(s.classAtom);
        if (c.kind == ControlKind::Icon) {
            w.Word(0xFFFF);
            w.Word(static_cast<uint16_t>(iconId));
        } else {
            w.Text(AnsiToWide(c.text));
        }
        w.Word(0);  // no creation data
    }
    return w.Take();
}

}  // namespace win32
