#include "preview.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <QColor>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include "disassembler.hpp"

namespace korvelin {
namespace {

// Where a line's raw word stands, with the blank after it.
constexpr int RAW_WORD_COLUMN = 11;
constexpr int RAW_WORD_WIDTH = 9;

constexpr const char* BACKGROUND = "#272822";
constexpr const char* FOREGROUND = "#F8F8F2";

// The user may type any 64-bit range, so the pane's own arithmetic saturates.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Preview::Preview(PSXDisassembler& disassembler, const QFont& font_mono, QWidget* parent)
    : QPlainTextEdit(parent), pd(disassembler) {
    setObjectName(QStringLiteral("code"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // The pane is rewritten at every keystroke: no undo history, and plain listing text needs
    // no shaping, which is most of the cost of laying it out.
    document()->setUndoRedoEnabled(false);
    QFont font = font_mono;
    font.setStyleStrategy(QFont::PreferNoShaping);
    setFont(font);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setCursor(Qt::ArrowCursor);
}

void Preview::set_colours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(QLatin1String(BACKGROUND)));
    colours.setColor(QPalette::Text, QColor(QLatin1String(FOREGROUND)));
    setPalette(colours);
    std::vector<QTextCharFormat> formats(TAG_STYLES.size());
    for (const TagStyle& style : TAG_STYLES)
        formats[static_cast<std::size_t>(style.tag)].setForeground(
            QColor(QLatin1String(style.colour.data())));
    colour_rules_.clear();
    for (const ColourRule& rule : colour_rules())
        colour_rules_.emplace_back(rule.find, formats[static_cast<std::size_t>(rule.tag)]);
}

int Preview::rows() const {
    return height() / QFontMetrics(font()).lineSpacing();
}

QSize Preview::sizeHint() const {
    const QFontMetrics fm(font());
    const int pad = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
    return {fm.horizontalAdvance(QLatin1Char('0')) * COLUMNS + pad, fm.lineSpacing() * ROWS + pad};
}

void Preview::update_preview(bool show_end, std::optional<std::int64_t> pos) {
    const std::int64_t words = 4 * static_cast<std::int64_t>(rows());
    const std::int64_t s0 = pd.start();
    const std::int64_t e0 = pd.end();
    if (show_end) {
        pd.set_start(std::max(saturating_add(e0, -words), s0));
    } else {
        if (pos) pd.set_start(*pos);
        pd.set_size(words);
    }
    preview_pos_ = pd.start();
    RunSettings settings;
    settings.form = with_labels(raw_words_ ? WORDS_FORM : PLAIN_FORM, false);
    settings.names.symbols = symbols_;
    QString text = QString::fromStdString(pd.process(settings).text());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    show_lines(text);
    pd.set_start(s0);
    pd.set_end(e0);
}

// One edit of the document, so that the view lays the lines out once, when it draws them.
// Read-only keeps only the user out; the program writes the view as it is.
void Preview::show_lines(const QString& text) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text, QTextCharFormat());
    colour_lines(cursor);
    cursor.endEditBlock();
}

void Preview::colour_lines(QTextCursor& cursor) const {
    std::vector<Columns> found;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // The rules read a plain line; a raw word column is left out of what they see, and the
        // columns after it move along by its width.
        QString line = block.text();
        if (raw_words_) line.remove(RAW_WORD_COLUMN, RAW_WORD_WIDTH);
        for (const auto& [find, format] : colour_rules_) {
            found.clear();
            find(line, found);
            for (const Columns& c : found) {
                const int start =
                    c.start + (raw_words_ && c.start >= RAW_WORD_COLUMN ? RAW_WORD_WIDTH : 0);
                cursor.setPosition(block.position() + start);
                cursor.setPosition(block.position() + start + c.length, QTextCursor::KeepAnchor);
                cursor.setCharFormat(format);
            }
        }
    }
}

void Preview::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta =
        event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (delta == 0) return;  // horizontal wheels and the start and end of touchpad scrolls
    update_preview(false, saturating_add(preview_pos_, delta < 0 ? WHEEL_STEP : -WHEEL_STEP));
}

}  // namespace korvelin
