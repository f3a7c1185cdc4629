// Builds a dialog's controls from its template: dialog units to pixels, and one Qt widget
// per ControlTemplate with its styles and its notifications.
#pragma once
#include <QIcon>
#include <QRect>
#include <QSize>
#include <functional>

#include "platform/DialogTemplate.h"

class QFont;
class QWidget;

// A quarter of the font's average character width across, an eighth of its height down.
QSize DialogBaseUnits(const QFont& font);
QRect DialogUnitsToPixels(QSize baseUnits, int x, int y, int cx, int cy);

struct ControlEvents {
    std::function<void(int id, int notification)> command;  // BN_CLICKED, EN_CHANGE
    std::function<QWidget*(const ControlTemplate&)> frame;  // makes a frame control
    QIcon icon;                                             // what an icon control shows
};

// The widget for `control`, placed and identified (property "controlId").
QWidget* BuildControl(QWidget* parent, QSize baseUnits, const ControlTemplate& control, const ControlEvents& events);
