#pragma once

#include <cstdint>
#include <optional>

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QRadioButton;

namespace korvelin {

class LineField;

// The places Go to may show: the words of the range that lie in the data.
struct GotoBounds {
    std::int64_t start_pc = 0;  // the RAM address of file position 0
    std::int64_t data_size = 0;
    std::int64_t range_start = 0;
    std::int64_t range_end = 0;
};

// Asks for a place to show: a RAM address or a file position, as number text. Text that is not
// number text, or a place with no word of the range to show, turns red and cannot be accepted;
// a line under the field says why the place has none.
class GotoDialog : public QDialog {
    Q_OBJECT

  public:
    GotoDialog(QWidget* owner, GotoBounds bounds);

    // The file position asked for; nullopt while the text is not number text or the place is
    // refused.
    std::optional<std::int64_t> position() const;

  private:
    std::optional<std::int64_t> asked() const;
    QString refusal(std::int64_t pos) const;
    QString place_text(std::int64_t pos) const;
    void on_text_written();

    GotoBounds bounds_;
    QLabel* why_ = nullptr;

    LineField* entry_ = nullptr;
    QRadioButton* ram_ = nullptr;
    QRadioButton* file_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace korvelin
