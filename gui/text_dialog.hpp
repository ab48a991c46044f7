#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace korvelin {

// Lines kept whole (boxes, help text: a horizontal scrollbar shows the rest) or wrapped at the
// window's width between words (messages).
enum class TextWrap { none, words };

// A separate, non-modal window that shows a text read-only. Escape closes it; it deletes itself
// when closed, so several may be open at once.
class TextDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int COLUMNS = 80;
    static constexpr int ROWS = 24;
    static constexpr int MARGIN = 8;

    TextDialog(QWidget* owner, const QString& title, const QString& text,
               TextWrap wrap = TextWrap::none);

    QString text() const;

  private:
    QPlainTextEdit* view;
};

}  // namespace korvelin
