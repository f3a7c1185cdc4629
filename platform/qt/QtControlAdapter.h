// The control operations on one widget, whatever its kind: the text of a box, a button,
// a label or a group box, appending to the report box, a check box's state. Interface
// thread only.
#pragma once
#include <cstdint>
#include <string>

class QWidget;

std::u16string WidgetText(QWidget* widget);
// A replaced line-box text shows from its start, as a typed one is shown around the caret.
void SetWidgetText(QWidget* widget, const std::u16string& text);
void AppendWidgetText(QWidget* widget, const std::u16string& text);
// BST_CHECKED or BST_UNCHECKED.
int32_t WidgetCheckState(QWidget* widget);
