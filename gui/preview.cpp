#include "preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <QColor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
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
constexpr const char* MATCH_BACKGROUND = "#E6DB74";
constexpr std::int64_t BAR_LIMIT = std::numeric_limits<int>::max();

// The user may type any 64-bit range, so the pane's own arithmetic saturates.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// The distance a plain-text view puts between two lines in this font, measured on the layout
// the view uses. The font's metrics do not give it: the layout adds a negative leading to its
// running height but not to a block's height, by which the view steps from line to line, so
// for such fonts (Nimbus Mono PS, which fontconfig gives for "Courier") lineSpacing() and
// height() + leading() fall short of it by a few pixels.
qreal laid_out_line_spacing(const QFont& font) {
    QTextDocument doc;
    doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
    doc.setDefaultFont(font);
    doc.setPlainText(QStringLiteral("0\n0"));
    return doc.documentLayout()->blockBoundingRect(doc.firstBlock()).height();
}

// b - a for a <= b, which may not fit a signed value.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

enum class Nav { line_up, line_down, page_up, page_down, home, end };

struct NavKey {
    int key;
    Nav nav;
};

constexpr std::array<NavKey, 6> NAV_KEYS = {{
    {Qt::Key_Up, Nav::line_up},
    {Qt::Key_Down, Nav::line_down},
    {Qt::Key_PageUp, Nav::page_up},
    {Qt::Key_PageDown, Nav::page_down},
    {Qt::Key_Home, Nav::home},
    {Qt::Key_End, Nav::end},
}};

}  // namespace

RunSettings pane_settings(ListingChoices choices, bool raw_words) {
    choices.style = raw_words ? ListingStyle::words : ListingStyle::plain;
    choices.labels = false;
    RunSettings settings = run_settings(choices);
    settings.form.word_lines = true;  // a word's line is found by its position
    return settings;
}

void pane_listing(PSXDisassembler& pd, const RunSettings& settings, std::int64_t first,
                  std::int64_t end, PaneText& out) {
    out.text.clear();
    const FileRange range{first, end};
    pd.process(settings, range)
        .for_each([&out](std::string_view piece) { out.text += piece; }, true);
    out.first_word = pd.listed(range).start;
}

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
    line_spacing_ = laid_out_line_spacing(document()->defaultFont());
    // Always shown: a bar that came and went with the width of the lines would change the
    // number of lines that fit, and so the lines shown, and so the width again.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setCursor(Qt::ArrowCursor);
    create_bar();
}

// The view's own scrollbar moves through the few lines of the document, so the range gets a
// bar of its own in the viewport's right margin.
void Preview::create_bar() {
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setObjectName(QStringLiteral("code_bar"));
    bar_->setRange(0, 0);
    bar_->installEventFilter(this);
    setViewportMargins(0, 0, bar_->sizeHint().width(), 0);
    connect(bar_, &QScrollBar::valueChanged, this, &Preview::on_bar_moved);
}

// Beside the viewport, above the horizontal bar.
void Preview::place_bar() {
    const QRect inside = contentsRect();
    const int w = bar_->sizeHint().width();
    bar_->setGeometry(inside.right() + 1 - w, inside.top(), w, viewport()->height());
}

void Preview::set_colours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(QLatin1String(BACKGROUND)));
    colours.setColor(QPalette::Text, QColor(QLatin1String(FOREGROUND)));
    setPalette(colours);
    // The bar keeps the style's own colours.
    bar_->setPalette(QPalette());
    std::vector<QTextCharFormat> formats(TAG_STYLES.size());
    for (const TagStyle& style : TAG_STYLES)
        formats[static_cast<std::size_t>(style.tag)].setForeground(
            QColor(QLatin1String(style.colour.data())));
    colour_rules_.clear();
    for (const ColourRule& rule : colour_rules())
        colour_rules_.emplace_back(rule.find, formats[static_cast<std::size_t>(rule.tag)]);
    highlight_format_.setBackground(QColor(QLatin1String(MATCH_BACKGROUND)));
    highlight_format_.setForeground(QColor(QLatin1String(BACKGROUND)));
}

int Preview::rows() const {
    const QTextBlock first = document()->firstBlock();
    const qreal top = blockBoundingGeometry(first).translated(contentOffset()).top();
    const qreal room = viewport()->height() - top;
    // A small tolerance, so that a line that ends exactly on the edge counts.
    return std::max(1, static_cast<int>(std::floor(room / line_spacing_ + 1e-6)));
}

QSize Preview::sizeHint() const {
    const QFontMetrics fm(font());
    const int pad = 2 * (frameWidth() + static_cast<int>(document()->documentMargin()));
    return {fm.horizontalAdvance(QLatin1Char('0')) * COLUMNS + pad + bar_->sizeHint().width(),
            static_cast<int>(std::ceil(line_spacing_ * ROWS)) + pad +
                horizontalScrollBar()->sizeHint().height()};
}

void Preview::update_preview(bool show_end, std::optional<std::int64_t> pos) {
    const int h = rows();
    const std::int64_t words = 4 * static_cast<std::int64_t>(h);
    std::int64_t first = 0;
    std::int64_t end = pd.end();
    if (show_end) {
        first = last_page_start(words);
    } else {
        first = pos ? *pos : pd.start();
        end = saturating_add(first, words);
    }
    preview_pos_ = first;
    anchored_end_ = show_end;
    shown_rows_ = h;
    PaneText listing;
    pane_listing(pd, settings_, first, end, listing);
    first_word_ = listing.first_word;
    QString text = QString::fromStdString(listing.text);
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    show_lines(text);
    show_highlight();
    sync_bar();
}

void Preview::refresh() {
    if (anchored_end_) {
        update_preview(true);
    } else {
        update_preview(false, preview_pos_);
    }
}

std::int64_t Preview::last_page_start(std::int64_t words) const {
    return std::max(saturating_add(pd.end(), -words), pd.start());
}

std::int64_t Preview::bar_value_of(std::int64_t pos) const {
    if (anchored_end_) return bar_->maximum();
    if (pos <= pd.start()) return 0;
    const auto value = static_cast<std::int64_t>(distance(pd.start(), pos) / unit_);
    return std::min<std::int64_t>(value, bar_->maximum());
}

// The bar counts words while the range has fewer than INT_MAX of them after the last page
// start, else coarser steps (a power of two times four bytes).
void Preview::sync_bar() {
    const std::int64_t last = last_page_start(4 * static_cast<std::int64_t>(shown_rows_));
    const std::uint64_t span = distance(pd.start(), last);
    unit_ = 4;
    while (span / static_cast<std::uint64_t>(unit_) >= BAR_LIMIT) unit_ *= 2;
    const auto steps = static_cast<int>((span + static_cast<std::uint64_t>(unit_) - 1) /
                                        static_cast<std::uint64_t>(unit_));
    syncing_bar_ = true;
    bar_->setRange(0, steps);
    bar_->setPageStep(std::max<int>(1, static_cast<int>(4 * shown_rows_ / unit_)));
    bar_->setValue(static_cast<int>(bar_value_of(preview_pos_)));
    syncing_bar_ = false;
}

void Preview::on_bar_moved(int value) {
    if (!syncing_bar_) show_bar_value(value);
}

// The bar's last value shows the range end, as an edit of the end does.
void Preview::show_bar_value(std::int64_t value) {
    if (value >= bar_->maximum()) {
        update_preview(true);
    } else {
        update_preview(false, pd.start() + std::max<std::int64_t>(value, 0) * unit_);
    }
}

void Preview::set_highlight(std::optional<PaneMatch> match) {
    highlight_ = match;
    show_highlight();
}

bool Preview::shows(std::int64_t word) const {
    if (word < first_word_ || (word - first_word_) % 4 != 0) return false;
    return (word - first_word_) / 4 <
               std::min<std::int64_t>(shown_rows_, document()->blockCount()) &&
           !document()->isEmpty();
}

void Preview::show_highlight() {
    QList<QTextEdit::ExtraSelection> marks;
    if (highlight_ && highlight_->word >= first_word_ &&
        (highlight_->word - first_word_) % 4 == 0) {
        const std::int64_t line = (highlight_->word - first_word_) / 4;
        const QTextBlock block = document()->findBlockByNumber(
            static_cast<int>(std::min<std::int64_t>(line, std::numeric_limits<int>::max())));
        if (block.isValid() && line < document()->blockCount()) {
            QTextEdit::ExtraSelection mark;
            mark.format = highlight_format_;
            mark.cursor = QTextCursor(block);
            mark.cursor.setPosition(block.position() + highlight_->column);
            mark.cursor.setPosition(block.position() + highlight_->column + highlight_->length,
                                    QTextCursor::KeepAnchor);
            marks.append(mark);
        }
    }
    setExtraSelections(marks);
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
    const bool raw_words = settings_.form.raw_words;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // The rules read a plain line; a raw word column is left out of what they see, and the
        // columns after it move along by its width.
        QString line = block.text();
        if (raw_words) line.remove(RAW_WORD_COLUMN, RAW_WORD_WIDTH);
        // A comment is text, not operands: the rules see the instruction only.
        if (const qsizetype comment = line.indexOf(QLatin1String(" ; ")); comment >= 0)
            line.truncate(comment);
        for (const auto& [find, format] : colour_rules_) {
            found.clear();
            find(line, found);
            for (const Columns& c : found) {
                const int start =
                    c.start + (raw_words && c.start >= RAW_WORD_COLUMN ? RAW_WORD_WIDTH : 0);
                cursor.setPosition(block.position() + start);
                cursor.setPosition(block.position() + start + c.length, QTextCursor::KeepAnchor);
                cursor.setCharFormat(format);
            }
        }
    }
}

void Preview::set_settings(RunSettings settings) {
    settings_ = std::move(settings);
}

void Preview::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta =
        event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    if (delta == 0) return;  // horizontal wheels and the start and end of touchpad scrolls
    update_preview(false, saturating_add(preview_pos_, delta < 0 ? WHEEL_STEP : -WHEEL_STEP));
}

// The wheel over the bar keeps the pane's 4-byte step instead of the bar's three steps.
bool Preview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_ && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

std::optional<int> Preview::nav_step(const QKeyEvent& event) const {
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held != Qt::NoModifier) return std::nullopt;
    const auto it = std::find_if(NAV_KEYS.begin(), NAV_KEYS.end(),
                                 [&](const NavKey& k) { return k.key == event.key(); });
    if (it == NAV_KEYS.end()) return std::nullopt;
    switch (it->nav) {
        case Nav::line_up:
            return -1;
        case Nav::line_down:
            return 1;
        case Nav::page_up:
            return -bar_->pageStep();
        case Nav::page_down:
            return bar_->pageStep();
        case Nav::home:
            return std::numeric_limits<int>::min();
        case Nav::end:
            return std::numeric_limits<int>::max();
    }
    return std::nullopt;
}

void Preview::keyPressEvent(QKeyEvent* event) {
    const std::optional<int> step = nav_step(*event);
    if (!step) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    const std::int64_t value = bar_value_of(preview_pos_) + *step;
    show_bar_value(std::clamp<std::int64_t>(value, 0, bar_->maximum()));
}

// A new font lays the lines out at another distance.
void Preview::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    line_spacing_ = laid_out_line_spacing(document()->defaultFont());
    updateGeometry();
    if (bar_ && rows() != shown_rows_) refresh();  // not while the constructor sets the font
}

void Preview::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    place_bar();
    if (rows() != shown_rows_) refresh();
}

}  // namespace korvelin
