// The web buttons and the logo: each opens one address in the desktop's browser.
#pragma once
#include <functional>
#include <string>
class ControlOps;
class QWidget;

// Launches the address of the button (IDC_ONLINE_HELP, IDC_CHECK_UPDATE, IDC_GO,
// IDC_LOGO or IDC_QUICK_LAUNCH); Quick Launch reads IDC_FAST_IP through `dialog`.
void LaunchWebButton(int controlId, ControlOps& dialog);

// The logo frame: paints the logo scaled to its whole client area and calls onClicked
// when it is clicked.
QWidget* CreateLogoFrame(QWidget* parent, std::function<void()> onClicked);

// Takes one address and opens it; the default hands it to the desktop's URL opener.
using UrlOpener = std::function<void(const std::string& address)>;

// The address that a button opens, or an empty string for a control that opens nothing.
std::string WebButtonAddress(int controlId, ControlOps& dialog);
void LaunchWebButton(int controlId, ControlOps& dialog, const UrlOpener& open);
// Starts xdg-open with the address as its only argument and does not wait for it.
void OpenInBrowser(const std::string& address);
