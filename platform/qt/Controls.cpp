#include "platform/qt/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include "platform/ControlLabels.h"

namespace {

// Cuts an inserted text at its first line break. The box never holds a break, so a break
// in the new text came with the insertion that ends at the caret: what lies between the
// break and the caret goes, the text after the caret stays.
class FirstLineValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        qsizetype cut = -1;
        for (qsizetype i = 0; i < input.size(); ++i) {
            if (input[i] == u'\r' || input[i] == u'\n') {
                cut = i;
                break;
            }
        }
        if (cut >= 0) {
            const qsizetype end = pos > cut ? pos : input.size();
            input.remove(cut, end - cut);
            pos = int(cut);
            // A second break can only have come from the same insertion, after the caret.
            qsizetype more = input.indexOf(QLatin1Char('\n'), cut);
            const qsizetype cr = input.indexOf(QLatin1Char('\r'), cut);
            if (cr >= 0 && (more < 0 || cr < more))
                more = cr;
            if (more >= 0)
                input.truncate(more);
        }
        return Acceptable;
    }
};

// The smallest font a read-only box shrinks to.
constexpr qreal MIN_FIT_POINT_SIZE = 5.0;

}  // namespace

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new FirstLineValidator(this));
    connect(this, &QLineEdit::textChanged, this, [this] { FitText(); });
}

void LineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    FitText();
}

void LineEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::ReadOnlyChange || event->type() == QEvent::ParentChange)
        FitText();
}

void LineEdit::FitText()
{
    if (fitting)
        return;
    fitting = true;
    // Starts from the font the box inherits, so a shorter text gets its size back.
    setFont(QFont());
    if (isReadOnly() && !text().isEmpty()) {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        const QMargins margins = textMargins();
        // QLineEdit keeps 2 pixels clear on each side of the text.
        const int room = contents.width() - margins.left() - margins.right() - 4;
        QFont fitted = font();
        while (QFontMetrics(fitted).horizontalAdvance(text()) > room &&
               fitted.pointSizeF() - 0.25 >= MIN_FIT_POINT_SIZE)
            fitted.setPointSizeF(fitted.pointSizeF() - 0.25);
        if (fitted != font())
            setFont(fitted);
    }
    fitting = false;
}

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

void NameBoxesByTheirLabels(const DialogTemplate& dialog, const std::vector<QWidget*>& widgets)
{
    const std::vector<int> labels = LabelOfEachBox(dialog);
    for (size_t box = 0; box < labels.size() && box < widgets.size(); ++box) {
        if (labels[box] < 0 || size_t(labels[box]) >= widgets.size() || !widgets[box])
            continue;
        const ControlTemplate& label = dialog.controls[labels[box]];
        widgets[box]->setAccessibleName(QString::fromStdString(LabelName(label)));
        // A buddy reads '&' as a mnemonic, which a no-prefix label must not do.
        if (auto* shown = qobject_cast<QLabel*>(widgets[size_t(labels[box])]);
            shown && !(label.styles & STYLE_NOPREFIX))
            shown->setBuddy(widgets[box]);
    }
}
