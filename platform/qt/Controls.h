// The two edit boxes whose behaviour Qt's widgets do not have as they come.
#pragma once
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <string>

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

// The multi-line report box. It keeps the exact text (CR LF and lone LF included) for
// reading back, and shows it as lines. Appending costs time in proportion to the added
// text: the display gets the new text inserted at its end, never a whole new text.
class OutputEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OutputEdit(QWidget* parent);

    const QString& ExactText() const { return exactText; }
    void SetExactText(const QString& text);
    void AppendExactText(const QString& text);
    void ScrollToEnd();

    // What the display shows for a text: every CR LF and every lone LF ends a line.
    static QString DisplayForm(const QString& text);

private:
    QString exactText;
};
