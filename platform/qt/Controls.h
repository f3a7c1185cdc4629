// The two edit boxes whose behaviour Qt's widgets do not have as they come.
#pragma once
#include <QLineEdit>
#include <QString>
#include <string>

#include "platform/qt/OutputView.h"

inline QString ToQString(const std::u16string& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

inline std::u16string ToU16String(const QString& text)
{
    return text.toStdU16String();
}

// A one-line box that refuses typed characters other than 0-9. Pasted text is not filtered.
class DigitsEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The multi-line report box: the light view, which keeps the exact text (CR LF and lone
// LF included) for reading back and shows it as lines. Appending costs time in proportion
// to the added text.
class OutputEdit : public OutputView {
    Q_OBJECT
public:
    using OutputView::OutputView;
};
