// Listings with names from a symbol table: label lines and operands, inside the range and out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "disassembler.hpp"
#include "listing_choices.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

// ADDIU sp; SW ra; JAL 0x80010018; NOP; BEQ zr, zr, self; NOP; JR ra; NOP
std::vector<std::uint8_t> eight_words() {
    const std::uint32_t words[] = {0x27BDFFE8, 0xAFBF0010, 0x0C004006, 0x00000000,
                                   0x1000FFFF, 0x00000000, 0x03E00008, 0x00000000};
    std::vector<std::uint8_t> d;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return d;
}

struct Case {
    const char* name;
    std::string map;
    std::string listing;
    bool labels = true;  // the form's own labels
    std::int64_t start_pc = 0x80010000;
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
    EXPECT_EQ(pd.labels(run_settings({.symbols = symbols})),
              (std::vector<RunLabel>{{0x80010000, true}, {0x80010010, false}, {0x80010018, true}}));
    EXPECT_EQ(pd.labels(run_settings({.labels = false, .symbols = symbols})),
              (std::vector<RunLabel>{{0x80010000, true}, {0x80010018, false}}));
}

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

}  // namespace
}  // namespace korvelin
