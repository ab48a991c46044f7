#include "goto_dialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "line_field.hpp"
#include "number_text.hpp"

namespace korvelin {
namespace {

constexpr int ENTRY_CHARS = 24;

}  // namespace

GotoDialog::GotoDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Go to"));
    entry_ = new LineField;
    entry_->setObjectName(QStringLiteral("goto_entry"));
    entry_->set_width_in_chars(ENTRY_CHARS);
    ram_ = new QRadioButton(tr("&RAM address"));
    ram_->setObjectName(QStringLiteral("goto_ram"));
    ram_->setChecked(true);
    file_ = new QRadioButton(tr("&File position"));
    file_->setObjectName(QStringLiteral("goto_file"));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(tr("&Go to:"));
    caption->setBuddy(entry_);
    layout->addWidget(caption);
    layout->addWidget(entry_);
    layout->addWidget(ram_);
    layout->addWidget(file_);
    layout->addWidget(buttons_);
    connect(entry_, &LineField::text_written, this, &GotoDialog::on_text_written);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    on_text_written();
}

std::optional<std::int64_t> GotoDialog::position(std::int64_t start_pc) const {
    const std::optional<std::int64_t> value = parse_number_text(entry_->text().toStdString()).value;
    if (!value) return std::nullopt;
    if (!ram_->isChecked()) return *value;
    // RAM addresses wrap as the range fields' do.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(*value) -
                                     static_cast<std::uint64_t>(start_pc));
}

void GotoDialog::on_text_written() {
    const bool good = parse_number_text(entry_->text().toStdString()).value.has_value();
    entry_->set_error_look(!good && !entry_->text().isEmpty());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(good);
}

}  // namespace korvelin
