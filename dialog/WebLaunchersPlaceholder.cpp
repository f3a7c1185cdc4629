// Placeholder until the web launchers land; replaced by dialog/WebLaunchers.cpp.
#include "dialog/WebLaunchers.h"
#include <QWidget>
void LaunchWebButton(int, ControlOps&) {}
QWidget* CreateLogoFrame(QWidget* parent, std::function<void()>) { return new QWidget(parent); }
