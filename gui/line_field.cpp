/*
 * Passes user edits and program writes on through one signal, text_written, and sets the field's
 * width and text colour from its font, style and palette.
 */
#include "line_field.hpp"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace korvelin {

// The text colour is read before any error look is set, so set_error_look can restore it.
LineField::LineField(QWidget* parent)
    : QLineEdit(parent), normal_text_(palette().color(QPalette::Text)) {
    connect(this, &QLineEdit::textEdited, this, &LineField::text_written);
}

void LineField::set_text(const QString& text) {
    setText(text);
    // setText does not emit textEdited, so the signal is sent here, with the text as the field now
    // holds it.
    emit text_written(this->text());
}

void LineField::set_width_in_chars(int n) {
    // The same sum QLineEdit::sizeHint makes, with n digits instead of its 17 x's.
    constexpr int INNER_MARGIN = 2;  // QLineEdit's fixed horizontal text margin, each side
    const QFontMetrics fm(font());
    const QMargins tm = textMargins();
    const QMargins cm = contentsMargins();
    // With n = 24, digits 8 pixels wide and no other margins, w is 24 * 8 + 4 = 196, before the
    // style adds its frame.
    const int w = fm.horizontalAdvance(QLatin1Char('0')) * n + 2 * INNER_MARGIN + tm.left() +
                  tm.right() + cm.left() + cm.right();
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    setFixedWidth(
        style()->sizeFromContents(QStyle::CT_LineEdit, &opt, QSize(w, height()), this).width());
}

void LineField::set_error_look(bool error) {
    QPalette look = palette();
    look.setColor(QPalette::Text, error ? QColor(Qt::red) : normal_text_);
    setPalette(look);
}

}  // namespace korvelin
