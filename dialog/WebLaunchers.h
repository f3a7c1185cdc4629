// The web buttons and the logo: each opens one address in the desktop's browser.
#pragma once
#include <functional>
class ControlOps;
class QWidget;

// Launches the address of the button (IDC_ONLINE_HELP, IDC_CHECK_UPDATE, IDC_GO,
// IDC_LOGO or IDC_QUICK_LAUNCH); Quick Launch reads IDC_FAST_IP through `dialog`.
void LaunchWebButton(int controlId, ControlOps& dialog);

// The logo frame: paints the logo scaled to its whole client area and calls onClicked
// when it is clicked.
QWidget* CreateLogoFrame(QWidget* parent, std::function<void()> onClicked);
