#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>

class QDialogButtonBox;
class QRadioButton;

namespace korvelin {

class LineField;

// Asks for a place to show: a RAM address or a file position, as number text. Text that is not
// number text turns red and cannot be accepted.
class GotoDialog : public QDialog {
    Q_OBJECT

  public:
    explicit GotoDialog(QWidget* owner);

    // The file position asked for, with start_pc the RAM address of file position 0; nullopt
    // while the text is not number text.
    std::optional<std::int64_t> position(std::int64_t start_pc) const;

  private:
    void on_text_written();

    LineField* entry_ = nullptr;
    QRadioButton* ram_ = nullptr;
    QRadioButton* file_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace korvelin
