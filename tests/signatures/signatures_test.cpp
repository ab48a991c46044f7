// Library signatures in the engine: made from compiled objects, written and read in both
// formats, and matched by the rules that decide names.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "library_names.hpp"
#include "object_reader.hpp"
#include "process.hpp"
#include "signature_file.hpp"
#include "signature_matcher.hpp"
#include "symbols.hpp"

namespace korvelin {
namespace {

using test::PrintTo;

// Gives a pointer into `sigs`, good only while that vector lives and keeps its storage. With the
// same name twice the first one is found, and a name that is absent gives null.
const Signature* find_sig(const std::vector<Signature>& sigs, std::string_view name) {
    const auto it =
        std::find_if(sigs.begin(), sigs.end(), [&](const Signature& s) { return s.name == name; });
    return it == sigs.end() ? nullptr : &*it;
}

// The archive's bytes live only inside this call, so the result has to own its names and bytes.
// The path passed along is where the library's name comes from: the tests expect its last part,
// "fixture.a".
ObjectSignatures fixture_signatures() {
    const std::vector<std::uint8_t> data = read_file(FIXTURE_ARCHIVE);
    return read_object_signatures(data, FIXTURE_ARCHIVE);
}

// The linker's truth: the address of every function of the program.
std::map<std::string, std::uint32_t> fixture_addresses() {
    // The table ends with this function, so each name is copied into a string of its own. A name
    // listed twice would keep the address met last, as the map's entry is overwritten.
    SymbolTable table;
    table.add_file(FIXTURE_SYMBOLS);
    std::map<std::string, std::uint32_t> out;
    for (const Symbol& s : table.all()) out[std::string(s.name)] = s.address;
    return out;
}

TEST(ObjectSignatures, EveryFunctionOfTheArchiveWithItsRelocatedFields) {
    const ObjectSignatures made = fixture_signatures();
    EXPECT_EQ(made.objects, 3u);
    // A function whose size is no whole number of words gets no signature. It is only counted
    // here, and so odd_size is absent from the list of names below.
    EXPECT_EQ(made.partial_words, 1u);  // odd_size
    std::vector<std::string> names;
    for (const Signature& s : made.signatures) names.push_back(s.name);
    // Vectors compare in order, so this holds the reader to an order of functions as well as to
    // the set. tiny and zeros are in it: the reader keeps short and uniform functions, and it is
    // the matcher that leaves them out.
    EXPECT_EQ(names, (std::vector<std::string>{"mix_in", "scaled", "sum_scaled", "clamp_a",
                                               "clamp_b", "checksum", "clamp_twice", "total",
                                               "gp_load", "with_table", "tiny", "zeros"}));
    const Signature& sum = *find_sig(made.signatures, "sum_scaled");
    EXPECT_EQ(sum.library, "fixture.a");
    EXPECT_EQ(sum.object, "mathlib.o");
    // The static helper is called through its section, and still named.
    std::vector<std::string> calls;
    // Other kinds of field may stand between the calls, so `is_call` picks out the jumps. The
    // targets stay in field order, scaled before mix_in.
    for (const RelocatedField& f : sum.fields)
        if (sum.is_call(f)) calls.push_back(f.target);
    EXPECT_EQ(calls, (std::vector<std::string>{"scaled", "mix_in"}));

    const Signature& gp = *find_sig(made.signatures, "gp_load");
    ASSERT_EQ(gp.fields.size(), 1u);
    EXPECT_EQ(gp.fields[0].kind, FieldKind::gprel16);
    // The field takes the low 16 bits of the function's first word. Bytes are stored least
    // significant first, so those bits are bytes 0 and 1, while byte 2 belongs to the upper half
    // of the instruction and must still match.
    EXPECT_EQ(gp.mask[0], 0);
    EXPECT_EQ(gp.mask[1], 0);
    EXPECT_EQ(gp.mask[2], 0xFF);
    const Signature& table = *find_sig(made.signatures, "with_table");
    std::vector<std::string> kinds;
    for (const RelocatedField& f : table.fields) kinds.emplace_back(field_kind_name(f.kind));
    // A hi16 or lo16 field masks half of its word, a 32 field the whole of it. The two 32 fields
    // are the table's addresses, which is why nothing from byte 16 on may be compared.
    EXPECT_EQ(kinds, (std::vector<std::string>{"hi16", "lo16", "32", "32"}));
    EXPECT_TRUE(
        std::all_of(table.mask.begin() + 16, table.mask.end(), [](auto m) { return m == 0; }));
}

// Every relocated field is masked: each signature matches the code the linker made of it, at
// the function's address in the linked program.
TEST(ObjectSignatures, EachMatchesItsLinkedCode) {
    const ObjectSignatures made = fixture_signatures();
    const std::vector<std::uint8_t> code = read_file(FIXTURE_PROGRAM);
    const auto addresses = fixture_addresses();
    for (const Signature& sig : made.signatures) {
        SCOPED_TRACE(sig.name);
        // The program file is the memory image from 0x80010000, so an address less that base is an
        // index into `code`. `at` throws for a function the symbols don't have, which fails the
        // test instead of comparing the wrong bytes.
        const std::uint32_t at = addresses.at(sig.name) - 0x80010000u;
        // This has to come before the loop, which indexes `code` without a check. Only the
        // program's bytes are masked in the comparison, so it also requires that a signature holds
        // zeros in its masked bits.
        ASSERT_LE(at + sig.size(), code.size());
        for (std::size_t i = 0; i < sig.size(); ++i)
            ASSERT_EQ(code[at + i] & sig.mask[i], sig.bytes[i]) << "byte " << i;
    }
}

// The same object inside the archive carries the library "fixture.a". Read alone it has an empty
// library, and the object's name comes from the path's last part.
TEST(ObjectSignatures, ALoneObjectHasNoLibrary) {
    const std::vector<std::uint8_t> data = read_file(FIXTURE_OBJECT);
    const ObjectSignatures made = read_object_signatures(data, FIXTURE_OBJECT);
    ASSERT_FALSE(made.signatures.empty());
    EXPECT_EQ(made.signatures[0].library, "");
    EXPECT_EQ(made.signatures[0].object, "mathlib.o");
}

// `bytes` is a std::string because some cases hold NUL bytes. `reason` is only a part of the
// expected message, so the wording around it may change without touching the cases.
struct BadObject {
    std::string name;
    std::string bytes;
    std::string reason;
};

class RefusedObjects : public testing::TestWithParam<BadObject> {};

TEST_P(RefusedObjects, SayWhatWasExpected) {
    const std::string& bytes = GetParam().bytes;
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    try {
        // FAIL returns from the test when the read goes through. Only SignatureFileError is
        // caught, so an exception of another type fails the case too.
        read_object_signatures(data, "in.a");
        FAIL() << "read";
    } catch (const SignatureFileError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
}

// Makes a bare 32-bit ELF header of 52 bytes, zero but for the magic and the four fields the cases
// vary. Type and machine are 16-bit fields of which only the first byte is set, the low one in
// little-endian order.
std::string elf_header(char cls, char data, char machine, char type) {
    std::string h(52, '\0');
    // The literal is split after the escape because E is a hexadecimal digit: "\x7fELF" in one
    // piece would read 7fE as one number.
    h.replace(0, 4,
              "\x7f"
              "ELF");
    h[4] = cls;
    h[5] = data;
    h[16] = type;
    h[18] = machine;
    return h;
}

// truncated_tables claims 3 section headers of 0x28 bytes at offset 0xffff, in a file of 52 bytes.
// Its replacements give their lengths because the literals contain NULs, at which a plain C string
// would stop. In member_past_end the archive ends right after a member header that promises 999
// bytes, and in member_header the size is no number.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedObjects,
    testing::Values(
        BadObject{"text", "hello\n", "expected an ar archive (.a) or an ELF object (.o)"},
        BadObject{"thin", "!<thin>\n", "thin archive"},
        BadObject{"big_endian", elf_header(1, 2, 8, 1), "32-bit little-endian MIPS"},
        BadObject{"other_machine", elf_header(1, 1, 3, 1), "32-bit little-endian MIPS"},
        BadObject{"linked", elf_header(1, 1, 8, 2), "relocatable"},
        BadObject{"truncated_tables",
                  elf_header(1, 1, 8, 1)
                      .replace(32, 4, "\xff\xff\0\0", 4)
                      .replace(48, 2, "\x03\0", 2)
                      .replace(46, 2, "\x28\0", 2),
                  "run past its end"},
        BadObject{"member_past_end",
                  "!<arch>\na.o/            0           0     0     644     999       `\n",
                  "runs past its end"},
        BadObject{"member_header",
                  "!<arch>\na.o/            0           0     0     644     x         `\n",
                  "malformed"}),
    test::CaseName());

// Two checks in one: reading loses nothing the signatures hold, and writing what was read gives
// the same text to the byte, so a file can go through the tools repeatedly without changing.
TEST(SignatureText, WritesAndReadsBack) {
    const ObjectSignatures made = fixture_signatures();
    const std::string text = signature_file_text(made.signatures);
    SignatureSet set;
    read_signature_file(text, "fixture.sig", set);
    EXPECT_EQ(set.signatures, made.signatures);
    EXPECT_EQ(signature_file_text(set.signatures), text);
}

// Words are written as the CPU reads them but stored least significant byte first. So "3c02...."
// becomes the mask 0, 0, FF, FF, with the dots first.
TEST(SignatureText, ShowsMaskedDigitsAsDots) {
    const std::string text =
        "korvelin-signatures 1\n"
        "library libx.a\n"
        "object x.o\n"
        "function f size 0x10\n"
        "0000: 27bdffe8 0c...... 3c02.... 03e00008\n"
        "reloc 0004 26 g\n"
        "reloc 0008 hi16 data\n"
        "label 0008 f_inner\n"
        "end\n";
    SignatureSet set;
    read_signature_file(text, "x.sig", set);
    ASSERT_EQ(set.signatures.size(), 1u);
    const Signature& f = set.signatures[0];
    EXPECT_EQ(f.library, "libx.a");
    // jal's opcode is kept, its 26 bits are not; "0c......" and the reloc line say the same.
    EXPECT_EQ(f.mask, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFC, 0, 0, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The label line gives its offset before its name, in hexadecimal like the other offsets,
    // while an InnerLabel has the name first.
    EXPECT_EQ(f.labels, (std::vector<InnerLabel>{{"f_inner", 8}}));
    // The writer adds a count and a blank line after the heading. Past those its output must equal
    // the input: the + 1 skips the line break after the heading, which the expected string
    // supplies itself.
    EXPECT_EQ(signature_file_text(set.signatures).substr(SIGNATURE_FILE_HEADING.size()),
              "\n# 1 functions\n\n" + text.substr(SIGNATURE_FILE_HEADING.size() + 1));
}

// Lines of words are known by the colon after their offset, as in "0000:". The colon in "function
// f:1" must not turn that line into one, or the function would never be opened.
TEST(SignatureText, ANameWithAColonIsNoWordsLine) {
    SignatureSet set;
    read_signature_file("korvelin-signatures 1\nfunction f:1 size 4\n0000: 03e00008\nend\n",
                        "x.sig", set);
    ASSERT_EQ(set.signatures.size(), 1u);
    EXPECT_EQ(set.signatures[0].name, "f:1");
}

// A text read from memory, or from a file of it (which a large file is read by pieces of).
void read_as(bool from_file, const std::string& text, const std::string& name, SignatureSet& set) {
    // Both ways fill the same `set` and fail with the same exception type and text, so the callers
    // can run one list of expectations over memory and file.
    if (!from_file) return read_signature_file(text, name, set);
    test::TempDir dir;
    // The file keeps the caller's name inside the temporary folder. A JSON file's library is taken
    // from its name, so x.json read by path must give the same library as x.json read from memory,
    // or the sets would differ.
    const std::string path = (dir / name).string();
    test::write_bytes(path, text);
    try {
        read_signature_file_at(path, set);
    } catch (const SignatureFileError& e) {  // told by the name alone, as from memory
        throw SignatureFileError(name, e.line(), e.reason());
    }
}

// A file large enough to be read in pieces on several threads reads as a small one, from
// memory and from the file: each function keeps the library and object of the lines before
// it, whichever piece they are in, and a fault is told at its line in the whole file. Some
// functions take more than the 64 KiB looked at at once for the end of a piece.
TEST(SignatureText, ALargeFileReadsAsASmallOne) {
    std::vector<Signature> sigs(3500);
    for (std::size_t i = 0; i < sigs.size(); ++i) {
        Signature& s = sigs[i];
        s.name = "f" + std::to_string(i);
        // Library and object change at different functions: function 1000 is the first of lib1.a
        // but still in o3.o, which runs from 900 to 1199. From 2500 on the library is empty, so
        // the text must also be able to end a library, not just start the next.
        s.library = i < 2500 ? "lib" + std::to_string(i / 1000) + ".a" : "";
        s.object = "o" + std::to_string(i / 300) + ".o";
        // Some longer than the 64 KiB searched at once for a piece's end, and one longer than
        // a piece, which leaves the pieces it covers empty.
        const std::uint32_t words = i == 1234 ? 250000 : i % 175 == 100 ? 20000 : 256;
        for (std::uint32_t w = 0; w < words; ++w) {
            // The product wraps in 32 bits and gives each function its own run of words. Functions
            // swapped or joined wrongly when pieces are put together would therefore compare
            // unequal.
            const std::uint32_t word = static_cast<std::uint32_t>(i) * 0x9E3779B9u + w;
            for (int b = 0; b < 4; ++b) s.bytes.push_back(static_cast<std::uint8_t>(word >> 8 * b));
        }
        // The mask must have its full length before `mask_field` clears the jump's bits in it.
        // Masked digits are written as dots, so what stood under them can't be read back, and the
        // comparison with `sigs` relies on those bits being in the form the reader makes.
        s.mask.assign(s.bytes.size(), 0xFF);
        s.fields.push_back({.offset = 4, .kind = FieldKind::jump26, .target = "f0"});
        mask_field(s, 4, FieldKind::jump26);
    }
    std::string text = signature_file_text(sigs);
    // A line longer than the 64 KB a file is read in at once.
    text.insert(text.find("\nend\n", text.size() / 3) + 5, "# " + std::string(100000, 'x') + "\n");
    // Guards the test itself: should the text fall to 8 MiB or less, it stops here rather than
    // passing without the size it is meant to try.
    ASSERT_GT(text.size(), std::size_t{8} << 20);
    for (const bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from the file" : "from memory");
        SignatureSet set;
        read_as(from_file, text, "big.sig", set);
        EXPECT_EQ(set.signatures, sigs);

        // With "\r\n" line ends, cut at the same end lines.
        std::string crlf;
        // Only the line ends change, so the signatures must come out equal. A '\r' left on a line
        // would show up as part of a name or a target.
        for (const char c : text) crlf += c == '\n' ? "\r\n" : std::string(1, c);
        SignatureSet from_crlf;
        read_as(from_file, crlf, "big.sig", from_crlf);
        EXPECT_EQ(from_crlf.signatures, sigs);

        // Faults in the first and the last part, the first of two told.
        for (const std::size_t at : {text.size() / 10, text.size() * 9 / 10}) {
            std::string bad = text;
            // The search string starts with the line break before "end", so + 1 lands on the word
            // itself. The counted line breaks in front of it give the fault's line in the whole
            // text.
            const std::size_t end = bad.find("\nend\n", at) + 1;
            bad.replace(end, 3, "bogus");
            const auto line =
                1 + std::count(bad.begin(), bad.begin() + static_cast<long>(end), '\n');
            // For the late fault a second one is put in earlier, at the first end after the
            // middle. Whichever part is finished first, the reader has to tell the fault nearer to
            // the start, 'ends' and not 'bogus'.
            if (at > text.size() / 2)
                bad.replace(bad.find("\nend\n", text.size() / 2) + 1, 3, "ends");
            SignatureSet none;
            try {
                read_as(from_file, bad, "big.sig", none);
                ADD_FAILURE() << "read";
            } catch (const SignatureFileError& e) {
                // The text holds thousands of good functions before and after the fault, yet a
                // refused read must leave the set as it was, with none of them added.
                EXPECT_TRUE(none.signatures.empty());  // nor the room made for them
                if (at > text.size() / 2)
                    EXPECT_EQ(e.reason(), "unknown statement 'ends'");
                else
                    EXPECT_EQ(e.what(),
                              "big.sig:" + std::to_string(line) + ": unknown statement 'bogus'");
            }
        }
    }
}

// What is read from a file by its path besides Korvelin's text: JSON, whatever its size, and
// no object or archive.
TEST(SignatureFiles, ReadByPathAsByText) {
    std::string json = "[";
    for (int i = 0; i < 60000; ++i)
        json += std::string(i ? "," : "") +
                R"({"name":"O.OBJ","sig":"E0 FF BD 27 10 00 BF AF ?? ?? ?? 0C 00 00 00 00 10 00 )"
                R"(BF 8F 08 00 E0 03 20 00 BD 27","labels":[{"name":"f)" +
                std::to_string(i) + R"(","offset":0}]})";
    json += "]";
    ASSERT_GT(json.size(), std::size_t{4} << 20);
    SignatureSet by_text, by_path;
    read_signature_file(json, "x.json", by_text);
    read_as(true, json, "x.json", by_path);
    EXPECT_EQ(by_path.signatures, by_text.signatures);
    // Two empty sets would be equal as well, so the count proves that the entries were really
    // read.
    EXPECT_EQ(by_path.signatures.size(), 60000u);

    for (const std::string& start : {std::string("\x7f"
                                                 "ELF\1\1\1"),
                                     std::string("!<arch>\n")}) {
        // Behind the start there is only filler, so neither is a readable object, and the start
        // alone has to decide. The two sizes, 100 bytes and 3 MiB, make sure that a small and a
        // large file are refused alike.
        for (const std::size_t size : {std::size_t{100}, std::size_t{3} << 20}) {
            test::TempDir dir;
            test::write_bytes(dir / "o.sig", start + std::string(size, 'x'));
            SignatureSet set;
            EXPECT_THROW(read_signature_file_at((dir / "o.sig").string(), set),
                         ObjectsNotSignatures)
                << size;
        }
    }
}

// Unlike a BadObject's reason, `error` is the whole message and is compared in full, with the
// file's name and, where there is one, the line.
struct BadText {
    std::string name;
    std::string text;
    std::string error;
};

class RefusedText : public testing::TestWithParam<BadText> {};

// The file's name is the one the expected message starts with (x.sig or x.json).
TEST_P(RefusedText, NamesTheLine) {
    const std::string& error = GetParam().error;
    SignatureSet set;
    try {
        // Cuts the name off at the first colon: "x.sig:3: ..." gives x.sig. The name doesn't
        // decide the format, as the json_object case is read as JSON under the name x.sig.
        read_signature_file(GetParam().text, error.substr(0, error.find(':')), set);
        FAIL() << "read";
    } catch (const SignatureFileError& e) {
        EXPECT_EQ(e.what(), GetParam().error);
    }
}

const std::string HEAD = "korvelin-signatures 1\n";
// The line told depends on when a fault can be known. A missing end is blamed on the function's
// own line, too few words on the end line, and a wrong word on its own line. huge_size is refused
// at the function line, before its words are read. In reloc_outside a function of 4 bytes has one
// word, at 0000, so 0004 is already past it.
INSTANTIATE_TEST_SUITE_P(
    Text, RefusedText,
    testing::Values(
        BadText{"other_kind", "80010000 main\n",
                "x.sig:1: expected a Korvelin signature file (first line 'korvelin-signatures "
                "1') or a JSON signature file (an array of objects with \"name\", \"sig\" and "
                "\"labels\")"},
        BadText{"empty", "",
                "x.sig:1: expected a Korvelin signature file (first line "
                "'korvelin-signatures 1') or a JSON signature file (an array of "
                "objects with \"name\", \"sig\" and \"labels\")"},
        BadText{"json_object", "{\"name\": 1}",
                "x.sig: a JSON signature file is an array of objects"},
        BadText{"no_end", HEAD + "function f size 4\n0000: 00000000\n",
                "x.sig:2: function f has no 'end'"},
        BadText{"short_word", HEAD + "function f size 8\n0000: 0000000 00000000\nend\n",
                "x.sig:3: '0000000' is no word of 8 digits"},
        BadText{"bad_digit", HEAD + "function f size 4\n0000: 0000000g\nend\n",
                "x.sig:3: '0000000g' is no word of 8 digits"},
        BadText{"gap", HEAD + "function f size 8\n0004: 00000000\nend\n",
                "x.sig:3: expected the words at offset 0000"},
        BadText{"too_many", HEAD + "function f size 4\n0000: 00000000 00000000\nend\n",
                "x.sig:3: more words than the function's size"},
        BadText{"too_few", HEAD + "function f size 8\n0000: 00000000\nend\n",
                "x.sig:4: function f has 0x4 bytes of words, not its size 0x8"},
        BadText{"huge_size", HEAD + "function f size 0x6d001070\n0000: 00000000\nend\n",
                "x.sig:2: the function's size is more than the file's words"},
        BadText{"odd_size", HEAD + "function f size 6\n",
                "x.sig:2: a function's size is a whole number of words"},
        BadText{"kind", HEAD + "function f size 4\n0000: 00000000\nreloc 0000 hi32 x\nend\n",
                "x.sig:4: unknown kind of relocated field 'hi32'"},
        BadText{"reloc_outside", HEAD + "function f size 4\n0000: 00000000\nreloc 0004 26 g\nend\n",
                "x.sig:4: '0004' is no offset of a word of the function"},
        BadText{"stray_reloc", HEAD + "reloc 0000 26 g\n",
                "x.sig:2: a reloc line outside a function"},
        BadText{"library_inside", HEAD + "function f size 4\nlibrary l\n",
                "x.sig:3: library and object lines go between functions"},
        BadText{"statement", HEAD + "fn f size 4\n", "x.sig:2: unknown statement 'fn'"}),
    test::CaseName());

// PAD.OBJ has no "sig" and gives no signature. OPEN.OBJ has 25 bytes with a space after the last,
// and its labels are out of order. DATA.OBJ has its one label at offset 4, the very end of its 4
// bytes.
const std::string JSON =
    "[\n"
    "  {\"name\": \"PAD.OBJ\", \"xbss\": [{\"name\": \"PadData\", \"size\": 8}]},\n"
    "  {\"name\": \"OPEN.OBJ\",\n"
    "   \"sig\": \"21 30 A0 00 ?? ?? 02 3C 02 00 40 10 21 10 60 00 FF FF 02 24 08 00 E0 03 00 \",\n"
    "   \"labels\": [{\"name\": \"loc_18\", \"offset\": 24}, {\"name\": \"PCopen\", \"offset\": "
    "0},\n"
    "              {\"name\": \"PCopen_tail\", \"offset\": 16}]},\n"
    "  {\"name\": \"DATA.OBJ\", \"sig\": \"01 02 03 04\", \"labels\": [{\"name\": \"x\", "
    "\"offset\": 4}]}\n"
    "]\n";

TEST(SignatureJson, EntriesWithTheirNamesAndMaskedBytes) {
    SignatureSet set;
    read_signature_file(JSON, "dir/LIBSN.LIB.json", set);
    ASSERT_EQ(set.signatures.size(), 1u);
    // PAD.OBJ isn't counted here: without bytes there is nothing that could have been named.
    EXPECT_EQ(set.unnamed, 1u);  // DATA.OBJ: no name at its start
    const Signature& s = set.signatures[0];
    // The function's name is the label at offset 0, though it is listed second. The library is the
    // file's name without its folder and ".json".
    EXPECT_EQ(s.name, "PCopen");
    EXPECT_EQ(s.library, "LIBSN.LIB");
    EXPECT_EQ(s.object, "OPEN.OBJ");
    EXPECT_EQ(s.labels, (std::vector<InnerLabel>{{"PCopen_tail", 16}}));  // loc_18 is a place
    ASSERT_EQ(s.size(), 28u);  // 25 bytes, padded to whole words with masked ones
    EXPECT_EQ(s.mask[4], 0);
    EXPECT_EQ(s.mask[6], 0xFF);
    EXPECT_EQ(s.bytes[6], 0x02);
    EXPECT_EQ(s.mask[25], 0);
}

// The window takes maps and signature files in one list, told apart by their start.
TEST(SignatureFiles, ToldFromSymbolMapsByTheirStart) {
    struct Case {
        std::string_view start;
        bool signatures;
    };
    // The text heading may follow a byte order mark and spaces but no line break, while a JSON
    // bracket may come after line breaks and tabs. A heading further along the line or behind a
    // '#' doesn't count, and an empty start is no signature file.
    const Case cases[] = {
        {"korvelin-signatures 1\nlibrary x\n", true},
        {"\xEF\xBB\xBF  korvelin-signatures 2\n", true},  // another version: its message
        {"\n\t [{\"name\": \"A\"}]", true},
        {"{\"name\": \"A\"}", true},  // refused by the reader, with the reason
        {"80010000 korvelin-signatures\n", false},
        {"# korvelin-signatures 1\n", false},
        {"main = 0x80010000; // type:func\n", false},
        {"\nkorvelin-signatures 1\n", false},  // the reader wants it on the first line
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_like_signature_file(c.start), c.signatures) << c.start;
}

// A second set of cases for the same test, kept apart by its prefix. An array that is never closed
// is told at the line where the text ends. In deep the 100 brackets belong to a key the reader has
// no use for, so the limit on nesting holds for such values too.
INSTANTIATE_TEST_SUITE_P(
    Json, RefusedText,
    testing::Values(
        BadText{"bad_byte", "[{\"name\": \"A\", \"sig\": \"0G\"}]",
                "x.json:1: '0G' is no byte of a signature"},
        BadText{"unclosed", "[{\"name\": \"A\",\n \"sig\": \"00\"", "x.json:2: expected '}'"},
        BadText{"label", "[{\"sig\": \"00\", \"labels\": [{\"name\": \"f\"}]}]",
                "x.json:1: a label needs a \"name\" and an \"offset\""},
        BadText{"offset", "[{\"sig\": \"00\", \"labels\": [{\"name\": \"f\", \"offset\": -1}]}]",
                "x.json:1: a label's offset is no whole number"},
        BadText{"trailing", "[]\n[]", "x.json:2: text after the end of the array"},
        BadText{"deep", "[{\"x\": " + std::string(100, '[') + std::string(100, ']') + "}]",
                "x.json:1: values nested too deep"}),
    test::CaseName());

// A synthetic function of `words` (as the CPU reads them); a call at each offset of `calls`.
Signature make_sig(std::string name, std::vector<std::uint32_t> words,
                   std::vector<std::pair<std::uint32_t, std::string>> calls = {}) {
    // The words are split least significant byte first, as in the program, and start out fully
    // compared. The library stays empty.
    Signature s;
    s.name = std::move(name);
    s.object = "x.o";
    for (std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            s.bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
            s.mask.push_back(0xFF);
        }
    }
    // Runs after the bytes and the mask are complete, because `mask_field` works on the word at
    // `offset`. Offsets are in bytes, so a call in the third word is at 8.
    for (auto& [offset, target] : calls) {
        s.fields.push_back({.offset = offset, .kind = FieldKind::jump26, .target = target});
        mask_field(s, offset, FieldKind::jump26);
    }
    return s;
}

// Code words from address 0x80010000, with jal at `at` to `target` where asked.
struct Code {
    std::vector<std::uint8_t> bytes;
    void put(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    void put(const std::vector<std::uint32_t>& ws) {
        for (std::uint32_t w : ws) put(w);
    }
    // The address of the next word to be put. The tests take it just before putting a function,
    // which makes it that function's start.
    std::uint32_t here() const { return 0x80010000u + static_cast<std::uint32_t>(bytes.size()); }
    // Keeps bits 2 to 27 of the target below the opcode: 0x80010000 gives 0x0C004000. The top four
    // bits of the address aren't in the word, as the CPU takes them from where the jump stands.
    static std::uint32_t jal(std::uint32_t target) {
        return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu);
    }
};

// 7 words, 28 bytes, and BODY_B is 24 bytes. Addresses written out in the tests rest on these
// sizes, so a change of length here moves them.
const std::vector<std::uint32_t> BODY_A = {0x27BDFFE8, 0xAFBF0014, 0x00851021, 0x24420007,
                                           0x8FBF0014, 0x03E00008, 0x27BD0018};
const std::vector<std::uint32_t> BODY_B = {0x00041080, 0x00441021, 0x2442FFF3,
                                           0x00021843, 0x03E00008, 0x00621025};
// A caller: two words, the call, then three.
std::vector<std::uint32_t> caller_words(std::uint32_t call) {
    // The call is the third word, hence the offset 8 in the signatures made from this. Given
    // 0x0C000000 it is a jal without a target, the form used for signatures.
    return {0x27BDFFE0, 0xAFBF001C, call, 0x24840010, 0x8FBF001C, 0x03E00008, 0x27BD0020};
}

// Copies the names into strings and sorts by name, so the order of the result isn't compared. The
// result's own names point into the signatures, which must outlive it.
std::map<std::string, std::uint32_t> named(const MatchResult& r) {
    std::map<std::string, std::uint32_t> out;
    for (const LibraryName& n : r.names) out[std::string(n.name)] = n.address;
    return out;
}

TEST(Matching, AUniqueMatchIsNamed) {
    Code code;
    // One word before the function puts it at 0x80010004, so the address found can't just be the
    // start of the code.
    code.put(0x00000000);
    const std::uint32_t a = code.here();
    code.put(BODY_A);
    const std::vector<Signature> sigs = {make_sig("alpha", BODY_A), make_sig("beta", BODY_B)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"alpha", a}}));
    // beta is nowhere in the code and still counts: `used` is the number of signatures tried, not
    // of those found.
    EXPECT_EQ(r.used, 2u);
}

TEST(Matching, TwinsWithoutCallersAreAmbiguous) {
    Code code;
    const std::uint32_t a = code.here();
    code.put(BODY_A);
    const std::vector<Signature> sigs = {make_sig("abs", BODY_A), make_sig("labs", BODY_A)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_TRUE(r.names.empty());
    // Both signatures count as twins, but they share one place. With no call to tell them apart
    // neither name is given, and the place is reported with both candidates.
    EXPECT_EQ(r.twins, 2u);
    ASSERT_EQ(r.ambiguous_places.size(), 1u);
    EXPECT_EQ(r.ambiguous_places[0].address, a);
    EXPECT_EQ(r.ambiguous_places[0].candidates.size(), 2u);
}

// Enough signatures that their twins are found in several groups at once, with twins far
// apart in the set.
TEST(Matching, TwinsAmongThousandsOfSignatures) {
    // For k below 65536 the first word alone makes each body different. 5000 and 6000 lie outside
    // the 0 to 2999 used for the plain functions, so only the signatures replaced below share a
    // body.
    const auto body = [](std::uint32_t k) {
        return std::vector<std::uint32_t>{0x27BD0000u | (k & 0xFFFF),
                                          0x3C020000u | (k * 7 & 0xFFFF),
                                          0x24420000u | (k * 13 & 0xFFFF),
                                          0xAFBF0010u,
                                          0x03E00008u,
                                          0x00851021u | (k % 29) << 11};
    };
    const auto numbered = [](std::string name, std::size_t n) { return name += std::to_string(n); };
    std::vector<Signature> sigs;
    for (std::uint32_t k = 0; k < 3000; ++k) sigs.push_back(make_sig(numbered("f", k), body(k)));
    sigs[11] = make_sig("twin_a", body(5000));
    sigs[2990] = make_sig("twin_b", body(5000));
    for (const std::size_t i : {101, 1500, 2903})
        sigs[i] = make_sig(numbered("three_", i), body(6000));
    Code code;
    const std::uint32_t pair = code.here();
    code.put(body(5000));
    const std::uint32_t three = code.here();
    code.put(body(6000));
    const std::uint32_t unique = code.here();
    code.put(body(42));
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    // The pair and the three together. Of the signatures without a twin only f42 has its code in
    // the program, and the ambiguous places come in address order.
    EXPECT_EQ(r.twins, 5u);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"f42", unique}}));
    ASSERT_EQ(r.ambiguous_places.size(), 2u);
    EXPECT_EQ(r.ambiguous_places[0].address, pair);
    EXPECT_EQ(r.ambiguous_places[0].candidates.size(), 2u);
    EXPECT_EQ(r.ambiguous_places[1].address, three);
    EXPECT_EQ(r.ambiguous_places[1].candidates.size(), 3u);
}

TEST(Matching, ACallerDecidesBetweenTwins) {
    Code code;
    const std::uint32_t twin = code.here();
    code.put(BODY_A);
    const std::uint32_t caller = code.here();
    // user is recognised by its other words, as its call is masked. The code's call at offset 8
    // goes to the twins' place and the signature names that target labs, which rules out abs.
    code.put(caller_words(Code::jal(twin)));
    const std::vector<Signature> sigs = {make_sig("abs", BODY_A), make_sig("labs", BODY_A),
                                         make_sig("user", caller_words(0x0C000000), {{8, "labs"}})};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"labs", twin}, {"user", caller}}));
    EXPECT_TRUE(r.ambiguous_places.empty());
}

TEST(Matching, CalleesDecideBetweenTwins) {
    // Two wrappers with the same code, calling different functions.
    Code code;
    const std::uint32_t a = code.here();
    code.put(BODY_A);
    const std::uint32_t wrapper = code.here();
    // The other direction: both wrappers fit this place, but the function called is alpha by its
    // own bytes. wrap_beta would need beta there, so wrap_alpha remains.
    code.put(caller_words(Code::jal(a)));
    const std::vector<Signature> sigs = {
        make_sig("alpha", BODY_A), make_sig("wrap_alpha", caller_words(0x0C000000), {{8, "alpha"}}),
        make_sig("wrap_beta", caller_words(0x0C000000), {{8, "beta"}}), make_sig("beta", BODY_B)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r),
              (std::map<std::string, std::uint32_t>{{"alpha", a}, {"wrap_alpha", wrapper}}));
}

TEST(Matching, ASignatureInTwoPlacesIsAmbiguous) {
    Code code;
    code.put(BODY_A);
    code.put(BODY_B);
    code.put(BODY_A);
    const std::vector<Signature> sigs = {make_sig("alpha", BODY_A), make_sig("beta", BODY_B)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    // A is 28 bytes and B 24, so beta is at 0x1C and the second copy of alpha at 0x34. The doubt
    // about alpha doesn't keep beta from being named.
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"beta", 0x8001001Cu}}));
    ASSERT_EQ(r.ambiguous_signatures.size(), 1u);
    EXPECT_EQ(r.ambiguous_signatures[0].addresses,
              (std::vector<std::uint32_t>{0x80010000u, 0x80010034u}));
}

TEST(Matching, ACallToAnAddressNamedOtherwiseRulesAMatchOut) {
    Code code;
    const std::uint32_t b = code.here();
    code.put(BODY_B);
    const std::uint32_t user = code.here();
    code.put(caller_words(Code::jal(b)));
    // The caller's signature says it calls alpha, but beta is there: one of them is wrong.
    const std::vector<Signature> sigs = {
        make_sig("beta", BODY_B), make_sig("user", caller_words(0x0C000000), {{8, "alpha"}})};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_TRUE(r.names.empty());
    // Each of the two has a single match, and nothing says which is wrong, so both lose their
    // names. They are listed in address order.
    ASSERT_EQ(r.contradicted.size(), 2u);
    EXPECT_EQ(r.contradicted[0].address, b);
    EXPECT_EQ(r.contradicted[1].address, user);
    // Where the callee's name is known already, the caller alone falls.
    SymbolTable map;
    // The map gives this address the same name as the signature, which settles the callee. The
    // agreeing match stays in the result, and only user is dropped.
    map.add_text("80010000 beta\n", "map");
    EXPECT_EQ(named(match_signatures(sigs, code.bytes, 0x80010000u, &map)),
              (std::map<std::string, std::uint32_t>{{"beta", b}}));
}

TEST(Matching, CallersThatAgreeOnALongNameDecideTogether) {
    // Names beyond a short string's inline room: what the calls name must outlive the pass.
    const std::string callee = "a_callee_with_a_long_name_0123456789";
    Code code;
    const std::uint32_t b = code.here();
    code.put(BODY_B);
    const std::uint32_t first = code.here();
    code.put(caller_words(Code::jal(b)));
    std::vector<std::uint32_t> other = caller_words(Code::jal(b));
    // One word differs, so the two callers are not twins and each is recognised by itself.
    other[3] = 0x24840020;
    const std::uint32_t second = code.here();
    code.put(other);
    // Comes after the code is put, because the code needs the real target. From here on the vector
    // is the signature's form, with none.
    other[2] = 0x0C000000;
    const std::vector<Signature> sigs = {
        make_sig(callee, BODY_B), make_sig("first_caller", caller_words(0x0C000000), {{8, callee}}),
        make_sig("second_caller", other, {{8, callee}})};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{
                            {callee, b}, {"first_caller", first}, {"second_caller", second}}));
}

TEST(Matching, ACallNamesATargetTooShortForASignature) {
    Code code;
    const std::uint32_t stub = code.here();
    code.put({0x240A00A0, 0x01400008, 0x2409003F});  // a kernel call stub: 12 bytes
    const std::uint32_t caller = code.here();
    code.put(caller_words(Code::jal(stub)));
    const std::vector<Signature> sigs = {
        make_sig("print", {0x240A00A0, 0x01400008, 0x2409003F}),
        make_sig("user", caller_words(0x0C000000), {{8, "print"}})};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"print", stub}, {"user", caller}}));
    // print's signature is not matched by its own bytes. The name reaches the stub through user,
    // whose call goes there, and `by_call` records that.
    EXPECT_EQ(r.too_short, 1u);
    ASSERT_EQ(r.names.size(), 2u);
    EXPECT_TRUE(r.names[0].by_call);
    EXPECT_FALSE(r.names[1].by_call);
}

TEST(Matching, MapNamesWin) {
    Code code;
    const std::uint32_t a = code.here();
    code.put(BODY_A);
    const std::uint32_t b = code.here();
    code.put(BODY_B);
    SymbolTable map;
    // Two separate reasons: the first address already has the name my_alpha, and beta is already
    // the name of another address, 80020000, so the match at BODY_B may not use it again.
    map.add_text("80010000 my_alpha\n80020000 beta\n", "map");
    const std::vector<Signature> sigs = {make_sig("alpha", BODY_A), make_sig("beta", BODY_B)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, &map);
    EXPECT_TRUE(r.names.empty()) << a << b;  // the address and the name are the map's
}

TEST(Matching, ShortAndUniformSignaturesAreLeftOutAndCounted) {
    Code code;
    code.put({0x03E00008, 0x00801025});
    code.put(std::vector<std::uint32_t>(8, 0));
    const std::vector<Signature> sigs = {make_sig("tiny", {0x03E00008, 0x00801025}),
                                         make_sig("zeros", std::vector<std::uint32_t>(8, 0)),
                                         make_sig("alpha", BODY_A)};
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_TRUE(r.names.empty());
    // tiny is 8 bytes and counts as short. zeros has 32 bytes, long enough, but is one value
    // throughout and would fit any run of zeros. alpha is used though the code doesn't contain it.
    EXPECT_EQ(r.too_short, 1u);
    EXPECT_EQ(r.too_uniform, 1u);
    EXPECT_EQ(r.used, 1u);
}

TEST(Matching, InnerLabelsNameTheirPlaces) {
    Code code;
    code.put(BODY_A);
    Signature s = make_sig("alpha", BODY_A);
    // The offset is from the function's start, so the label lands at 0x80010000 + 16, which is
    // 0x80010010.
    s.labels.push_back({"alpha_tail", 16});
    const std::vector<Signature> sigs = {s};  // the names found point into them
    const MatchResult r = match_signatures(sigs, code.bytes, 0x80010000u, nullptr);
    EXPECT_EQ(named(r), (std::map<std::string, std::uint32_t>{{"alpha", 0x80010000u},
                                                              {"alpha_tail", 0x80010010u}}));
}

// The fixture's program: every library function named where the linker put it, the twins
// told apart by their caller, and the program's own code left alone.
TEST(Matching, TheFixtureProgramIsNamedAsLinked) {
    const ObjectSignatures made = fixture_signatures();
    const std::vector<std::uint8_t> code = read_file(FIXTURE_PROGRAM);
    const MatchResult r = match_signatures(made.signatures, code, 0x80010000u, nullptr);
    std::map<std::string, std::uint32_t> expected;
    for (const auto& [name, address] : fixture_addresses()) {
        // main and game_code are the program's own. tiny and zeros have signatures that are left
        // out as too short or too uniform, and odd_size has none. Everything else the linker
        // placed must be found, and nothing more.
        if (name != "main" && name != "game_code" && name != "tiny" && name != "zeros" &&
            name != "odd_size")
            expected[name] = address;
    }
    EXPECT_EQ(named(r), expected);
    EXPECT_TRUE(r.ambiguous_places.empty());
    EXPECT_TRUE(r.ambiguous_signatures.empty());

    // Read from a signature file, with the digests its reader makes of them: the same.
    SignatureSet set;
    read_signature_file(signature_file_text(made.signatures), "fixture.sig", set);
    // There must be one digest for each signature, and matching with the whole set must name the
    // same places as matching with the plain vector.
    ASSERT_EQ(set.digests.size(), set.signatures.size());
    EXPECT_EQ(named(match_signatures(set, code, 0x80010000u, nullptr)), expected);

    SymbolTable table;
    const AddedNames added = add_library_names(r, table);
    // The table starts empty, so no name can be turned away and the count must be complete.
    EXPECT_EQ(added.added, expected.size());
    // Looked up by address and checked for null before the next line uses it. clamp_b is one of
    // the twins, so its entry also depends on the caller's decision.
    ASSERT_NE(table.find(expected.at("clamp_b")), nullptr);
    EXPECT_EQ(table.find(expected.at("clamp_b"))->kind, SymbolKind::function);
}

}  // namespace
}  // namespace korvelin
