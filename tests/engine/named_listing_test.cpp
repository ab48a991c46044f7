// Listings with names from a symbol table: label lines and operands, inside the range and out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "example_code.hpp"
#include "listing_choices.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

// The JAL at 0x80010008 goes to 0x80010018 and the BEQ at 0x80010010 to itself, which gives the
// two generated labels that names can replace. Eight words are 32 bytes, the default size in Case.
std::vector<std::uint8_t> eight_words() {
    return example::bytes_of(example::WORDS);
}

struct Case {
    const char* name;
    std::string map;
    std::string listing;
    bool labels = true;  // the form's own labels
    // The start decides where a name can stand. From 0x80010000 marks go per word and 80010006
    // gets no line; from 0x80010001 they go per byte, and 80010003, inside the first word, puts
    // its line before that word.
    std::int64_t start_pc = 0x80010000;
    // A size of 16 ends the run at 0x80010010, so the JAL operand still reads leaf but there is no
    // label line for 0x80010018.
    std::int64_t size = 32;  // bytes from the start
};

TEST(NamedListing, NamesTakeThePlaceOfGeneratedOnes) {
    const Case cases[] = {
        {"names in label lines and operands", "80010018 leaf\n80010010 spin\n",
         "0x80010000 ADDIU sp, sp, 0xFFE8\n"
         "0x80010004 SW ra, 0x0010(sp)\n"
         "0x80010008 JAL leaf\n"
         "0x8001000C NOP\n"
         "spin:\n"
         "0x80010010 BEQ zr, zr, spin\n"
         "0x80010014 NOP\n"
         "leaf:\n"
         "0x80010018 JR ra\n"
         "0x8001001C NOP\n"},
        {"a named address nothing refers to", "80010004 saved\n80010000 start\n",
         "start:\n"
         "0x80010000 ADDIU sp, sp, 0xFFE8\n"
         "saved:\n"
         "0x80010004 SW ra, 0x0010(sp)\n"
         "0x80010008 JAL func_0x80010018\n"
         "0x8001000C NOP\n"
         "label_0x80010010:\n"
         "0x80010010 BEQ zr, zr, label_0x80010010\n"
         "0x80010014 NOP\n"
         "func_0x80010018:\n"
         "0x80010018 JR ra\n"
         "0x8001001C NOP\n"},
        {"a name between words has no line when marks go per word",
         "80010006 half\n8001001C last\n",
         "0x80010000 ADDIU sp, sp, 0xFFE8\n"
         "0x80010004 SW ra, 0x0010(sp)\n"
         "0x80010008 JAL func_0x80010018\n"
         "0x8001000C NOP\n"
         "label_0x80010010:\n"
         "0x80010010 BEQ zr, zr, label_0x80010010\n"
         "0x80010014 NOP\n"
         "func_0x80010018:\n"
         "0x80010018 JR ra\n"
         "last:\n"
         "0x8001001C NOP\n"},
        {"a target outside the range", "80010018 leaf\n",
         "0x80010000 ADDIU sp, sp, 0xFFE8\n"
         "0x80010004 SW ra, 0x0010(sp)\n"
         "0x80010008 JAL leaf\n"
         "0x8001000C NOP\n",
         true, 0x80010000, 16},
        {"without labels, only the names", "80010018 leaf\n",
         "0x80010000 ADDIU sp, sp, 0xFFE8\n"
         "0x80010004 SW ra, 0x0010(sp)\n"
         "0x80010008 JAL leaf\n"
         "0x8001000C NOP\n"
         "0x80010010 BEQ zr, zr, 0x80010010\n"
         "0x80010014 NOP\n"
         "leaf:\n"
         "0x80010018 JR ra\n"
         "0x8001001C NOP\n",
         false},
        {"marks per byte: a name inside a word stands before it", "80010003 odd\n80010005 next\n",
         "odd:\n"
         "0x80010001 ADDIU sp, sp, 0xFFE8\n"
         "next:\n"
         "0x80010005 SW ra, 0x0010(sp)\n",
         true, 0x80010001, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto symbols = std::make_shared<SymbolTable>();
        symbols->add_text(c.map, "test.map");
        PSXDisassembler pd(eight_words());
        pd.set_start_pc(c.start_pc);
        pd.set_size(c.size);
        const RunSettings settings = run_settings({.labels = c.labels, .symbols = symbols});
        EXPECT_EQ(pd.process(settings).text(), c.listing);
        // Label lines count as lines too: the first case has eight instructions and two label
        // lines, so lines() must hold ten.
        EXPECT_EQ(pd.lines().size(),
                  static_cast<std::size_t>(std::count(c.listing.begin(), c.listing.end(), '\n')));
    }
}

TEST(NamedListing, LabelsOfARunIncludeTheNamedAddresses) {
    auto symbols = std::make_shared<SymbolTable>();
    symbols->add_text("main = 0x80010000; // type:func\n80010018 leaf\n", "test.map");
    PSXDisassembler pd(eight_words());
    pd.set_start_pc(0x80010000);
    EXPECT_EQ(pd.labels(run_settings({})),
              (std::vector<RunLabel>{{0x80010010, false}, {0x80010018, true}}));
    // The map adds 0x80010000, a function by its type:func note. 0x80010018 is both named in the
    // map and the target of the JAL, yet it appears once and stays true because of the call.
    EXPECT_EQ(pd.labels(run_settings({.symbols = symbols})),
              (std::vector<RunLabel>{{0x80010000, true}, {0x80010010, false}, {0x80010018, true}}));
    // With generated labels off the JAL no longer counts: 0x80010018 stays for its name alone and,
    // having no type in the map, turns false, while main keeps true.
    EXPECT_EQ(pd.labels(run_settings({.labels = false, .symbols = symbols})),
              (std::vector<RunLabel>{{0x80010000, true}, {0x80010018, false}}));
}

// LUI sets 0x80010000 and ADDIU adds 0x84, hence the comment 0x80010084. A label on the ADDIU
// means code may arrive there without passing the LUI, so the sum is no longer certain and the
// comment has to go.
TEST(NamedListing, ANamedLabelLineEndsALuiPair) {
    // LUI a0, 0x8001; ADDIU a0, a0, 0x0084
    const std::vector<std::uint8_t> code = {0x01, 0x80, 0x04, 0x3C, 0x84, 0x00, 0x84, 0x24};
    auto symbols = std::make_shared<SymbolTable>();
    symbols->add_text("80010004 entry\n", "test.map");
    PSXDisassembler pd(code);
    pd.set_start_pc(0x80010000);
    EXPECT_EQ(pd.process(run_settings({.data_refs = true})).text(),
              "0x80010000 LUI a0, 0x8001\n0x80010004 ADDIU a0, a0, 0x0084 ; 0x80010084\n");
    EXPECT_EQ(pd.process(run_settings({.data_refs = true, .symbols = symbols})).text(),
              "0x80010000 LUI a0, 0x8001\nentry:\n0x80010004 ADDIU a0, a0, 0x0084\n");
}

// The assembler form writes targets outside the range as addresses; a name the map gives one
// follows in the comment, as the other forms print it (an overlay calling into the main
// executable).
TEST(NamedListing, AssemblerFormKeepsNamesOfTargetsOutsideTheRange) {
    // JAL 0x80010018; NOP; BEQ zr, zr, 0x8001001C; NOP
    const std::vector<std::uint8_t> code = {0x06, 0x40, 0x00, 0x0C, 0, 0, 0, 0,
                                            0x04, 0x00, 0x00, 0x10, 0, 0, 0, 0};
    // The run is 16 bytes, so both targets lie past its end at 0x80010010. The branch word holds
    // 4, counted in words from the delay slot: 0x8001000C + 16 is 0x8001001C, which is .+0x14 from
    // the BEQ at 0x80010008.
    const struct {
        const char* map;
        const char* jump;
        // A relative branch hides its target, so its comment gives the address even without a
        // name; the jump already shows the address and gets a comment only for a name.
        const char* branch;
    } cases[] = {
        {"80010018 print\n8001001C far\n", " jal 0x80010018  # print\n",
         " beq $zero, $zero, .+0x14  # 0x8001001C far\n"},
        {"80010000 main\n", " jal 0x80010018\n", " beq $zero, $zero, .+0x14  # 0x8001001C\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.map);
        auto symbols = std::make_shared<SymbolTable>();
        symbols->add_text(c.map, "test.map");
        PSXDisassembler pd(code);
        pd.set_start_pc(0x80010000);
        const std::string text =
            pd.process(run_settings({.style = ListingStyle::assembler, .symbols = symbols})).text();
        // Each expected text ends in a newline, so the search also fails if something follows it
        // on the line, such as a comment on the unnamed jump.
        EXPECT_NE(text.find(c.jump), std::string::npos) << text;
        EXPECT_NE(text.find(c.branch), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace korvelin
