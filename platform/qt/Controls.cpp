#include "platform/qt/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>
#include <algorithm>
#include <cmath>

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

// The smallest font a read-only box shrinks to, and the steps it shrinks by.
constexpr qreal MIN_FIT_POINT_SIZE = 5.0;
constexpr qreal FIT_STEP = 0.25;

// The largest of the sizes `base`, `base` - FIT_STEP, ... (none below MIN_FIT_POINT_SIZE) at
// which `text` is at most `room` pixels wide, or the smallest of them when none is. A text
// grows with its font, so the search starts where the width at full size scales to and
// checks the sizes next to it: each size tried loads a font, and stepping down from the
// full size loaded one for every step (most of the dialog's start-up beyond its widgets).
QFont FittedFont(const QFont& base, const QString& text, int room)
{
    const qreal full = base.pointSizeF();
    const int fullWidth = QFontMetrics(base).horizontalAdvance(text);
    const int steps = int(std::floor((full - MIN_FIT_POINT_SIZE) / FIT_STEP));
    if (fullWidth <= room || steps < 1)
        return base;
    QFont sized = base;
    auto fontAt = [&](int step) {
        sized.setPointSizeF(full - FIT_STEP * step);
        return sized;
    };
    auto fits = [&](int step) { return QFontMetrics(fontAt(step)).horizontalAdvance(text) <= room; };
    const qreal scaled = full * qreal(std::max(room, 0)) / qreal(fullWidth);
    int step = std::clamp(int(std::ceil((full - scaled) / FIT_STEP)), 1, steps);
    if (fits(step)) {
        while (step > 1 && fits(step - 1))
            --step;
    } else {
        while (step < steps) {
            ++step;
            if (fits(step))
                break;
        }
    }
    return fontAt(step);
}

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
    // Starts from the font the box inherits, so a shorter text gets its size back. A box
    // that has no font of its own has it already (and asking costs every text set).
    if (testAttribute(Qt::WA_SetFont))
        setFont(QFont());
    if (isReadOnly() && !text().isEmpty()) {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
        const QMargins margins = textMargins();
        // QLineEdit keeps 2 pixels clear on each side of the text.
        const int room = contents.width() - margins.left() - margins.right() - 4;
        const QFont fitted = FittedFont(font(), text(), room);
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
