// The web buttons and the logo: each opens one address in the desktop's browser.
#pragma once
#include <string>
class ControlOps;
class UrlOpener;

// The address that a button (IDC_ONLINE_HELP, IDC_CHECK_UPDATE, IDC_GO, IDC_LOGO or
// IDC_QUICK_LAUNCH) opens, or an empty string for a control that opens nothing. Quick
// Launch reads IDC_FAST_IP through `dialog`.
std::string WebButtonAddress(int controlId, ControlOps& dialog);
void LaunchWebButton(int controlId, ControlOps& dialog, UrlOpener& urls);
