/*
 * Lists the given paths in a dialog, row for row, so that the current row is also the index of the
 * chosen path.
 */
#include "disc_chooser.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace korvelin {

DiscChooser::DiscChooser(QWidget* owner, const QString& disc_name, const QStringList& paths,
                         bool boot_first)
    : QDialog(owner), paths_(paths) {
    setWindowTitle(tr("Executables of %1").arg(disc_name));
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("disc_files"));
    for (qsizetype i = 0; i < paths.size(); ++i)
        list_->addItem(i == 0 && boot_first ? tr("%1 (boot file)").arg(paths[i]) : paths[i]);
    // OK works at once with the first path; an empty list keeps no current row.
    list_->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    auto* caption = new QLabel(tr("&Executable to load:"));
    caption->setBuddy(list_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(list_);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
}

// Reads the row, not the item's text, which may carry the boot mark. It is still set after Cancel,
// so the dialog's result must be checked first.
QString DiscChooser::chosen() const {
    const int row = list_->currentRow();
    return row >= 0 && row < paths_.size() ? paths_[row] : QString();
}

}  // namespace korvelin
