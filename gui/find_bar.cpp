/*
 * Lays out the search line and turns Enter into signals; it does no searching itself. Whoever
 * receives a signal reads the query and reports back through the progress, result and bad-query
 * calls. The progress bar stays visible from the first progress report until a result is shown.
 */
#include "find_bar.hpp"

#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace korvelin {
namespace {

constexpr int PROGRESS_STEPS = 100;

}  // namespace

FindBar::FindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("find_bar"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    auto* status = new QHBoxLayout;
    rows->addLayout(row);
    rows->addLayout(status);
    // Alt+D: the menus have F, A, S, T and H.
    auto* caption = new QLabel(tr("Fin&d:"));
    entry_ = new QLineEdit;
    entry_->setObjectName(QStringLiteral("find_entry"));
    caption->setBuddy(entry_);
    // Short captions, so that the bar is no wider than the preview.
    regex_ = new QCheckBox(tr("Re&gex"));
    regex_->setToolTip(tr("Regular expression; ^ and $ match at line ends"));
    regex_->setObjectName(QStringLiteral("find_regex"));
    match_case_ = new QCheckBox(tr("&Case"));
    match_case_->setToolTip(tr("Match case"));
    match_case_->setObjectName(QStringLiteral("find_case"));
    result_ = new QLabel;
    result_->setObjectName(QStringLiteral("find_result"));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("find_progress"));
    progress_->setRange(0, PROGRESS_STEPS);
    progress_->setToolTip(tr("Esc cancels the search"));
    progress_->hide();
    row->addWidget(caption);
    row->addWidget(entry_, 1);
    row->addWidget(regex_);
    row->addWidget(match_case_);
    status->addWidget(progress_);
    status->addWidget(result_, 1);
    // Kept before any change of colour, so that the look of a bad query can be undone.
    normal_look_ = entry_->palette();
    // textEdited fires for the user's typing only; the first edit takes the red away.
    connect(entry_, &QLineEdit::textEdited, this, [this] { set_bad_query(false); });
    // An explicit hide keeps the bar hidden when its parent is shown, until open().
    hide();
}

void FindBar::open() {
    show();
    entry_->setFocus();
    entry_->selectAll();
}

FindQuery FindBar::query() const {
    return {entry_->text(), regex_->isChecked(), match_case_->isChecked()};
}

void FindBar::show_searching(double done) {
    // done is a share from 0 to 1; 0.256 gives 25.6, rounded to step 26.
    progress_->setValue(static_cast<int>(std::lround(done * PROGRESS_STEPS)));
    progress_->show();
    result_->setText(tr("Searching... (Esc cancels)"));
}

void FindBar::show_result(const QString& text) {
    progress_->hide();
    result_->setText(text);
}

void FindBar::set_bad_query(bool bad) {
    // Starts from the saved look, so false restores it and repeated calls don't add up.
    QPalette look = normal_look_;
    if (bad) look.setColor(QPalette::Text, Qt::red);
    entry_->setPalette(look);
}

// QLineEdit leaves Enter unaccepted, so it arrives here from the text field. Other keys go to the
// base class, which passes them on to the parent.
void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Tests the one bit, since the keypad's Enter also carries a keypad modifier.
    if (event->modifiers() & Qt::ShiftModifier) {
        emit previous_requested();
    } else {
        emit next_requested();
    }
}

}  // namespace korvelin
