/*
 * Turns the control records of a dialog template into Qt widgets. The font gives the base units,
 * the base units turn dialog units into a pixel rectangle, and BuildControl makes one widget,
 * places it in that rectangle and sends its notifications to the command callback with the
 * control's identifier. Nothing is kept between calls.
 */
#include "platform/qt/QtTemplateBuilder.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "platform/qt/Controls.h"

namespace {

// a * b / c rounded half away from zero, as dialog-unit conversion rounds.
int MulDiv(int a, int b, int c)
{
    // The product is widened so that it cannot overflow an int. Division truncates, so half of c
    // is first added away from zero: -6 * 1 / 4 gives (-6 - 2) / 4 = -2, where plain division
    // gives -1. c must be positive.
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product >= 0 ? product + c / 2 : product - c / 2) / c);
}

}  // namespace

QSize DialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the 52 letters by 26 leaves twice the average width, which (n + 1) / 2 then rounds:
    // 390 pixels give 15, then 8; 364 give 14, then 7.
    return QSize((letters / 26 + 1) / 2, metrics.height());
}

QRect DialogUnitsToPixels(QSize baseUnits, int x, int y, int cx, int cy)
{
    const int left = MulDiv(x, baseUnits.width(), 4);
    const int top = MulDiv(y, baseUnits.height(), 8);
    // The far edges are converted, not the sizes, so controls that touch in dialog units also
    // touch in pixels. With a base width of 7, x = 2 and cx = 1 give edges 4 and 5, a width of 1,
    // where cx alone would round to 2.
    const int right = MulDiv(x + cx, baseUnits.width(), 4);
    const int bottom = MulDiv(y + cy, baseUnits.height(), 8);
    return QRect(left, top, right - left, bottom - top);
}

QWidget* BuildControl(QWidget* parent, QSize baseUnits, const ControlTemplate& control, const ControlEvents& events)
{
    const QString text = QString::fromUtf8(control.text ? control.text : "");
    const uint32_t styles = control.styles;
    const int id = control.id;
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::GroupBox:
        widget = new QGroupBox(text, parent);
        break;
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        // Our font is a little wider than the one the layout was drawn for: a label keeps its
        // place but grows to the right, into the gap before its box, until its text shows whole.
        const QRect place = DialogUnitsToPixels(baseUnits, control.x, control.y, control.cx, control.cy);
        const int needed = label->fontMetrics().tightBoundingRect(text).right() + 2;
        label->setGeometry(place.x(), place.y(), std::max(place.width(), needed), place.height());
        label->setProperty("controlId", id);
        // Returns here because the code after the switch would set the template's geometry again
        // and undo the widening.
        return label;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        label->setPixmap(events.icon.pixmap(32, 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Edit:
        if (styles & STYLE_MULTILINE) {
            widget = new OutputView(parent);
        } else {
            auto* edit = (styles & STYLE_DIGITS) ? new DigitsEdit(parent) : new LineEdit(parent);
            edit->setReadOnly(styles & STYLE_READONLY);
            edit->setFrame(styles & STYLE_BORDER);
            // Set before the connection below, so the initial text sends no EN_CHANGE.
            edit->setText(text);
            QObject::connect(edit, &QLineEdit::textChanged, parent,
                             [command = events.command, id] { command(id, EN_CHANGE); });
            widget = edit;
        }
        break;
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(true);
        button->setDefault(styles & STYLE_DEFAULT);
        QObject::connect(button, &QPushButton::clicked, parent,
                         [command = events.command, id] { command(id, BN_CLICKED); });
        widget = button;
        break;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, parent);
        // The gap between box and text that small dialog check boxes are laid out for.
        box->setStyleSheet(QStringLiteral("QCheckBox { spacing: 3px; }"));
        QObject::connect(box, &QCheckBox::clicked, parent, [command = events.command, id] { command(id, BN_CLICKED); });
        widget = box;
        break;
    }
    case ControlKind::Frame:
        widget = events.frame(control);
        break;
    }
    // Without the tab stop a control leaves the Tab order but still takes focus by mouse; one that
    // takes no focus at all stays that way.
    if (!(styles & STYLE_TABSTOP))
        widget->setFocusPolicy(widget->focusPolicy() == Qt::NoFocus ? Qt::NoFocus : Qt::ClickFocus);
    widget->setGeometry(DialogUnitsToPixels(baseUnits, control.x, control.y, control.cx, control.cy));
    widget->setProperty("controlId", id);
    return widget;
}
