#include "platform/qt/Controls.h"

#include <QApplication>
#include <QKeyEvent>

void DigitsEdit::keyPressEvent(QKeyEvent* event)
{
    // Shortcuts (Ctrl+V and the like) pass; only typed printable characters are filtered.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        for (QChar c : event->text()) {
            if (c.isPrint() && (c < u'0' || c > u'9')) {
                QApplication::beep();
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}
