// Moving through the range: the count of visible lines, resizing, the range scrollbar, the
// navigation keys, Go to and the search.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include "disassembler.hpp"
#include "finder.hpp"
#include "goto_dialog.hpp"
#include "gui_fixture.hpp"

namespace korvelin::test {
namespace {

// A pane line opens with an address, and the file position is that address minus BASE: 0xF840
// stands for position 0x40.
constexpr std::int64_t BASE = 0xF800;  // start_pc of raw data

// The sample is 400 bytes, which list as 100 lines of one 4-byte word each; the expected positions
// below are built on that size.
class NavigationTest : public FontTest {
  protected:
    void SetUp() override {
        FontTest::SetUp();
        // The base SetUp returns only from itself when it skips or fails, so without this check
        // the code would go on with a window that may not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        load(write_file("data.bin", counting_bytes(400)));
        // Read once the font is in place, since the row count follows from the line height. After
        // set_pane_height a test must ask rows() again.
        h = preview()->rows();
    }

    void set_pane_height(int height) const {
        preview()->setFixedHeight(height);
        QApplication::processEvents();
    }

    // Reads the ten characters of the address, whose 0x prefix toLongLong accepts in base 16. The
    // pane must not be empty, as front() needs a line.
    std::int64_t first_shown() const {
        return pane_lines().front().left(10).toLongLong(nullptr, 16) - BASE;
    }
    std::int64_t last_shown() const {
        return pane_lines().back().left(10).toLongLong(nullptr, 16) - BASE;
    }
    bool last_line_in_view() const { return line_in_view(pane_lines().size() - 1); }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(preview(), k, modifiers);
    }

    int h = 0;
};

// Checks the row count from both sides: the last counted line ends inside the viewport, and one
// more line at the measured spacing would end below it. Looking up line rows - 1 relies on the
// tallest pane counting no more than the 100 lines of the data.
TEST_P(NavigationTest, CountsOnlyLinesThatAreFullyVisible) {
    for (const int height : {30, 61, 100, 237, 394, 517, 801}) {
        SCOPED_TRACE(height);
        set_pane_height(height);
        const int rows = preview()->rows();
        // Resizing refreshed the pane: one line per counted row, as far as the data goes.
        ASSERT_EQ(pane_lines().size(), std::min(rows, 100));
        const int view = preview()->viewport()->height();
        const QTextDocument* doc = preview()->document();
        const QRect first = preview()->cursorRect(QTextCursor(doc->findBlockByNumber(0)));
        const QRect last = preview()->cursorRect(QTextCursor(doc->findBlockByNumber(rows - 1)));
        // The line distance is measured between the first and last tops, because it can differ
        // from the height of a line's rectangle. A single row has no such distance, so its height
        // stands in.
        const int spacing = rows > 1 ? (last.top() - first.top()) / (rows - 1) : first.height();
        if (rows > 1) {
            EXPECT_LE(last.bottom(), view - 1) << "the last counted line is cut";
        }
        // A further line would not be fully visible.
        EXPECT_GT(last.bottom() + spacing, view - 1);
        EXPECT_GE(rows, 1);
    }
}

// Typing an end anchors the pane there: with the end at 0x100 the last line is the word at 0xFC,
// and a resize must add or drop lines at the top. The size check holds for at most 64 rows, the
// words from 0 to 0x100.
TEST_P(NavigationTest, ResizingKeepsTheEndInViewAfterAnEndEdit) {
    type_into(field("fe_var"), "0x100");
    EXPECT_EQ(last_shown(), 0x100 - 4);
    EXPECT_TRUE(last_line_in_view());
    for (const int height : {120, 700, 300}) {
        set_pane_height(height);
        EXPECT_EQ(last_shown(), 0x100 - 4) << height;
        EXPECT_TRUE(last_line_in_view()) << height;
        EXPECT_EQ(pane_lines().size(), preview()->rows()) << height;
    }
}

TEST_P(NavigationTest, ScrollbarSpansTheWholeRange) {
    QScrollBar* bar = preview()->range_bar();
    ASSERT_TRUE(bar->isVisible());
    struct Case {
        const char* start;
        const char* end;
        int value;
        std::int64_t first;  // the pane's first word after moving the bar to value
    };
    const Case cases[] = {
        {"0", "400", 0, 0},  {"0", "400", 1, 4}, {"0", "400", 10, 40},
        {"8", "400", 3, 20}, {"2", "400", 1, 6},  // the words keep the range start's alignment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " value " << c.value);
        type_into(field("fs_var"), c.start);
        type_into(field("fe_var"), c.end);
        const std::int64_t start = window->disassembler().start();
        // The bytes beyond one page, rounded up to whole words. With 20 rows and start 2 that is
        // (400 - 2 - 80 + 3) / 4 = 80, so the half word left over still gets a step.
        EXPECT_EQ(bar->maximum(), (400 - start - 4 * h + 3) / 4);
        bar->setValue(c.value);
        EXPECT_EQ(preview()->preview_pos(), c.first);
        // The last value shows the words counted back from the range end, as an end edit does;
        // the position shows in the bar after edits.
        bar->setValue(bar->maximum());
        // With 20 rows and start 2, counting from the start would put the pane at 2 + 4 * 80 =
        // 322; counting back from the end gives 320.
        EXPECT_EQ(last_shown() + 4, 400);
        EXPECT_TRUE(last_line_in_view());
        type_into(field("fs_var"), c.start);
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST_P(NavigationTest, KeysMoveThePaneWithinTheRange) {
    const std::int64_t last_page = 400 - 4 * h;
    struct Step {
        Qt::Key key;
        std::int64_t first;
    };
    // Each step begins where the one before left the pane, so the order matters. With 20 rows the
    // last page starts at 320, Page Up goes to 240 and Page Down returns to 320. Up at 0 and Down
    // on the last page must not move. The Page Up entry needs at most 50 rows, or its position
    // would be negative.
    const Step steps[] = {
        {Qt::Key_Down, 4},
        {Qt::Key_Down, 8},
        {Qt::Key_Up, 4},
        {Qt::Key_Up, 0},
        {Qt::Key_Up, 0},
        {Qt::Key_PageDown, 4 * h},
        {Qt::Key_End, last_page},
        {Qt::Key_Down, last_page},
        {Qt::Key_PageUp, last_page - 4 * h},
        {Qt::Key_PageDown, last_page},
        {Qt::Key_Home, 0},
    };
    // A click gives the pane the focus, as Tab does.
    EXPECT_TRUE(preview()->focusPolicy() & Qt::ClickFocus);
    EXPECT_TRUE(preview()->focusPolicy() & Qt::TabFocus);
    preview()->setFocus();
    for (const Step& s : steps) {
        key(s.key);
        EXPECT_EQ(preview()->preview_pos(), s.first) << s.key;
        EXPECT_EQ(first_shown(), s.first) << s.key;
        // Every listed line is visible: Page Down skips none, End shows the range's last word.
        EXPECT_TRUE(last_line_in_view()) << s.key;
        if (s.key == Qt::Key_End) {
            EXPECT_EQ(last_shown(), 396);
        }
    }
    EXPECT_EQ(window->disassembler().start(), 0);
    EXPECT_EQ(window->disassembler().end(), 400);
}

// An angle of -120 is one notch of a common mouse wheel, turned down. Qt's scroll bars normally
// move several single steps for a notch, but here it must move exactly one word.
TEST_P(NavigationTest, WheelOverTheBarKeepsTheFourByteStep) {
    QWidget* bar = preview()->range_bar();
    const QPointF at(2, 2);
    QWheelEvent event(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar, &event);
    EXPECT_EQ(preview()->preview_pos(), 4);
}

TEST_P(NavigationTest, GoToStartsThePaneAtAnAddressOrPosition) {
    struct Case {
        const char* start;  // the range, as typed into the file position fields
        const char* end;
        const char* text;
        bool ram;
        std::optional<std::int64_t> first;  // nullopt: the text is refused
        const char* why = "";               // the refusal's line under the field
    };
    // The data lies at addresses 0xF800 to 0xF990, as 400 is 0x190, and 63488 is 0xF800, so
    // 63488+8 means position 8. Position 396 is the last with a whole word behind it; 397 would
    // need bytes up to 401. In the last case the end lies before the start, so no position fits.
    const Case cases[] = {
        {"0", "400", "0xf840", true, 0x40},
        {"0", "400", "0x40", false, 0x40},
        {"0", "400", "0x100-4", false, 0xFC},
        {"0", "400", "63488+8", true, 8},
        {"0", "400", "zz", true, {}},
        {"0", "400", "0x", false, {}},
        {"0", "400", "396", false, 396},
        // Places without a whole word of the range in the data: the pane would be blank, or a
        // step from it would jump to the range's words.
        {"0", "400", "400", false, {}, "Outside the data:\n0x0 to 0x190"},
        {"0", "400", "397", false, {}, "Outside the data:\n0x0 to 0x190"},
        {"0", "400", "-4", false, {}, "Outside the data:\n0x0 to 0x190"},
        {"0", "400", "0xf800-4", true, {}, "Outside the data:\n0xf800 to 0xf990"},
        {"0x20", "400", "0x10", false, {}, "Outside the range:\n0x20 to 0x190"},
        {"0x20", "0x100", "0x100", false, {}, "Outside the range:\n0x20 to 0x100"},
        {"0x20", "0x100", "0xf900", true, {}, "Outside the range:\n0xf820 to 0xf900"},
        {"0x20", "0x100", "0xfc", false, 0xFC},
        {"0x20", "0x10", "0x20", false, {}, "Outside the range:\n0x20 to 0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        type_into(field("fs_var"), c.start);
        type_into(field("fe_var"), c.end);
        // The end edit has moved the pane to the range's end; typing the start again brings it
        // back, so that Go to leaves from a known place.
        type_into(field("fs_var"), c.start);
        const std::int64_t before = preview()->preview_pos();
        QTest::keyClick(field("fs_var"), Qt::Key_G, Qt::ControlModifier);
        auto* dialog = window->findChild<GotoDialog*>();
        ASSERT_NE(dialog, nullptr);
        auto* entry = dialog->findChild<LineField*>("goto_entry");
        dialog->findChild<QRadioButton*>(c.ram ? "goto_ram" : "goto_file")->setChecked(true);
        type_into(entry, c.text);
        QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        EXPECT_EQ(has_error_look(entry), !c.first);
        EXPECT_EQ(ok->isEnabled(), c.first.has_value());
        auto* why = dialog->findChild<QLabel*>("goto_why");
        EXPECT_EQ(why->text(), c.why);
        // An empty reason starts with the terminating zero, and the label then stays hidden: zz
        // and 0x are refused by the red text and the disabled button alone.
        EXPECT_EQ(why->isVisible(), *c.why != 0);
        if (c.first) {
            ok->click();
            EXPECT_EQ(preview()->preview_pos(), *c.first);
            EXPECT_EQ(first_shown(), *c.first);
            // The next line down is the next word, not the range's second one; from the range's
            // last page it is that page.
            const std::int64_t last_page =
                std::max(window->disassembler().end() - 4 * h, window->disassembler().start());
            key(Qt::Key_Down);
            // With 20 rows and the range 0 to 400, Down from 0x40 gives 0x44, while from 396 it
            // gives the last page's 320.
            EXPECT_EQ(first_shown(), std::min(*c.first + 4, last_page));
        } else {
            dialog->reject();
            EXPECT_EQ(preview()->preview_pos(), before);
        }
        // Lets the closed dialog be deleted, since the next round finds its dialog by type and
        // could otherwise pick up this one.
        QApplication::processEvents();
        EXPECT_EQ(window->findChild<GotoDialog*>(), nullptr);  // deleted when closed
    }
}

// The search: the code below lists as
//   0 ADDIU sp, sp, 0xFFE8 / 4 SW ra, 0x0010(sp) / 8 JAL ... / C NOP / 10 BEQ zr, zr, ...
//   14 NOP / 18 JR ra / 1C NOP, repeated REPEAT times.
const std::vector<std::uint32_t> CODE = {0x27BDFFE8, 0xAFBF0010, 0x0C004006, 0x00000000,
                                         0x1000FFFF, 0x00000000, 0x03E00008, 0x00000000};
// 40 blocks of 8 words make 1280 bytes, so the data ends at 0x500 and a block's matches recur
// every 0x20 bytes.
constexpr int REPEAT = 40;

class FindTest : public FontTest {
  protected:
    void SetUp() override {
        FontTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::vector<std::uint32_t> words;
        for (int i = 0; i < REPEAT; ++i) words.insert(words.end(), CODE.begin(), CODE.end());
        load(write_file("code.bin", words_to_bytes(words)));
    }

    // Works the find bar by keyboard and waits for the search, which runs on after Return is
    // handled. The keystrokes go into whatever the entry holds, so a test that searches repeatedly
    // clears it first.
    void find(const QString& text, bool regex = false, bool match_case = false) const {
        QTest::keyClick(field("fs_var"), Qt::Key_F, Qt::ControlModifier);
        auto* entry = window->findChild<QLineEdit*>("find_entry");
        EXPECT_TRUE(entry->hasFocus());
        window->findChild<QCheckBox*>("find_regex")->setChecked(regex);
        window->findChild<QCheckBox*>("find_case")->setChecked(match_case);
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
        wait();
    }
    void wait() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window->searching(); }, 10000));
    }
    QString result() const { return window->findChild<QLabel*>("find_result")->text(); }
    std::optional<std::int64_t> match_word() const {
        const auto& m = preview()->highlight();
        return m ? std::optional<std::int64_t>(m->word) : std::nullopt;
    }
    // The match's line is one the user sees.
    bool match_in_view() const {
        const std::int64_t first = pane_lines().front().left(10).toLongLong(nullptr, 16) - BASE;
        return match_word() && line_in_view((*match_word() - first) / 4);
    }
};

TEST_P(FindTest, FindsTextOrExpressionsAndStepsThroughTheMatches) {
    struct Case {
        const char* text;
        bool regex;
        bool match_case;
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> next;  // after F3
    };
    // The listing has mnemonics in capitals and registers in small letters, so with case matching
    // on, JR ra is found but JR RA is not. Plain ra occurs at 4 in SW and again at 0x18 in JR; the
    // first two NOPs of a block are at 0x0C and 0x14.
    const Case cases[] = {
        {"jr ra", false, false, 0x18, 0x38},
        {"JR RA", false, true, {}, {}},
        {"JR ra", false, true, 0x18, 0x38},
        {"ra", false, false, 0x04, 0x18},
        {"^0x[0-9A-F]+ NOP$", true, false, 0x0C, 0x14},
        {"beq\\s+zr", true, false, 0x10, 0x30},
        {"Beq", true, true, {}, {}},
        {"0x0000f8fc", false, false, 0xFC, 0xFC},  // the only match wraps to itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        preview()->setFocus();
        // The expected positions count from the top of the data, so each case first brings the
        // pane back there.
        QTest::keyClick(preview(), Qt::Key_Home);
        window->findChild<QLineEdit*>("find_entry")->clear();
        find(c.text, c.regex, c.match_case);
        EXPECT_EQ(match_word(), c.first);
        const QString found_at =
            c.first
                ? QStringLiteral("Found at 0x%1")
                      .arg(QString::number(BASE + *c.first, 16).toUpper().rightJustified(8, '0'))
                : QStringLiteral("Not found");
        EXPECT_EQ(result(), found_at);
        QTest::keyClick(field("fs_var"), Qt::Key_F3);
        wait();
        EXPECT_EQ(match_word(), c.next);
        if (c.next) {
            EXPECT_TRUE(match_in_view());
            // The match is highlighted on its line in the pane.
            const QList<QTextEdit::ExtraSelection> marks = preview()->extraSelections();
            ASSERT_EQ(marks.size(), 1);
            const QString line = marks[0].cursor.block().text();
            EXPECT_EQ(line.left(10).toLongLong(nullptr, 16) - BASE, *c.next);
            // A plain search marks the query's own text, whatever its case. For an expression the
            // marked text is what it matched, BEQ zr and not the pattern, so the comparison must
            // fail.
            EXPECT_EQ(
                marks[0].cursor.selectedText().compare(QString(c.text), Qt::CaseInsensitive) == 0,
                !c.regex);
            QTest::keyClick(field("fs_var"), Qt::Key_F3, Qt::ShiftModifier);
            wait();
            EXPECT_EQ(match_word(), c.first);
        }
    }
}

TEST_P(FindTest, BringsAFarMatchIntoThePaneAndWrapsAround) {
    // The last block starts at 32 * 39 = 1248, so its JR ra is at 1272, or 0x4F8.
    const std::int64_t last_jr = 8 * 4 * (REPEAT - 1) + 0x18;
    find("jr ra");
    QTest::keyClick(preview(), Qt::Key_End);
    window->find_next();  // from the pane's first line: the end page holds several
    wait();
    ASSERT_TRUE(match_word());
    EXPECT_GE(*match_word(), preview()->preview_pos());
    EXPECT_TRUE(match_in_view());
    // There are as many matches as steps, so the loop passes the end once and comes back to the
    // match it began with.
    for (int i = 0; i < REPEAT; ++i) {
        window->find_next();
        wait();
        EXPECT_TRUE(match_in_view()) << i;
    }
    EXPECT_TRUE(preview()->shows(*match_word()));
    // Backward from the first match wraps to the last one.
    preview()->setFocus();
    QTest::keyClick(preview(), Qt::Key_Home);
    window->find_next();
    wait();
    EXPECT_EQ(match_word(), 0x18);
    window->find_previous();
    wait();
    EXPECT_EQ(match_word(), last_jr);
    EXPECT_TRUE(preview()->shows(last_jr));
    EXPECT_TRUE(match_in_view());
    // A match outside the pane becomes its first line, even here, where only the words at 0x4F8
    // and 0x4FC are left to list.
    EXPECT_EQ(preview()->preview_pos(), last_jr);
}

TEST_P(FindTest, BadExpressionsAndEmptyTextStartNoSearch) {
    find("(unclosed", true);
    EXPECT_FALSE(match_word());
    EXPECT_EQ(result(), "Not a regular expression");
    EXPECT_EQ(window->findChild<QLineEdit*>("find_entry")->palette().color(QPalette::Text),
              QColor(Qt::red));
    // Esc closes the bar; F3 with nothing to find opens it again.
    QTest::keyClick(window->findChild<QLineEdit*>("find_entry"), Qt::Key_Escape);
    EXPECT_FALSE(window->findChild<QWidget*>("find_bar")->isVisible());
    QTest::keyClick(field("fs_var"), Qt::Key_F3);
    EXPECT_TRUE(window->findChild<QWidget*>("find_bar")->isVisible());
}

TEST_F(WindowTest, LongSearchShowsProgressAndEscCancelsIt) {
    // 64 MiB of zeros list as about 16.8 million NOP lines and the expression matches none of
    // them, so the search reads to the end unless it is stopped.
    load(write_file("big.bin", Bytes(64 << 20, 0)));
    // Progress from the first slices on, so that the search surely runs while it shows.
    window->findChild<Finder*>()->set_progress_delay(std::chrono::milliseconds(0));
    QTest::keyClick(field("fs_var"), Qt::Key_F, Qt::ControlModifier);
    window->findChild<QCheckBox*>("find_regex")->setChecked(true);
    QTest::keyClicks(window->findChild<QLineEdit*>("find_entry"), "^never here$");
    QTest::keyClick(window->findChild<QLineEdit*>("find_entry"), Qt::Key_Return);
    auto* progress = window->findChild<QProgressBar*>("find_progress");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return progress->isVisible() || !window->searching(); }, 5000));
    ASSERT_TRUE(window->searching()) << "the search ended before it showed progress";
    // The search reads the loaded bytes, not a copy made on the window's thread.
    EXPECT_GE(window->disassembler().shared_bytes().use_count(), 2);
    // The window answers meanwhile.
    type_into(field("fs_var"), "0x10");
    EXPECT_EQ(preview()->preview_pos(), 0x10);
    QTest::keyClick(field("fs_var"), Qt::Key_Escape);
    // Checked without a wait, so Esc has to end the search before its key event returns.
    EXPECT_FALSE(window->searching());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(window->findChild<QLabel*>("find_result")->text(), "Search cancelled");
}

INSTANTIATE_TEST_SUITE_P(Fonts, NavigationTest, LEADINGS, leading_name);
INSTANTIATE_TEST_SUITE_P(Fonts, FindTest, LEADINGS, leading_name);

TEST(TextMatcher, FindsHitsForwardAndBackward) {
    // The lines start at offsets 0, 10 and 18, so the two JR hits are at 4 and 22 and the text is
    // 28 long.
    const std::string text = "0x1 JR ra\n0x2 NOP\n0x3 jr ra\n";
    struct Case {
        FindQuery query;
        std::size_t from;
        std::optional<std::size_t> first;
        // The backward search takes only hits that start before this offset: with 22, the hit at
        // 22 is left out and the one at 4 is found.
        std::size_t before;
        std::optional<std::size_t> last;
    };
    const Case cases[] = {
        {{"jr ra", false, false}, 0, 4, text.size(), 22},
        {{"jr ra", false, true}, 0, 22, 22, {}},
        {{"JR", false, false}, 5, 22, 22, 4},
        {{"^0x\\d NOP$", true, false}, 0, 10, 10, {}},
        {{"^0x\\d", true, false}, 11, 18, 18, 10},
        {{"", false, false}, 0, {}, text.size(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.text.toStdString());
        const TextMatcher m(c.query);
        TextMatcher::Scratch scratch;
        const auto f = m.first(text, c.from, scratch);
        EXPECT_EQ(f ? std::optional<std::size_t>(f->offset) : std::nullopt, c.first);
        const auto l = m.last(text, c.before, scratch);
        EXPECT_EQ(l ? std::optional<std::size_t>(l->offset) : std::nullopt, c.last);
    }
    EXPECT_FALSE(TextMatcher({"(", true, false}).valid());
}

}  // namespace
}  // namespace korvelin::test
