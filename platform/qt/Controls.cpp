#include "platform/qt/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>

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

OutputEdit::OutputEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);  // an undo record per append would grow with the log
}

QString OutputEdit::DisplayForm(const QString& text)
{
    // A CR that does not start a CR LF pair is not shown; the LF ends the line. Removing
    // every CR gives exactly that, also when a pair is split across two appends.
    QString shown = text;
    shown.remove(u'\r');
    return shown;
}

void OutputEdit::SetExactText(const QString& text)
{
    exactText = text;
    setPlainText(DisplayForm(text));
}

void OutputEdit::AppendExactText(const QString& text)
{
    exactText += text;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(DisplayForm(text));
}

void OutputEdit::ScrollToEnd()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}
