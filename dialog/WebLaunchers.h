// The web buttons and the logo: each opens one address in the desktop's browser.
#pragma once
#include <string>
class ControlOps;
class UrlOpener;

// The address that a button (IDC_ONLINE_HELP, IDC_CHECK_UPDATE, IDC_GO, IDC_LOGO or
// IDC_QUICK_LAUNCH) opens, or an empty string for a control that opens nothing and for
// Quick Launch with nothing to open. Quick Launch reads IDC_FAST_IP through `dialog`.
std::string WebButtonAddress(int controlId, ControlOps& dialog);
// Opens the button's address. When there is nothing to open or the opener fails, the
// dialog's message box says so: a click is never lost without a word.
void LaunchWebButton(int controlId, ControlOps& dialog, UrlOpener& urls);

// The message box texts; the second is followed by the address.
extern const char16_t* const NOTHING_TO_OPEN_TEXT;
extern const char16_t* const NOT_OPENED_TEXT;
// The text when the desktop has no opener at all: what to install, and the address.
std::u16string NoOpenerText(const std::string& missing, const std::string& address);
