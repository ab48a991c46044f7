#include "preview.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <QColor>
#include <QFontMetrics>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QWheelEvent>

#include "disassembler.hpp"
#include "line_colours.hpp"

namespace korvelin {
namespace {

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

// Colours each line of the pane by the column rules, each rule paired with its tag's format.
class PreviewHighlighter : public QSyntaxHighlighter {
public:
    explicit PreviewHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
        std::vector<QTextCharFormat> formats(TAG_STYLES.size());
        for (const TagStyle& style : TAG_STYLES) {
            QTextCharFormat format;
            format.setForeground(QColor(QLatin1String(style.colour.data())));
            formats[static_cast<std::size_t>(style.tag)] = format;
        }
        for (const ColourRule& rule : colour_rules())
            rules_.emplace_back(rule.find, formats[static_cast<std::size_t>(rule.tag)]);
    }

protected:
    void highlightBlock(const QString& text) override {
        std::vector<Columns> found;
        for (const auto& [find, format] : rules_) {
            found.clear();
            find(text, found);
            for (const Columns& c : found) setFormat(c.start, c.length, format);
        }
    }

private:
    std::vector<std::pair<ColumnRule, QTextCharFormat>> rules_;
};

Preview::Preview(PSXDisassembler& disassembler, const QFont& font_mono, QWidget* parent)
    : QPlainTextEdit(parent), pd(disassembler) {
    setObjectName(QStringLiteral("code"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(font_mono);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    viewport()->setCursor(Qt::ArrowCursor);
}

Preview::~Preview() = default;

void Preview::set_colours() {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(QLatin1String(BACKGROUND)));
    colours.setColor(QPalette::Text, QColor(QLatin1String(FOREGROUND)));
    setPalette(colours);
    if (!highlighter_) highlighter_ = new PreviewHighlighter(document());
}

int Preview::rows() const { return height() / QFontMetrics(font()).lineSpacing(); }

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
    QString text = QString::fromStdString(pd.process({}, true, false).text());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // Read-only keeps only the user out, so the text is replaced as it is.
    setPlainText(text);
    pd.set_start(s0);
    pd.set_end(e0);
}

void Preview::wheelEvent(QWheelEvent* event) {
    event->accept();
    const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y()
                                                   : event->pixelDelta().y();
    if (delta == 0) return;  // horizontal wheels and the start and end of touchpad scrolls
    update_preview(false, saturating_add(preview_pos_, delta < 0 ? WHEEL_STEP : -WHEEL_STEP));
}

}  // namespace korvelin
