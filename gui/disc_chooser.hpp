#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;

namespace korvelin {

// Asks which executable of a disc image to load: the disc's executables by their paths on the
// disc, the boot file first and marked, chosen by a double click or OK.
class DiscChooser : public QDialog {
    Q_OBJECT

  public:
    // paths in the order shown; boot_first marks the first as the boot file.
    DiscChooser(QWidget* owner, const QString& disc_name, const QStringList& paths,
                bool boot_first);

    // The path chosen, or an empty text while none is.
    QString chosen() const;

  private:
    QListWidget* list_ = nullptr;
    QStringList paths_;
};

}  // namespace korvelin
