#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPlainTextEdit>
#include <QTextCharFormat>

#include "line_colours.hpp"
#include "listing_choices.hpp"

class QScrollBar;

namespace korvelin {

class PSXDisassembler;

// The pane's listing of the words in [first, end): one line per whole word inside the data.
struct PaneText {
    std::string text;
    std::int64_t first_word = 0;  // file position of the first line's word
};

// The one place where the window asks the engine for listing text (the pane and the search
// both list through it), in the pane's form: no label lines, whatever the format switches ask
// of the rest. Writes into out, whose text keeps its capacity from one call to the next; pd's
// range stays as it is.
void pane_listing(PSXDisassembler& pd, const RunSettings& settings, std::int64_t first,
                  std::int64_t end, PaneText& out);

// The pane's run: the choices' names and comments in the plain form without labels, with the
// raw word column when asked.
RunSettings pane_settings(ListingChoices choices = {}, bool raw_words = false);

// A found text in the pane's listing: the word's file position and the columns in its line.
struct PaneMatch {
    std::int64_t word = 0;
    int column = 0;
    int length = 0;
    friend bool operator==(const PaneMatch&, const PaneMatch&) = default;
};

// The coloured plain listing of as many words as fit in the pane, with a scrollbar over the
// whole range. It holds no listing of its own: each refresh runs the disassembler on a range
// set for the pane and restores the range.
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

    // Sets the background, the text colour and the colour tags.
    void set_colours();

    // The run the pane lists with (see pane_settings); takes effect at the next refresh.
    void set_settings(RunSettings settings);
    const RunSettings& settings() const { return settings_; }

    // h: the lines that are fully visible (at least one), from the distance the view's layout
    // puts between lines.
    int rows() const;

    std::int64_t preview_pos() const { return preview_pos_; }

    // Marks a match; it is highlighted whenever its word is in the pane. nullopt clears it.
    void set_highlight(std::optional<PaneMatch> match);
    const std::optional<PaneMatch>& highlight() const { return highlight_; }
    // The word at this file position is on one of the pane's lines.
    bool shows(std::int64_t word) const;

    // The scrollbar over the whole range: its value counts steps of bar_unit() bytes from the
    // range start, and its maximum is the page that ends at the range end.
    QScrollBar* range_bar() const { return bar_; }
    std::int64_t bar_unit() const { return unit_; }

    QSize sizeHint() const override;

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void create_bar();
    void place_bar();
    void sync_bar();
    void on_bar_moved(int value);
    void show_bar_value(std::int64_t value);
    std::int64_t last_page_start(std::int64_t words) const;
    std::int64_t bar_value_of(std::int64_t pos) const;
    void refresh();
    void show_lines(const QString& text);
    void colour_lines(QTextCursor& cursor) const;
    void show_highlight();
    std::optional<int> nav_step(const QKeyEvent& event) const;

    PSXDisassembler& pd;
    QScrollBar* bar_ = nullptr;
    std::int64_t preview_pos_ = 0;
    RunSettings settings_ = pane_settings();
    std::int64_t first_word_ = 0;  // the first shown line's word
    int shown_rows_ = 0;
    bool anchored_end_ = false;  // the last refresh counted back from the range end
    bool syncing_bar_ = false;
    std::int64_t unit_ = 4;
    qreal line_spacing_ = 0;
    std::optional<PaneMatch> highlight_;
    QTextCharFormat highlight_format_;
    std::vector<std::pair<ColumnRule, QTextCharFormat>> colour_rules_;
};

}  // namespace korvelin
