#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "line_colours.hpp"

namespace korvelin {

class PSXDisassembler;
class SymbolTable;

// The coloured plain listing of as many words as fit in the pane. It holds no listing of its
// own: each refresh runs the disassembler on a range set for the pane and restores the range.
class Preview : public QPlainTextEdit {
    Q_OBJECT

  public:
    static constexpr int COLUMNS = 34;
    static constexpr int ROWS = 24;
    static constexpr std::int64_t WHEEL_STEP = 4;

    Preview(PSXDisassembler& pd, const QFont& font_mono, QWidget* parent = nullptr);

    // Shows the words from pos (or from the range start), or with show_end set the words counted
    // back from the range end.
    void update_preview(bool show_end = false, std::optional<std::int64_t> pos = std::nullopt);

    // Shows the raw word column or not; takes effect at the next refresh.
    void set_raw_words(bool on) { raw_words_ = on; }
    // Names from symbol files for the lines, or none; takes effect at the next refresh.
    void set_symbols(const SymbolTable* symbols) { symbols_ = symbols; }

    // Sets the background, the text colour and the colour tags.
    void set_colours();

    // h: the lines that fit, counted from the whole height of the view.
    int rows() const;

    std::int64_t preview_pos() const { return preview_pos_; }

    QSize sizeHint() const override;

  protected:
    void wheelEvent(QWheelEvent* event) override;

  private:
    void show_lines(const QString& text);
    void colour_lines(QTextCursor& cursor) const;

    PSXDisassembler& pd;
    std::int64_t preview_pos_ = 0;
    bool raw_words_ = false;
    const SymbolTable* symbols_ = nullptr;
    std::vector<std::pair<ColumnRule, QTextCharFormat>> colour_rules_;
};

}  // namespace korvelin
