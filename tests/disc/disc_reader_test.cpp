// The disc reader on discs made by xorriso and on their sectors rewritten here: the layouts, the
// sheets, the BOOT line, the names of listings, and the faults of broken discs.

#include <gtest/gtest.h>

#include <cstring>

#include "cue_sheet.hpp"
#include "disc.hpp"
#include "file_table.hpp"
#include "output_names.hpp"
#include "sample_disc.hpp"
#include "sector_format.hpp"
#include "system_cnf.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using disc::Disc;
using disc::DiscError;
using test::Bytes;
using test::CaseName;
using test::PrintTo;
using test::RawKind;
using test::write_bytes;

// at() throws for a name the sample does not have, so a misspelt name fails the test at once.
const Bytes& file_bytes(const std::string& name) {
    return test::sample_files().at(name);
}

// A missing path throws with its name instead of passing a null entry on to read. The bytes are
// copied into a Bytes so that they compare directly with the sample's.
Bytes read_entry(const Disc& d, const std::string& path) {
    const disc::DiscEntry* e = d.find(path);
    if (!e) throw std::runtime_error("no " + path);
    const std::vector<std::uint8_t> b = d.read(*e);
    return Bytes(b.begin(), b.end());
}

// All images share one folder, so a sheet can name its image without a path. A name used twice
// overwrites the earlier file, so each test picks its own.
fs::path write_disc(const std::string& name, const Bytes& bytes) {
    const fs::path p = test::disc_folder() / name;
    write_bytes(p, bytes);
    return p;
}

// Every layout, with and without a sheet, gives the same files.
struct LayoutCase {
    // Also the stem of the image and sheet files, so it must differ from case to case.
    std::string name;
    std::optional<RawKind> raw;  // none: the ISO itself
    std::string sheet_mode;      // empty: no sheet
};

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, ReadTheSameFilesAsTheIso) {
    const LayoutCase& c = GetParam();
    const Bytes iso = test::sample_iso_bytes();
    // First the image itself; when the case has a sheet, the variable is then pointed at the
    // sheet, so that the reader has to find the image through it.
    fs::path image = write_disc(c.name + ".img", c.raw ? test::raw_from_iso(iso, *c.raw) : iso);
    if (!c.sheet_mode.empty()) {
        image = write_disc(c.name + ".cue", "FILE \"" + c.name + ".img\" BINARY\n  TRACK 01 " +
                                                c.sheet_mode + "\n    INDEX 01 00:00:00\n");
    }
    const Disc d = Disc::open(image.string());
    EXPECT_EQ(d.volume().volume_id, "KORVELIN");
    EXPECT_EQ(d.volume().system_id, "PLAYSTATION");
    // An ASSERT, because the next line would otherwise follow a null pointer.
    ASSERT_NE(d.boot_entry(), nullptr);
    EXPECT_EQ(d.boot_entry()->path, "\\HELLO.EXE;1");
    for (const auto& [name, bytes] : test::sample_files())
        EXPECT_EQ(read_entry(d, name), bytes) << name;
    // The text after << is evaluated just when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(d.warnings().empty()) << d.warnings().front();
}

// The four layouts come first without a sheet, where the reader has to tell them from the bytes
// alone, then again with one that declares them rightly. One mode is in lower case, so the
// spelling of modes must not depend on case.
INSTANTIATE_TEST_SUITE_P(
    Disc, Layouts,
    ::testing::Values(LayoutCase{"iso", std::nullopt, ""},
                      LayoutCase{"mode1", RawKind::mode1_2352, ""},
                      LayoutCase{"mode2", RawKind::mode2_form1_2352, ""},
                      LayoutCase{"m2_2336", RawKind::mode2_2336, ""},
                      LayoutCase{"iso_sheet", std::nullopt, "MODE1/2048"},
                      LayoutCase{"mode1_sheet", RawKind::mode1_2352, "MODE1/2352"},
                      LayoutCase{"mode2_sheet", RawKind::mode2_form1_2352, "mode2/2352"},
                      LayoutCase{"m2_2336_sheet", RawKind::mode2_2336, "MODE2/2336"}),
    CaseName());

// A sheet that says otherwise than the sectors is read past, with a warning naming the track.
TEST(DiscSheet, ThatContradictsTheDataIsWarnedOf) {
    // The file is written as liar.bin but the sheet asks for LIAR.BIN, so this also checks that
    // the image is found whatever the case of its name. The sheet has CRLF line ends as well.
    write_disc("liar.bin", test::raw_from_iso(test::sample_iso_bytes(), RawKind::mode2_form1_2352));
    const fs::path cue = write_disc(
        "liar.cue", "FILE \"LIAR.BIN\" BINARY\r\n TRACK 01 MODE1/2048\r\n INDEX 01 00:00:00\r\n");
    const Disc d = Disc::open(cue.string());
    EXPECT_EQ(read_entry(d, "HELLO.EXE"), file_bytes("HELLO.EXE"));
    // The count is asserted before the first warning is looked at, since indexing an empty list is
    // undefined.
    ASSERT_EQ(d.warnings().size(), 1u);
    EXPECT_EQ(d.warnings()[0],
              "track 1 (LIAR.BIN) is declared as 2048-byte sectors, but holds raw 2352-byte Mode 2 "
              "sectors; read as what it holds");
}

// Two BIN files, the second an audio track after a pregap: the data track's sectors keep their
// numbers and the audio is never read as data.
TEST(DiscSheet, WithTwoFilesAndAnAudioTrack) {
    write_disc("two-data.bin", test::raw_from_iso(test::sample_iso_bytes(), RawKind::mode1_2352));
    // 300 sectors of one repeated byte, with no sync pattern among them. The PREGAP in the sheet
    // adds 150 sectors that are in neither file; as the data track comes first, its sector numbers
    // do not move.
    write_disc("two-audio.bin", Bytes(2352 * 300, '\x11'));
    const fs::path cue = write_disc("two.cue",
                                    "REM two files\n"
                                    "FILE \"two-data.bin\" BINARY\n"
                                    "  TRACK 01 MODE1/2352\n"
                                    "    INDEX 01 00:00:00\n"
                                    "FILE \"two-audio.bin\" BINARY\n"
                                    "  TRACK 02 AUDIO\n"
                                    "    PREGAP 00:02:00\n"
                                    "    INDEX 01 00:00:00\n");
    const Disc d = Disc::open(cue.string());
    for (const auto& [name, bytes] : test::sample_files()) EXPECT_EQ(read_entry(d, name), bytes);
    EXPECT_TRUE(d.warnings().empty());
}

// The spellings of the BOOT line that real discs use.
struct BootCase {
    std::string name;
    std::string text;
    // None when the text has no BOOT line to find.
    std::optional<std::string> path;
};
class BootLines : public ::testing::TestWithParam<BootCase> {};
TEST_P(BootLines, NameTheFileTheConsoleBoots) {
    const std::optional<disc::BootLine> b = disc::parse_boot_line(GetParam().text);
    // Asserts that both are present or both absent, so the check below can open the two optionals
    // after testing just one.
    ASSERT_EQ(b.has_value(), GetParam().path.has_value());
    if (b) {
        EXPECT_EQ(b->path, *GetParam().path);
    }
}
// The path comes back with a leading backslash even where the line has none, keeps the case it was
// written in, and ends before a blank, a NUL or a 0x1A byte. A version is kept when given and not
// added when missing. The nul_padding case passes its length, 21 characters and 3 NULs, because a
// string built from the bare literal would stop at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Disc, BootLines,
    ::testing::Values(
        BootCase{"usual", "BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\n", "\\SLUS_012.34;1"},
        BootCase{"no_blanks", "BOOT=cdrom:\\SLUS_012.34;1", "\\SLUS_012.34;1"},
        BootCase{"no_version", "BOOT = cdrom:\\SLUS_012.34", "\\SLUS_012.34"},
        BootCase{"cdrom0", "BOOT = cdrom0:\\SCES_000.01;1", "\\SCES_000.01;1"},
        BootCase{"lower_case", "boot = CDROM:\\slps_000.01;1", "\\slps_000.01;1"},
        BootCase{"tabs", "\tBOOT\t=\tcdrom:\\MAIN.EXE;1\t\n", "\\MAIN.EXE;1"},
        BootCase{"no_backslash", "BOOT = cdrom:PSX.EXE;1", "\\PSX.EXE;1"},
        BootCase{"in_a_folder", "BOOT = cdrom:\\BIN\\MAIN.EXE;1", "\\BIN\\MAIN.EXE;1"},
        BootCase{"with_argument", "BOOT = cdrom:\\MAIN.EXE;1 arg", "\\MAIN.EXE;1"},
        BootCase{"after_other_lines", "TCB = 4\nEVENT = 10\nBOOT = cdrom:\\A.EXE;1\n", "\\A.EXE;1"},
        BootCase{"nul_padding", std::string("BOOT = cdrom:\\A.EXE;1\0\0\0", 24), "\\A.EXE;1"},
        BootCase{"end_of_file_byte", "BOOT = cdrom:\\A.EXE;1\x1A", "\\A.EXE;1"},
        BootCase{"lone_cr", "BOOT = cdrom:\\A.EXE;1\rTCB = 4\rEVENT = 10\r", "\\A.EXE;1"},
        BootCase{"none", "TCB = 4\nSTACK = 801FFFF0\n", std::nullopt},
        BootCase{"boot2_is_not_boot", "BOOT2 = cdrom0:\\SLUS_200.00;1\n", std::nullopt}),
    CaseName());

TEST(DiscFind, IgnoresCaseVersionAndSeparator) {
    const Disc d = Disc::open(test::sample_iso().string());
    // One file in five spellings: both separators, with and without a leading one, in either case,
    // with the version or without, and with the device name in front.
    for (const char* path : {"\\DATA\\OVL.BIN;1", "DATA/OVL.BIN", "data\\ovl.bin", "/data/ovl.bin",
                             "cdrom:\\DATA\\OVL.BIN;1"}) {
        const disc::DiscEntry* e = d.find(path);
        ASSERT_NE(e, nullptr) << path;
        EXPECT_EQ(e->path, "\\DATA\\OVL.BIN;1");
    }
    // A version may be left out, but one that is given has to match. A bare file name is looked
    // for in the root alone, not in the folders.
    EXPECT_EQ(d.find("DATA/OVL.BIN;2"), nullptr);
    EXPECT_EQ(d.find("OVL.BIN"), nullptr);
}

TEST(DiscExecutables, BootFileFirst) {
    const Disc d = Disc::open(test::sample_iso().string());
    std::vector<std::string> paths;
    for (const disc::DiscEntry* e : disc::executables(d)) paths.push_back(e->path);
    // The boot file leads although \BIN would sort before \HELLO.EXE.
    EXPECT_EQ(paths, (std::vector<std::string>{"\\HELLO.EXE;1", "\\BIN\\TOOL.EXE;1"}));
}

// Names from a disc stay inside the output folder on every system.
TEST(DiscOutputNames, StayInsideTheFolderAndApart) {
    const std::vector<std::string> paths{"\\BIN\\MAIN.EXE;1",
                                         "\\..;1",
                                         "\\A\\..\\B.EXE;1",
                                         "\\C:\\X.EXE;1",
                                         "\\NUL.EXE;1",
                                         "\\ESC\x1b.EXE;1",
                                         "\\main.exe;1",
                                         "\\MAIN.EXE;1",
                                         "\\Main.Exe;2",
                                         "\\DOTS...;1",
                                         "\\TOOL.EXE.TXT\\A.EXE;1",
                                         "\\tool.exe;1"};
    // Each result stands at the index of its path. Clashes are judged without regard to case and
    // per folder: BIN/MAIN.EXE does not count against main.exe, but MAIN.EXE and Main.Exe become
    // ~2 and ~3. They are also judged with the suffix on: tool.exe would become tool.exe.txt,
    // which is the folder TOOL.EXE.TXT, so it gets ~2.
    const std::vector<std::string> names = disc::output_names(paths, ".txt");
    EXPECT_EQ(names,
              (std::vector<std::string>{"BIN/MAIN.EXE.txt", "_.txt", "A/_/B.EXE.txt",
                                        "C_/X.EXE.txt", "_NUL.EXE.txt", "ESC_.EXE.txt",
                                        "main.exe.txt", "MAIN.EXE~2.txt", "Main.Exe~3.txt",
                                        "DOTS.txt", "TOOL.EXE.TXT/A.EXE.txt", "tool.exe~2.txt"}));
}

// Sheets the reader refuses, each with the line that it cannot use.
struct SheetCase {
    std::string name;
    std::string text;
    // The whole text of the error, not a part of it, so a change of wording in the parser has to
    // be made here too.
    std::string message;
};
class BadSheets : public ::testing::TestWithParam<SheetCase> {};
TEST_P(BadSheets, AreRefusedWithTheLine) {
    try {
        disc::parse_cue_sheet(GetParam().text);
        FAIL() << "no error";
    } catch (const DiscError& e) {
        EXPECT_EQ(e.what(), GetParam().message);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Disc, BadSheets,
    ::testing::Values(
        SheetCase{"unknown_mode", "FILE \"a.bin\" BINARY\nTRACK 01 MODE3/2352\nINDEX 01 00:00:00\n",
                  "sheet line 2: unknown track mode 'MODE3/2352'"},
        SheetCase{"wave", "FILE \"a.wav\" WAVE\n",
                  "sheet line 1: files of type WAVE are not read; only BINARY"},
        SheetCase{"track_first", "TRACK 01 MODE1/2048\n", "sheet line 1: TRACK before any FILE"},
        SheetCase{"bad_time", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n",
                  "sheet line 3: bad time '00:60:00'"},
        SheetCase{"no_index",
                  "FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                  "sheet line 3: track 1 has no INDEX 01"},
        SheetCase{"no_track", "REM nothing\nFILE a.bin BINARY\n", "the sheet names no track"}),
    CaseName());

// Broken images: each gets a DiscError naming what is wrong, never a crash or a hang.
struct BrokenCase {
    std::string name;
    // Gets the bytes after they are put in the raw layout, so its offsets must use that layout's
    // sector size: 2048 for the ISO, 2352 for the raw ones here.
    std::function<Bytes(Bytes)> damage;  // of the image's bytes
    std::optional<RawKind> raw;          // the image's layout; none for the ISO
    std::string message;                 // what the error says, in part
};
class BrokenDiscs : public ::testing::TestWithParam<BrokenCase> {};

std::uint32_t le32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    // The cast matters where char is signed: a byte such as 0x80 would otherwise widen to
    // 0xFFFFFF80 and set all the bits above it.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}
// One byte of an image changed.
// Not inlined: GCC 12 otherwise takes the moved string for an empty one and warns.
[[gnu::noinline]] Bytes poke(Bytes b, std::size_t at, char v) {
    // An offset past the end changes nothing.
    if (at < b.size()) b[at] = v;
    return b;
}
// ISO 9660 stores such numbers twice, little-endian and then big-endian. This changes the first
// copy and leaves the second as it was.
void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b = poke(std::move(b), at + i, static_cast<char>(v >> (8 * i)));
}
// Where the root directory is, and its first record after "." and "..".
std::size_t root_at(const Bytes& iso) {
    // Sector 16 holds the volume descriptor, byte 156 of it starts the root's directory record,
    // and byte 2 of a record is its first sector. A root at sector 20 gives 40960.
    return std::size_t{le32(iso, 16 * 2048 + 156 + 2)} * 2048;
}
std::size_t first_record(const Bytes& iso) {
    // The first byte of a record is its length, so adding it steps to the next record. Two records
    // of 34 bytes put the result 68 bytes past the root's start.
    std::size_t at = root_at(iso);
    at += static_cast<std::uint8_t>(iso[at]);
    return at + static_cast<std::uint8_t>(iso[at]);
}

// Records of 200 bytes after the root's own, until one crosses the end of its sector.
Bytes fill_root_past_its_sector(Bytes b) {
    // Walks to the zero length byte that ends the records in use.
    std::size_t at = first_record(b);
    while (b[at] != 0) at += static_cast<std::uint8_t>(b[at]);
    const std::size_t end = root_at(b) + 2048;
    // If 300 bytes are in use, records start at 300, 500 and so on to 1900, and the last would end
    // at 2100, past 2048. This needs a remainder that is no multiple of 200; with 248 bytes in use
    // the last record would just fit.
    for (; at < end; at += 200) {
        b = poke(std::move(b), at, static_cast<char>(200));
        // Byte 32 is the length of the name and byte 33 its first character. The other bytes are
        // the sector's zero padding, so the record has no directory flag.
        b = poke(std::move(b), at + 32, 1);
        b = poke(std::move(b), at + 33, 'X');
    }
    return b;
}

TEST_P(BrokenDiscs, GetAClearError) {
    const BrokenCase& c = GetParam();
    const Bytes iso = test::sample_iso_bytes();
    const fs::path image =
        write_disc(c.name + ".img", c.damage(c.raw ? test::raw_from_iso(iso, *c.raw) : iso));
    try {
        const Disc d = Disc::open(image.string());
        // Opening may succeed on a damaged image, so each file is read as well. An error from
        // either step ends in the catch below.
        for (const disc::DiscEntry& e : d.files())
            if (!e.record.directory) d.read(e);
        FAIL() << "no error";
    } catch (const DiscError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// Each damage spoils one thing and leaves the rest readable, so that the error can be pinned to
// it. In short_record the length becomes 20, below the 33 bytes that come before a record's name.
INSTANTIATE_TEST_SUITE_P(
    Disc, BrokenDiscs,
    ::testing::Values(
        BrokenCase{"no_descriptor",
                   [](Bytes b) {
                       // Zeroes the descriptor but keeps the size, so the image is still a whole
                       // number of sectors.
                       b.replace(16 * 2048, 2048, 2048, '\0');
                       return b;
                   },
                   std::nullopt, "is no disc image: no volume descriptor"},
        BrokenCase{"ragged_size", [](Bytes b) { return b + "x"; }, std::nullopt,
                   "no multiple of its 2048-byte sectors"},
        BrokenCase{"directory_loop",
                   [](Bytes b) {
                       // The first folder's extent made the root's.
                       std::size_t at = first_record(b);
                       while (!(b[at + 25] & 2)) at += static_cast<std::uint8_t>(b[at]);
                       // The walk above stops at the first record with the directory flag, bit 1
                       // of byte 25. It relies on the sample having a folder in its root: at the
                       // zero length after the last record it would no longer move on.
                       set_le32(b, at + 2, le32(b, 16 * 2048 + 156 + 2));
                       return b;
                   },
                   std::nullopt, "the directory records loop"},
        BrokenCase{"short_record", [](Bytes b) { return poke(std::move(b), first_record(b), 20); },
                   std::nullopt, "shorter than its fixed part"},
        BrokenCase{"record_past_sector", fill_root_past_its_sector, std::nullopt,
                   "runs past its sector"},
        BrokenCase{"directory_past_image",
                   [](Bytes b) {
                       set_le32(b, 16 * 2048 + 156 + 2, 0x00FFFFFF);
                       return b;
                   },
                   std::nullopt, "runs past the end of the image"},
        BrokenCase{"file_past_image",
                   [](Bytes b) {
                       // Byte 10 of a record is its data length. The start stays valid and the end
                       // moves to about 2 GiB, far beyond the image.
                       set_le32(b, first_record(b) + 10, 0x7FFFFFFF);
                       return b;
                   },
                   std::nullopt, "runs past the end of the image"},
        BrokenCase{"broken_sync",
                   [](Bytes b) { return poke(std::move(b), std::size_t{16} * 2352 + 5, 0); },
                   RawKind::mode1_2352, "sector 16: broken sync"},
        BrokenCase{"broken_header",
                   [](Bytes b) { return poke(std::move(b), std::size_t{16} * 2352 + 15, 3); },
                   RawKind::mode1_2352, "sector 16: broken header (mode 3)"},
        BrokenCase{"header_of_another_sector",
                   [](Bytes b) { return poke(std::move(b), std::size_t{16} * 2352 + 14, 0x20); },
                   RawKind::mode2_form1_2352, "sector 16: broken header (it says 00:02:20)"},
        BrokenCase{"block_size",
                   [](Bytes b) {
                       // The block size is a 16-bit number, low byte first: 00 01 is 256, where
                       // 2048 would be 00 08.
                       return poke(poke(std::move(b), 16 * 2048 + 128, 0), 16 * 2048 + 129, 1);
                   },
                   std::nullopt, "logical blocks of 256 bytes"}),
    CaseName());

// A Form 1 sector whose EDC does not match is used as read, with a warning naming it.
TEST(DiscSectors, EdcMismatchIsAWarning) {
    const Bytes iso = test::sample_iso_bytes();
    Bytes raw = test::raw_from_iso(iso, RawKind::mode2_form1_2352);
    // The undamaged image is opened first, just to learn where the file starts. It has a file name
    // of its own, so the damaged copy does not overwrite it.
    const Disc clean = Disc::open(write_disc("edc-clean.bin", raw).string());
    const std::uint32_t lba = clean.find("HELLO.EXE")->record.lba;
    // 2072 is 16 bytes of sync and header, 8 of subheader and 2048 of data. XOR with a value other
    // than zero changes the byte whatever it was.
    raw[std::size_t{lba} * 2352 + 2072] ^= 0x5A;  // the EDC, not the data
    const Disc d = Disc::open(write_disc("edc.bin", raw).string());
    EXPECT_EQ(read_entry(d, "HELLO.EXE"), file_bytes("HELLO.EXE"));
    // Checked after the file has been read, since a mismatch can be noticed no earlier than its
    // sector is read. The sector must be named once only.
    EXPECT_EQ(d.warnings(),
              (std::vector<std::string>{"sector " + std::to_string(lba) +
                                        ": the EDC does not match; its data is used as read"}));
}

// Whatever its name, a file that begins as a CHD does is read as one (tests/disc/chd_test.cpp
// has the rest).
TEST(DiscSectors, ContainersAreKnownByTheirMagic) {
    // The name says ISO and the zeros after the magic give version 0. An error about that version
    // shows that the CHD reader was chosen by content, as these 208 bytes are no whole 2048-byte
    // sector either.
    const fs::path chd = write_disc("game.iso", Bytes("MComprHD") + Bytes(200, '\0'));
    try {
        Disc::open(chd.string());
        FAIL();
    } catch (const DiscError& e) {
        EXPECT_NE(std::string(e.what()).find("a CHD of version 0"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace korvelin
