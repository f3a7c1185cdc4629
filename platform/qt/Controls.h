// The two edit boxes whose behaviour Qt's widgets do not have as they come.
#pragma once
#include <QLineEdit>
#include <QString>
#include <string>
#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/qt/OutputView.h"

inline QString ToQString(const std::u16string& text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), qsizetype(text.size()));
}

inline std::u16string ToU16String(const QString& text)
{
    return text.toStdU16String();
}

// A one-line box, as a dialog's single-line edit box behaves: of a pasted or dropped text
// only the first line is kept (a CR or LF ends it), so no line break can enter the box.
// A read-only box whose text is wider than it takes a smaller font until the text fits,
// so that product texts set at run time show whole.
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FitText();
    bool fitting = false;
};

// A one-line box that refuses typed characters other than 0-9. Pasted text is not filtered.
class DigitsEdit : public LineEdit {
    Q_OBJECT
public:
    using LineEdit::LineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Gives each box of a dialog the text of its label as its accessible name, and makes the
// label its buddy (a mnemonic in the label then focuses the box). `widgets` holds the
// widget of each control of `dialog`, in template order.
void NameBoxesByTheirLabels(const DialogTemplate& dialog, const std::vector<QWidget*>& widgets);
