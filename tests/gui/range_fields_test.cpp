// The six linked range fields: number text, setters, rewrites in each field's own base, the
// error look and the rewrites after loads.

#include <cstring>

#include <QTest>

#include "gui_fixture.hpp"
#include "range_fields.hpp"

namespace korvelin::test {
namespace {

using Texts = std::vector<QString>;

// In the order of RANGE_FIELDS: starting address, RAM start, RAM end, file start, file end, size.
// The cases below use indices into this order. With 400 (0x190) bytes loaded at 0xf800, the RAM
// end is 0xf800 + 0x190 = 0xf990.
const Texts LOADED = {"0xf800", "0xf800", "0xf990", "0x0", "0x190", "0x190"};

// Starts each test from a loaded 400-byte file with all six fields in hexadecimal. The path is
// kept so that table cases can load the file again and begin from the full range.
class RangeFieldsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        file = write_file("data.bin", counting_bytes(400));
        load(file);
        // A fatal failure here makes GoogleTest skip the test body, so no case runs from a wrong
        // starting range.
        ASSERT_EQ(range_texts(), LOADED);
    }
    QString file;
};

// Uses WindowTest directly, since RangeFieldsTest would already have loaded a file. With no data
// the size is 0, so both ends equal their starts.
TEST_F(WindowTest, FirstFillWritesTheEmptyDisassemblerInHexadecimal) {
    EXPECT_EQ(range_texts(), (Texts{"0xf800", "0xf800", "0xf800", "0x0", "0x0", "0x0"}));
}

TEST(OwnBase, WritesTheValueInTheBaseTheTextShows) {
    struct Case {
        std::int64_t value;
        const char* text;
        const char* written;
    };
    // An x in either case wins even after another prefix (0b1x gives 0xff), and an o wins over a b
    // (0ob gives 0o10). Empty text means hexadecimal, other text decimal. The sign goes before a
    // lower-case prefix. INT64_MIN is the edge case because its magnitude does not fit in a signed
    // 64-bit integer.
    const Case cases[] = {
        {255, "", "0xff"},     {255, "0x0", "0xff"},  {255, "0XAB", "0xff"},
        {255, "0b1x", "0xff"}, {255, "0o1X", "0xff"}, {8, "0o7", "0o10"},
        {8, "0O", "0o10"},     {8, "0ob", "0o10"},    {5, "0b0", "0b101"},
        {5, "0B11", "0b101"},  {2048, "12", "2048"},  {-16, "0x1", "-0x10"},
        {-16, "7", "-16"},     {-8, "0o1", "-0o10"},  {-2, "0b1", "-0b10"},
        {0, "zz", "0"},        {0, "(1", "0"},        {INT64_MIN, "0x0", "-0x8000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(in_own_base(c.value, c.text), c.written) << c.value << " over " << c.text;
}

// Typing 0x8 into an emptied RAM "Start": the empty text and "0x" are not number text.
TEST_F(RangeFieldsTest, TypingHexadecimalCharacterByCharacter) {
    struct Step {
        const char* text;
        bool error;
        const char* file_start;
    };
    // File start is RAM start minus 0xf800, so 0 gives -0xf800 and 0x8 gives -0xf7f8. The faulty
    // steps leave the value of the step before in place.
    const Step steps[] = {
        {"", true, "0x0"},
        {"0", false, "-0xf800"},
        {"0x", true, "-0xf800"},
        {"0x8", false, "-0xf7f8"},
    };
    LineField* rs = field("rs_var");
    rs->setFocus();
    // Selects the whole text so that the single Backspace of the first step empties the field.
    QTest::keyClick(rs, Qt::Key_A, Qt::ControlModifier);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        if (*s.text == '\0') {
            QTest::keyClick(rs, Qt::Key_Backspace);
        } else {
            // Only the last character is typed, so each step's text must be the previous one plus
            // one character.
            QTest::keyClick(rs, s.text[std::strlen(s.text) - 1]);
        }
        EXPECT_EQ(rs->text(), s.text);
        EXPECT_EQ(has_error_look(rs), s.error);
        EXPECT_EQ(field("fs_var")->text(), s.file_start);
    }
    EXPECT_EQ(window->disassembler().start(), 8 - 0xf800);
}

TEST_F(RangeFieldsTest, BlanksAndExpressionsInAField) {
    struct Case {
        const char* text;
        bool error;
        const char* file_start;
    };
    // A leading blank is refused but a trailing one is accepted, as are a sum and a # comment.
    // Refused texts leave the file start at 0x0.
    const Case cases[] = {
        {" 0xf810", true, "0x0"},         {"0xf810 ", false, "0x10"}, {"0xf800+4", false, "0x4"},
        {"0xf800 # start", false, "0x0"}, {"0xf800 (", true, "0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        load(file);
        type_into(field("rs_var"), c.text);
        EXPECT_EQ(has_error_look(field("rs_var")), c.error);
        // An accepted text stays in the field as it was typed.
        EXPECT_EQ(field("rs_var")->text(), c.text);
        EXPECT_EQ(field("fs_var")->text(), c.file_start);
    }
}

TEST_F(RangeFieldsTest, EachFieldRewritesTheOtherFive) {
    struct Case {
        int field;
        const char* text;
        Texts after;
    };
    // A new starting address moves both RAM ends and keeps the file positions. A start edit keeps
    // the end and changes the size: 0x190 - 0x10 = 0x180. An end edit keeps the start, and so does
    // a size edit, which moves the end.
    const Case cases[] = {
        {0, "0x10000", {"0x10000", "0x10000", "0x10190", "0x0", "0x190", "0x190"}},
        {1, "0xf810", {"0xf800", "0xf810", "0xf990", "0x10", "0x190", "0x180"}},
        {2, "0xf900", {"0xf800", "0xf800", "0xf900", "0x0", "0x100", "0x100"}},
        {3, "0x10", {"0xf800", "0xf810", "0xf990", "0x10", "0x190", "0x180"}},
        {4, "0x100", {"0xf800", "0xf800", "0xf900", "0x0", "0x100", "0x100"}},
        {5, "0x20", {"0xf800", "0xf800", "0xf820", "0x0", "0x20", "0x20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RANGE_FIELDS[c.field]);
        load(file);
        type_into(field(RANGE_FIELDS[c.field]), c.text);
        EXPECT_EQ(range_texts(), c.after);
    }
}

TEST_F(RangeFieldsTest, FieldsKeepTheirBaseAcrossRewrites) {
    struct Case {
        int field;
        const char* text;
        int edited;
        const char* edit;
        const char* rewritten;
    };
    // The first text sets the field's base and the second edit forces its rewrite: RAM start
    // 0xf820 is file position 0x20, written as 32 over the decimal 16. In the last case 63888 is
    // 0xf990, and moving the starting address to 0 leaves 0 + 400.
    const Case cases[] = {
        {3, "16", 1, "0xf820", "32"},      {3, "16", 1, "0xf7f0", "-16"},
        {3, "0x10", 1, "0xf7f0", "-0x10"}, {4, "0b110010000", 5, "0x10", "0b10000"},
        {4, "0o620", 5, "8", "0o10"},      {4, "0X18B", 5, "0x10", "0x10"},
        {5, "400", 3, "0x10", "384"},      {3, "0b0", 0, "0x80010000", "0b0"},
        {2, "63888", 0, "0", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << RANGE_FIELDS[c.field] << " " << c.text);
        load(file);
        type_into(field(RANGE_FIELDS[c.field]), c.text);
        type_into(field(RANGE_FIELDS[c.edited]), c.edit);
        // Only this field is compared, because bases outlast a load and the other fields may still
        // show those of earlier cases.
        EXPECT_EQ(field(RANGE_FIELDS[c.field])->text(), c.rewritten);
    }
}

// A faulty field changes nothing; the next accepted edit elsewhere rewrites it in the base
// that its faulty text names.
TEST_F(RangeFieldsTest, ErrorLookAndItsRecovery) {
    struct Case {
        const char* faulty;
        const char* rewritten;
    };
    const Case cases[] = {
        {"", "0x0"},   {"zz", "0"}, {"0o", "0o0"}, {"0b", "0b0"},
        {"0x", "0x0"}, {"1+", "0"}, {"(1", "0"},   {"0x1g", "0x0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faulty);
        load(file);
        LineField* fs = field("fs_var");
        // Taken before the faulty text goes in, to show that the error does not alter the preview.
        const QString pane = preview()->toPlainText();
        // Written in one go: typed, a text such as 1+ would pass through the accepted 1.
        fs->set_text(c.faulty);
        EXPECT_TRUE(has_error_look(fs));
        EXPECT_EQ(window->disassembler().start(), 0);
        EXPECT_EQ(window->disassembler().size(), 400);
        Texts expected = LOADED;
        expected[3] = c.faulty;
        EXPECT_EQ(range_texts(), expected);
        EXPECT_EQ(preview()->toPlainText(), pane);

        // The file start is still 0, so the rewrite shows zero in the faulty text's base: 0o
        // becomes 0o0, while zz becomes a plain 0.
        type_into(field("sz_var"), "0x20");
        EXPECT_FALSE(has_error_look(fs));
        EXPECT_EQ(fs->text(), c.rewritten);
        EXPECT_FALSE(has_error_look(field("sz_var")));
    }
}

TEST_F(RangeFieldsTest, EveryLoadRewritesTheFields) {
    const QString small = write_file("small.bin", counting_bytes(100));
    const QString exe = write_file("code.exe", make_exe(0x80010000, std::vector<std::uint32_t>(8)));

    // The same text 0xf800 again: the unchanged write still moves the other fields.
    load(small);
    EXPECT_EQ(range_texts(), (Texts{"0xf800", "0xf800", "0xf864", "0x0", "0x64", "0x64"}));

    // The Starting address is always written in hexadecimal; the others keep their base.
    type_into(field("sa_var"), "4096");
    type_into(field("fe_var"), "50");
    load(file);
    EXPECT_EQ(range_texts(), (Texts{"0xf800", "0xf800", "0xf990", "0x0", "400", "0x190"}));

    // Eight words are 0x20 bytes after a 0x800-byte header, so the starting address is 0x80010000
    // - 0x800 and the file end is 2048 + 32 = 2080, still decimal from the 50 typed above.
    load(exe);
    EXPECT_EQ(range_texts(),
              (Texts{"0x8000f800", "0x80010000", "0x80010020", "0x800", "2080", "0x20"}));
    // A raw file after an executable goes back to 0xf800 and file start 0.
    load(small);
    EXPECT_EQ(range_texts(), (Texts{"0xf800", "0xf800", "0xf864", "0x0", "100", "0x64"}));
}

}  // namespace
}  // namespace korvelin::test
