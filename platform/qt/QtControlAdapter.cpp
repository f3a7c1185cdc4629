/*
 * Probes a widget with qobject_cast for its kind, then reads or changes it through that kind's own
 * calls. QtDialogHost passes null for an unknown control id; each cast then gives null, so reads
 * return empty text or BST_UNCHECKED and writes do nothing.
 */
#include "platform/qt/QtControlAdapter.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "platform/qt/Controls.h"
#include "res/Resource.h"

std::u16string WidgetText(QWidget* widget)
{
    // Taken straight from the line table, without a detour through QString.
    if (auto* output = qobject_cast<OutputView*>(widget))
        return std::u16string(output->ExactU16Text());
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return ToU16String(edit->text());
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return ToU16String(button->text());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return ToU16String(label->text());
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return ToU16String(group->title());
    return {};
}

void SetWidgetText(QWidget* widget, const std::u16string& text)
{
    const QString value = ToQString(text);
    if (auto* output = qobject_cast<OutputView*>(widget)) {
        output->SetExactText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
        // setText leaves the cursor at the end, which would scroll a long text to its tail.
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    }
}

void AppendWidgetText(QWidget* widget, const std::u16string& text)
{
    // Buttons, labels and group boxes ignore an append; a line box has its whole text set anew.
    if (auto* output = qobject_cast<OutputView*>(widget))
        output->AppendExactText(ToQString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(edit->text() + ToQString(text));
}

int32_t WidgetCheckState(QWidget* widget)
{
    auto* box = qobject_cast<QAbstractButton*>(widget);
    // A button that is not checkable counts as unchecked too.
    return box && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}
