/*
 * Lays out the main dialog as constant data. A table gives each control one row with its kind,
 * identifier, text, place, size and style bits; the exported template adds the title, dimensions
 * and font and points to that table. The table is local to this source, so other code reaches the
 * rows through the template.
 */
#include "dialog/MainDialogTemplate.h"

#include <iterator>

#include "res/Resource.h"

namespace {

using K = ControlKind;
constexpr uint32_t EDIT = STYLE_AUTOHSCROLL | STYLE_BORDER | STYLE_TABSTOP;
// The tab stop is kept, so the output box and the three product boxes still take the keyboard
// focus.
constexpr uint32_t READONLY_EDIT = EDIT | STYLE_READONLY;
// TTL, Bytes and Count use this; Timeout and Interval use plain EDIT, without the digits style.
constexpr uint32_t DIGITS_EDIT = EDIT | STYLE_DIGITS;
constexpr uint32_t BUTTON = STYLE_TABSTOP;

// Template order is the tab order.
constexpr ControlTemplate MAIN_DIALOG_CONTROLS[] = {
    {K::GroupBox, IDC_STATIC, "", 7, 7, 306, 45, 0},
    {K::Edit, IDC_HOST, "", 75, 15, 177, 12, EDIT},
    {K::Label, IDC_STATIC, "Host (IP or FQDN)", 14, 18, 59, 8, 0},
    {K::PushButton, IDC_PING, "Ping", 257, 14, 50, 14, BUTTON | STYLE_DEFAULT | STYLE_FLAT},
    {K::CheckBox, IDC_DF, "DF", 14, 36, 20, 10, STYLE_TABSTOP},
    {K::Edit, IDC_OUTPUT, "", 7, 58, 306, 163, READONLY_EDIT | STYLE_MULTILINE | STYLE_VSCROLL},
    {K::Label, IDC_STATIC, "Bytes", 80, 37, 17, 8, 0},
    {K::Label, IDC_STATIC, "TTL", 39, 37, 11, 8, 0},
    {K::Edit, IDC_TTL, "", 52, 35, 19, 12, DIGITS_EDIT},
    {K::Edit, IDC_BYTES, "", 99, 35, 26, 12, DIGITS_EDIT},
    {K::Edit, IDC_COUNT, "", 281, 35, 26, 12, DIGITS_EDIT},
    {K::Label, IDC_STATIC, "Count", 260, 37, 20, 8, 0},
    {K::Edit, IDC_TIMEOUT, "", 162, 35, 26, 12, EDIT},
    {K::Label, IDC_TIMEOUT_LABEL, "Timeout", 134, 37, 26, 8, 0},
    {K::PushButton, IDC_COPY, "Copy", 199, 224, 50, 14, BUTTON},
    {K::PushButton, IDC_SAVE, "Save", 257, 224, 50, 14, BUTTON},
    {K::PushButton, IDC_CLEAR, "Clear", 141, 224, 50, 14, BUTTON},
    {K::GroupBox, IDC_STATIC, "Product Info", 7, 263, 306, 44, 0},
    {K::Label, IDC_STATIC, "Version", 14, 274, 24, 8, 0},
    {K::Label, IDC_STATIC, "PowerBy", 103, 274, 29, 8, 0},
    {K::Edit, IDC_VERSION, "", 40, 272, 40, 12, READONLY_EDIT},
    {K::Edit, IDC_POWERBY, "", 135, 272, 40, 12, READONLY_EDIT},
    {K::Frame, IDC_LOGO, "", 187, 272, 64, 28, STYLE_NOTIFY},
    {K::PushButton, IDC_CHECK_UPDATE, "Check Update", 257, 288, 50, 14, BUTTON},
    {K::PushButton, IDC_ONLINE_HELP, "Online Help", 257, 272, 50, 14, BUTTON},
    {K::Label, IDC_STATIC, "Partner", 14, 289, 24, 8, 0},
    {K::Edit, IDC_PARTNER, "", 40, 288, 96, 12, READONLY_EDIT},
    {K::PushButton, IDC_GO, "Go", 139, 287, 36, 14, BUTTON},
    {K::Label, IDC_STATIC, "Fast IP of HOST", 14, 244, 59, 8, 0},
    {K::Edit, IDC_FAST_IP, "", 75, 242, 114, 12, EDIT},
    {K::PushButton, IDC_QUICK_LAUNCH, "Quick Launch", 257, 241, 50, 14, BUTTON},
    {K::Edit, IDC_INTERVAL, "", 224, 35, 26, 12, EDIT},
    {K::Label, IDC_STATIC, "Interval", 197, 37, 26, 8, 0},
    {K::PushButton, IDC_COPY_IP, "Copy IP", 199, 241, 50, 14, BUTTON},
};

}  // namespace

// The size leaves a margin of 7 around the group boxes: 7 + 306 + 7 = 320 across, and the lowest
// box ends at 263 + 44 = 307, 7 short of 314. Moving or enlarging an outer box means adjusting
// these numbers too, while std::size follows the table by itself.
const DialogTemplate MAIN_DIALOG_TEMPLATE = {
    "Nelvar (The Easiest GUI ping tool)",
    320,
    314,
    "DejaVu Sans",
    8,
    DIALOG_MINIMIZE_BOX | DIALOG_APP_WINDOW,
    MAIN_DIALOG_CONTROLS,
    std::size(MAIN_DIALOG_CONTROLS),
};
