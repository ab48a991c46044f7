#include "goto_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "line_field.hpp"
#include "number_text.hpp"
#include "range_fields.hpp"

namespace korvelin {
namespace {

constexpr int ENTRY_CHARS = 24;

// A whole word at pos lies in [lo, hi); in unsigned arithmetic, as the user may type any value.
bool word_inside(std::int64_t pos, std::int64_t lo, std::int64_t hi) {
    return pos >= lo && pos < hi &&
           static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(pos) >= 4;
}

}  // namespace

GotoDialog::GotoDialog(QWidget* owner, GotoBounds bounds) : QDialog(owner), bounds_(bounds) {
    setWindowTitle(tr("Go to"));
    entry_ = new LineField;
    entry_->setObjectName(QStringLiteral("goto_entry"));
    entry_->set_width_in_chars(ENTRY_CHARS);
    ram_ = new QRadioButton(tr("&RAM address"));
    ram_->setObjectName(QStringLiteral("goto_ram"));
    ram_->setChecked(true);
    file_ = new QRadioButton(tr("&File position"));
    file_->setObjectName(QStringLiteral("goto_file"));
    why_ = new QLabel;
    why_->setObjectName(QStringLiteral("goto_why"));
    QPalette red = why_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    why_->setPalette(red);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(tr("&Go to:"));
    caption->setBuddy(entry_);
    layout->addWidget(caption);
    layout->addWidget(entry_);
    layout->addWidget(why_);
    layout->addWidget(ram_);
    layout->addWidget(file_);
    layout->addWidget(buttons_);
    connect(entry_, &LineField::text_written, this, &GotoDialog::on_text_written);
    connect(ram_, &QRadioButton::toggled, this, &GotoDialog::on_text_written);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    on_text_written();
}

std::optional<std::int64_t> GotoDialog::position() const {
    const std::optional<std::int64_t> pos = asked();
    if (!pos || !refusal(*pos).isEmpty()) return std::nullopt;
    return pos;
}

// The file position the text names, whatever it holds.
std::optional<std::int64_t> GotoDialog::asked() const {
    const std::optional<std::int64_t> value = parse_number_text(entry_->text().toStdString()).value;
    if (!value || !ram_->isChecked()) return value;
    // RAM addresses wrap as the range fields' do.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) -
                                     static_cast<std::uint64_t>(bounds_.start_pc));
}

// Why the pane would have no word of the range to show from pos (a whole word must fit), or
// nothing. From such a place the pane would be blank, or its next step would jump to the
// range's words.
QString GotoDialog::refusal(std::int64_t pos) const {
    const GotoBounds& b = bounds_;
    if (!word_inside(pos, 0, b.data_size)) {
        return tr("Outside the data:\n%1 to %2").arg(place_text(0), place_text(b.data_size));
    }
    if (!word_inside(pos, b.range_start, b.range_end)) {
        return tr("Outside the range:\n%1 to %2")
            .arg(place_text(b.range_start), place_text(b.range_end));
    }
    return {};
}

// A file position as the chosen kind of place shows it, in the range fields' hexadecimal.
QString GotoDialog::place_text(std::int64_t pos) const {
    const std::int64_t value =
        ram_->isChecked() ? static_cast<std::int64_t>(static_cast<std::uint64_t>(pos) +
                                                      static_cast<std::uint64_t>(bounds_.start_pc))
                          : pos;
    return QString::fromStdString(in_own_base(value, "0x"));
}

void GotoDialog::on_text_written() {
    const std::optional<std::int64_t> pos = asked();
    const QString why = pos ? refusal(*pos) : QString();
    entry_->set_error_look(!entry_->text().isEmpty() && (!pos || !why.isEmpty()));
    why_->setText(why);
    why_->setVisible(!why.isEmpty());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(pos && why.isEmpty());
}

}  // namespace korvelin
