// The preview: which words it shows after each kind of edit, the wheel, and the colour tags.

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <QWheelEvent>

#include "disassembler.hpp"
#include "gui_fixture.hpp"
#include "line_colours.hpp"
#include "reference_listing.hpp"

namespace korvelin::test {
namespace {

constexpr std::int64_t BASE = 0xF800;

class PreviewTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        load(write_file("data.bin", counting_bytes(400)));
        h = preview()->rows();
        ASSERT_GE(h, Preview::ROWS);
    }

    // RAM addresses at the start of the pane's lines.
    std::vector<std::int64_t> shown() const {
        std::vector<std::int64_t> out;
        for (const QString& line : pane_lines())
            out.push_back(line.left(10).toLongLong(nullptr, 16));
        return out;
    }

    // Whole words from file position p while they end at or before end.
    static std::vector<std::int64_t> words(std::int64_t p, std::int64_t end, std::int64_t count) {
        std::vector<std::int64_t> out;
        for (std::int64_t w = std::max<std::int64_t>(p, 0); w + 4 <= end && count > 0;
             w += 4, --count)
            out.push_back(BASE + w);
        return out;
    }

    void wheel(int delta) const {
        QWidget* target = preview()->viewport();
        const QPointF at(10, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }

    int h = 0;
};

TEST_F(PreviewTest, ShowsHWordsFromTheStartAfterALoadOrAStartEdit) {
    EXPECT_EQ(shown(), words(0, 400, h));
    type_into(field("fs_var"), "0x20");
    EXPECT_EQ(shown(), words(0x20, 400, h));
    // The range end does not bound the pane after a start edit.
    type_into(field("fe_var"), "16");
    type_into(field("fs_var"), "0");
    EXPECT_EQ(shown(), words(0, 400, h));
    EXPECT_EQ(window->disassembler().end(), 16);
}

TEST_F(PreviewTest, EndAndSizeEditsShowTheWordsBeforeTheRangeEnd) {
    struct Case {
        const char* field;
        const char* text;
        std::int64_t start;
        std::int64_t end;
    };
    const Case cases[] = {
        // The words of a range longer than the pane are shifted against the listing's words.
        {"fe_var", "398", 0, 398}, {"re_var", "0xf98e", 0, 398}, {"sz_var", "398", 0, 398},
        {"fe_var", "16", 0, 16},   {"sz_var", "0x10", 0, 16},    {"fe_var", "1000", 0, 1000},
        {"fe_var", "3", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.text);
        type_into(field("fs_var"), "0");
        type_into(field(c.field), c.text);
        const std::int64_t p = std::max(c.end - 4 * h, c.start);
        EXPECT_EQ(shown(), words(p, std::min<std::int64_t>(c.end, 400), h));
    }
    type_into(field("fe_var"), "398");
    EXPECT_EQ(shown().front(), BASE + 398 - 4 * h);
}

TEST_F(PreviewTest, RefreshRestoresTheRangeItChanged) {
    type_into(field("fs_var"), "-8");
    EXPECT_EQ(preview()->preview_pos(), -8);
    EXPECT_EQ(shown(), words(0, 400, h - 2));
    EXPECT_EQ(window->disassembler().start(), -8);
    EXPECT_EQ(window->disassembler().end(), 400);
    EXPECT_EQ(window->disassembler().size(), 408);
    type_into(field("fe_var"), "1000");
    EXPECT_EQ(window->disassembler().start(), -8);
    EXPECT_EQ(window->disassembler().end(), 1000);
}

TEST_F(PreviewTest, WheelStepsFourBytesBySignOnly) {
    // Up past position 0: the start is clamped, so the pane loses one line per step.
    for (int step = 1; step <= h + 2; ++step) {
        wheel(step % 2 ? 120 : 1);
        EXPECT_EQ(preview()->preview_pos(), -4 * step);
        EXPECT_EQ(shown(), words(0, 400, h - step));
    }
    for (int step = 0; step < h + 2; ++step) wheel(step % 2 ? -1 : -960);
    EXPECT_EQ(preview()->preview_pos(), 0);
    EXPECT_EQ(shown(), words(0, 400, h));

    // Down past the end of the data.
    for (int step = 1; step <= 100; ++step) wheel(-120);
    EXPECT_EQ(preview()->preview_pos(), 400);
    EXPECT_TRUE(pane_lines().isEmpty());
    wheel(120);
    EXPECT_EQ(shown(), words(396, 400, h));

    EXPECT_EQ(window->disassembler().start(), 0);
    EXPECT_EQ(window->disassembler().end(), 400);
    EXPECT_EQ(field("fs_var")->text(), "0x0");
}

TEST_F(PreviewTest, FormatSwitchesNeverReachThePane) {
    window->findChild<QCheckBox*>("psig_var")->setChecked(true);
    // A branch to itself and a zero word: the listing would have a label and NOOP.
    const Bytes data = words_to_bytes({0x1000FFFF, 0x00000000});
    load(write_file("code.bin", data));
    PSXDisassembler plain(data);
    EXPECT_EQ(pane_lines().join('\n') + '\n',
              QString::fromStdString(plain.process(reference::settings({}, true)).text()));
    for (const QString& line : pane_lines()) EXPECT_FALSE(line.endsWith(':')) << line.toStdString();
    EXPECT_TRUE(pane_lines().last().endsWith(" NOP"));
}

TEST_F(PreviewTest, PlayStationSwitchesShowTheirNamesInThePane) {
    // MFC0 t1, SR and a printf stub.
    load(write_file("code.bin", words_to_bytes({0x40096000, 0x240A00A0, 0x01400008, 0x2409003F})));
    const QStringList plain = {"0x0000F800 MFC0 t1, t4", "0x0000F804 ADDIU t2, zr, 0x00A0",
                               "0x0000F808 JR t2", "0x0000F80C ADDIU t1, zr, 0x003F"};
    EXPECT_EQ(pane_lines(), plain);
    auto* cop = window->findChild<QCheckBox*>("cop_names_var");
    auto* bios = window->findChild<QCheckBox*>("bios_calls_var");
    ASSERT_NE(cop, nullptr);
    ASSERT_NE(bios, nullptr);
    cop->setChecked(true);
    EXPECT_EQ(pane_lines()[0], "0x0000F800 MFC0 t1, SR");
    bios->setChecked(true);
    EXPECT_EQ(pane_lines()[2], "0x0000F808 JR t2 ; A0:3Fh printf");
    // The comment takes none of the operands' colours.
    const QTextBlock block = preview()->document()->findBlockByNumber(2);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.position() - block.position() >= 16) {
            EXPECT_FALSE(f.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                << f.text().toStdString();
        }
    }
    cop->setChecked(false);
    bios->setChecked(false);
    EXPECT_EQ(pane_lines(), plain);
}

TEST_F(PreviewTest, LongLinesCanBeScrolledIntoView) {
    // A printf stub: with raw words and kernel calls its jump's line is longer than the pane.
    load(write_file("code.bin", words_to_bytes({0x240A00A0, 0x01400008, 0x2409003F})));
    window->findChild<QCheckBox*>("words_var")->setChecked(true);
    window->findChild<QCheckBox*>("bios_calls_var")->setChecked(true);
    const QTextBlock block = preview()->document()->findBlockByNumber(1);
    ASSERT_EQ(block.text(), "0x0000F804 01400008 JR t2 ; A0:3Fh printf");
    QScrollBar* across = preview()->horizontalScrollBar();
    ASSERT_TRUE(across->isVisible());
    QTextCursor line_end(block);
    line_end.movePosition(QTextCursor::EndOfBlock);
    EXPECT_GT(preview()->cursorRect(line_end).right(), preview()->viewport()->width());
    across->setValue(across->maximum());
    EXPECT_LT(preview()->cursorRect(line_end).right(), preview()->viewport()->width());
    // A refresh keeps the view where it was scrolled to.
    QTest::keyClick(preview(), Qt::Key_Down);
    EXPECT_EQ(across->value(), across->maximum());
}

TEST_F(PreviewTest, ViewLooksAndColoursItsLines) {
    // LW v0, 0x0010(sp) at 0x80010008.
    load(write_file("code.exe", make_exe(0x80010000, {0, 0, 0x8FA20010})));
    Preview* view = preview();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(view->palette().color(QPalette::Base), QColor("#272822"));
    EXPECT_EQ(view->palette().color(QPalette::Text), QColor("#F8F8F2"));

    const QTextBlock block = view->document()->findBlockByNumber(2);
    ASSERT_EQ(block.text(), "0x80010008 LW v0, 0x0010(sp)");
    std::vector<std::tuple<int, int, QString>> formats;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush)) continue;
        formats.emplace_back(fragment.position() - block.position(), fragment.length(),
                             fragment.charFormat().foreground().color().name().toUpper());
    }
    std::sort(formats.begin(), formats.end());
    EXPECT_EQ(formats,
              (std::vector<std::tuple<int, int, QString>>{
                  {0, 10, "#808080"}, {14, 2, "#66D9EF"}, {18, 6, "#AE81FF"}, {25, 2, "#66D9EF"}}));
}

TEST(LineColours, TagsCoverExactlyTheirColumns) {
    using T = ColourTag;
    struct Case {
        const char* line;
        std::vector<ColourSpan> spans;
    };
    const Case cases[] = {
        {"0x80010008 LW v0, 0x0010(sp)",
         {{T::addr, 0, 10}, {T::number, 18, 6}, {T::reg, 14, 2}, {T::reg, 25, 2}}},
        {"0x80010010 BEQ zr, zr, 0x80010010",
         {{T::addr, 0, 10},
          {T::number, 23, 10},
          {T::reg, 15, 2},
          {T::reg, 19, 2},
          {T::branch, 11, 3}}},
        {"0x80010000 BLTZAL a0, 0x80010010",
         {{T::addr, 0, 10}, {T::number, 22, 10}, {T::reg, 18, 2}, {T::branch, 11, 6}}},
        {"0x80010000 BREAK 0x00000", {{T::addr, 0, 10}, {T::number, 17, 7}}},
        {"0x80010000 J 0x80010000", {{T::addr, 0, 10}, {T::number, 13, 10}, {T::jump, 11, 1}}},
        {"0x80010000 JALR ra, t0",
         {{T::addr, 0, 10}, {T::reg, 16, 2}, {T::reg, 20, 2}, {T::jump, 11, 4}}},
        {"0x8001000C JR ra", {{T::addr, 0, 10}, {T::reg, 14, 2}, {T::jump, 11, 2}}},
        {"0x8001000C NOP", {{T::addr, 0, 10}, {T::nop, 11, 3}}},
        {"0x8001000C UNKNOWN", {{T::addr, 0, 10}, {T::unknown, 11, 7}}},
        // Wider addresses keep the fixed columns: no mnemonic rule fits.
        {"0x100000000 JR ra", {{T::addr, 0, 10}, {T::reg, 15, 2}}},
        {"0x1000000000 NOP", {{T::addr, 0, 10}}},
        {"0x-0000010 JR ra", {{T::addr, 0, 10}, {T::reg, 14, 2}, {T::jump, 11, 2}}},
        // The scan does not overlap, yet registers split by single commas are all found.
        {"0x80010000 ADD a0,a1,a2",
         {{T::addr, 0, 10}, {T::reg, 15, 2}, {T::reg, 18, 2}, {T::reg, 21, 2}}},
        // Names from a map are neither registers nor numbers, whatever they begin with or hold.
        {"0x80010008 JAL print", {{T::addr, 0, 10}, {T::jump, 11, 3}}},
        {"0x80010010 BNE a0, zr, divide",
         {{T::addr, 0, 10}, {T::reg, 15, 2}, {T::reg, 19, 2}, {T::branch, 11, 3}}},
        {"0x80010008 JAL func_0x80010060", {{T::addr, 0, 10}, {T::jump, 11, 3}}},
        {"0x80010008 J sp.loop$1", {{T::addr, 0, 10}, {T::jump, 11, 1}}},
        {"0x80010000 LUI at, 0x8001", {{T::addr, 0, 10}, {T::number, 19, 6}, {T::reg, 15, 2}}},
        {"divide:", {{T::addr, 0, 7}}},
        // Data lines of the analysis: the directive and operands, a string over them; a
        // directive is no register either.
        {"0x80010094 .word 0x3F800000", {{T::addr, 0, 10}, {T::number, 17, 10}, {T::data, 11, 16}}},
        {"0x80010084 .asciz \"Hi, PSX\"",
         {{T::addr, 0, 10}, {T::data, 11, 16}, {T::string, 18, 9}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(colour_spans(QString::fromLatin1(c.line)), c.spans) << c.line;
}

}  // namespace
}  // namespace korvelin::test
