#pragma once

#include <QColor>
#include <QLineEdit>
#include <QString>

namespace korvelin {

// A single-line field that reports every write of its text, also one that leaves the text as it
// was. QLineEdit stays silent on such writes, and loading and the range fields depend on them.
// User edits arrive through textEdited (once per edit); program writes go through set_text.
class LineField : public QLineEdit {
    Q_OBJECT

  public:
    explicit LineField(QWidget* parent = nullptr);

    // Replaces the text and always emits text_written.
    void set_text(const QString& text);

    // Fixes the width so that n characters of the field's font fit, frame and margins included.
    void set_width_in_chars(int n);

    // Red text for text that is not accepted, the normal look otherwise.
    void set_error_look(bool error);

  signals:
    void text_written(const QString& text);

  private:
    QColor normal_text_;
};

}  // namespace korvelin
