#pragma once

#include <QWidget>

#include "finder.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace korvelin {

// The search line under the preview: the text, its two switches, a result or progress line.
// Hidden until Ctrl+F; Enter finds the next match, Shift+Enter the previous one.
class FindBar : public QWidget {
    Q_OBJECT

  public:
    explicit FindBar(QWidget* parent = nullptr);

    // Shows the bar and puts the cursor in its text, all of it selected.
    void open();
    FindQuery query() const;

    void show_searching(double done);
    void show_result(const QString& text);
    // The text field's look for a query that cannot be searched.
    void set_bad_query(bool bad);

  signals:
    void next_requested();
    void previous_requested();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLineEdit* entry_ = nullptr;
    QCheckBox* regex_ = nullptr;
    QCheckBox* match_case_ = nullptr;
    QLabel* result_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPalette normal_look_;
};

}  // namespace korvelin
