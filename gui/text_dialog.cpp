/*
 * Builds a window around one read-only text view in the system's fixed-width font, filled once in
 * the constructor.
 */
#include "text_dialog.hpp"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvelin {
namespace {

// A plain-text view whose first size is COLUMNS by ROWS characters.
class DialogView : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;

    // Uses the view's own font, so the setFont call in the constructor decides the size. With a
    // '0' 8 pixels wide, the width is 8 * 80 = 640 plus the padding and the vertical scrollbar,
    // whose room is kept even while it is hidden.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int pad = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
        return {fm.horizontalAdvance(QLatin1Char('0')) * TextDialog::COLUMNS + pad +
                    verticalScrollBar()->sizeHint().width(),
                fm.lineSpacing() * TextDialog::ROWS + pad};
    }
};

}  // namespace

TextDialog::TextDialog(QWidget* owner, const QString& title, const QString& text, TextWrap wrap)
    : QDialog(owner), view(new DialogView) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setModal(false);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setReadOnly(true);
    view->setLineWrapMode(wrap == TextWrap::words ? QPlainTextEdit::WidgetWidth
                                                  : QPlainTextEdit::NoWrap);
    view->viewport()->setCursor(Qt::ArrowCursor);
    view->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    // The view was made without a parent; the layout gives it to the dialog, which deletes it.
    layout->addWidget(view);
}

QString TextDialog::text() const {
    return view->toPlainText();
}

}  // namespace korvelin
