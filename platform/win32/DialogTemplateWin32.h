// Turns a dialog described as data (the same control table the Qt window uses) into an
// in-memory DLGTEMPLATEEX for DialogBoxIndirectParamW / CreateDialogIndirectParamW.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/DialogTemplate.h"

namespace win32 {

// The dialog font of Windows dialogs: "MS Shell Dlg" maps to the system's UI font.
constexpr const wchar_t* DIALOG_FONT = L"MS Shell Dlg";
constexpr int DIALOG_FONT_POINTS = 8;

// Window class, style and extended style of one control of the table.
struct Win32ControlStyle {
    uint16_t classAtom;  // 0x0080 button, 0x0081 edit, 0x0082 static
    uint32_t style;
    uint32_t exStyle;
};
Win32ControlStyle ControlStyleOf(const ControlTemplate& control);
uint32_t DialogStyleOf(const DialogTemplate& dialog);
uint32_t DialogExStyleOf(const DialogTemplate& dialog);

// DWORD-aligned words of the template. Texts are UTF-8 in the table, UTF-16 here; an Icon
// control names the icon resource iconId by ordinal.
std::vector<uint32_t> BuildDialogTemplate(const DialogTemplate& dialog, int iconId);

}  // namespace win32
