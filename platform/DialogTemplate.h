// A dialog described as data: one table of controls with their kind, identifier, text,
// position and size in dialog units and styles. The table order is the tab order.
#pragma once
#include <cstddef>
#include <cstdint>

enum class ControlKind { GroupBox, Label, Edit, PushButton, CheckBox, Frame, Icon };

// Styles that change how a control behaves.
enum ControlStyle : uint32_t {
    STYLE_TABSTOP = 1u << 0,
    STYLE_DEFAULT = 1u << 1,      // the default push button, pressed by Enter
    STYLE_READONLY = 1u << 2,     // text can be selected and copied, not typed
    STYLE_DIGITS = 1u << 3,       // typed characters other than digits are refused
    STYLE_MULTILINE = 1u << 4,    // several lines, not wrapped
    STYLE_VSCROLL = 1u << 5,      // vertical scroll bar
    STYLE_AUTOHSCROLL = 1u << 6,  // text scrolls sideways instead of wrapping
    STYLE_BORDER = 1u << 7,
    STYLE_FLAT = 1u << 8,
    STYLE_NOTIFY = 1u << 9,     // a frame that reports clicks
    STYLE_NOPREFIX = 1u << 10,  // ampersands shown as they are
};

enum DialogStyle : uint32_t {
    DIALOG_MINIMIZE_BOX = 1u << 0,
    DIALOG_APP_WINDOW = 1u << 1,  // its own taskbar entry
};

struct ControlTemplate {
    ControlKind kind;
    int id;
    const char* text;  // UTF-8
    int x, y, cx, cy;  // dialog units
    uint32_t styles;
};

struct DialogTemplate {
    const char* caption;
    int cx, cy;  // dialog units
    const char* fontFamily;
    int pointSize;
    uint32_t styles;
    const ControlTemplate* controls;
    size_t controlCount;
};

// Notification codes carried with a command.
constexpr int BN_CLICKED = 0;
constexpr int STN_CLICKED = 0;
constexpr int EN_CHANGE = 0x0300;

// Window-menu commands of the standard entries.
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_CLOSE = 0xF060;
