// CHD images against the tool that writes them: test discs made here are compressed with
// `chdman createcd` with each codec, and every sector read through the CHD must be the same as
// in the image `chdman extractcd` gives back. Damaged CHDs are made from good ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cd_ecc.hpp"
#include "chd.hpp"
#include "chd_file.hpp"
#include "disc_maker.hpp"
#include "process.hpp"

namespace korvelin::disc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The EDC of a data sector: a CRC-32 with the polynomial 0xD8018001 (reflected), from zero.
std::uint32_t edc(const std::uint8_t* p, std::size_t n) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xD8018001u : 0);
    }
    return crc;
}

std::uint8_t bcd(unsigned v) {
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// A raw sector for user data at sector number lba: Mode 1, or Mode 2 Form 1 with a subheader.
Bytes raw_sector(const std::uint8_t* user, unsigned lba, bool mode2) {
    Bytes s(RAW_SECTOR_BYTES, 0);
    std::copy(std::begin(SECTOR_SYNC), std::end(SECTOR_SYNC), s.begin());
    const unsigned at = lba + 150;
    s[12] = bcd(at / 75 / 60);
    s[13] = bcd(at / 75 % 60);
    s[14] = bcd(at % 75);
    s[15] = mode2 ? 2 : 1;
    const std::size_t data = mode2 ? 24 : 16;
    if (mode2) s[18] = s[22] = 0x08;  // subheader: data, Form 1
    std::copy(user, user + 2048, s.begin() + static_cast<long>(data));
    const std::size_t from = mode2 ? 16 : 0;
    const std::uint32_t e = edc(s.data() + from, data + 2048 - from);
    for (int i = 0; i < 4; ++i) s[data + 2048 + i] = static_cast<std::uint8_t>(e >> (8 * i));
    write_sector_ecc(std::span<std::uint8_t, RAW_SECTOR_BYTES>(s.data(), RAW_SECTOR_BYTES));
    return s;
}

Bytes raw_image(const Bytes& iso, bool mode2) {
    Bytes out;
    for (std::size_t lba = 0; lba * 2048 < iso.size(); ++lba) {
        const Bytes s = raw_sector(iso.data() + lba * 2048, static_cast<unsigned>(lba), mode2);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// Every stored sector of every track, one track after another.
Bytes all_sectors(const SectorSource& source) {
    Bytes out;
    for (std::size_t t = 0; t < source.tracks().size(); ++t) {
        const TrackInfo& info = source.tracks()[t];
        Bytes track(std::size_t{info.sector_count} * info.sector_size);
        source.read(t, 0, info.sector_count, track);
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

class ChdTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test::have_tool("chdman") || !test::have_tool("genisoimage")) return;
        dir_ = new TempDir;
        const fs::path root = *dir_ / "root";
        fs::create_directories(root);
        write_all(root / "SYSTEM.CNF", Bytes{'B', 'O', 'O', 'T', '=', 'c', 'd', 'r', 'o', 'm', ':',
                                             '\\', 'A', '.', 'E', 'X', 'E', '\r', '\n'});
        write_all(root / "A.EXE", random_bytes(100000, 1));
        // Half random, half repeating, so that hunks compress in different ways.
        Bytes data = random_bytes(150000, 2);
        data.resize(300000, 0x5A);
        write_all(root / "DATA.BIN", data);
        run("genisoimage -quiet -V TEST -o " + (*dir_ / "disc.iso").string() + " " + root.string());
        const Bytes iso = read_all(*dir_ / "disc.iso");
        write_all(*dir_ / "mode1.bin", raw_image(iso, false));
        write_all(*dir_ / "mode2.bin", raw_image(iso, true));
        write_all(*dir_ / "audio.bin", random_bytes(2352 * 301, 3));
        std::ofstream(*dir_ / "mode1.cue") << "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n"
                                              "    INDEX 01 00:00:00\n";
        std::ofstream(*dir_ / "mode2.cue") << "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                              "    INDEX 01 00:00:00\n";
        if (test::have_tool("vcdxbuild")) {
            fs::create_directories(*dir_ / "vcd");
            const std::string exe = test::make_exe(0x80010000, 8192, 5);
            test::make_vcd(*dir_ / "vcd",
                           {{"SYSTEM.CNF", "BOOT = cdrom:\\GAME.EXE;1\r\n"}, {"GAME.EXE", exe}},
                           {{"MOVIE.STR", test::form2_sectors({"frame one", "frame two"})}});
        }
        std::ofstream(*dir_ / "two.cue") << "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                            "    INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n"
                                            "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                                            "    INDEX 01 00:00:00\n";
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "chdman (mame-tools) or genisoimage is not installed";
    }

    // The CHD of an image with the given codecs, and the image chdman extracts from it.
    static fs::path make_chd(const std::string& image, const std::string& codecs) {
        std::string name = image + "." + codecs + ".chd";
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path chd = *dir_ / name;
        if (!fs::exists(chd)) {
            run("chdman createcd -f -i " + (*dir_ / image).string() + " -o " + chd.string() +
                " -c " + codecs);
            run("chdman extractcd -f -i " + chd.string() + " -o " + chd.string() + ".cue -ob " +
                chd.string() + ".bin");
        }
        return chd;
    }

    static TempDir* dir_;
};

TempDir* ChdTest::dir_ = nullptr;

struct ImageCase {
    const char* name;
    const char* image;
    const char* codecs;
    std::size_t tracks;
};

class ChdSectors : public ChdTest, public ::testing::WithParamInterface<ImageCase> {};

// The sectors of each track of the one BIN that chdman extractcd writes, by its sheet: from
// INDEX 01 to the next track's INDEX 00 (or 01), pregaps left out as the disc readers do.
std::vector<Bytes> extracted_tracks(const fs::path& cue, const Bytes& bin) {
    struct Track {
        std::size_t sector = 2352;
        std::optional<std::size_t> index0 = std::nullopt;
        std::size_t index1 = 0;
    };
    std::vector<Track> tracks;
    std::ifstream in(cue);
    for (std::string word; in >> word;) {
        if (word == "TRACK") {
            std::string number, mode;
            in >> number >> mode;
            tracks.push_back({.sector = mode.ends_with("/2048") ? 2048u : 2352u});
        } else if (word == "INDEX") {
            std::string n, time;
            in >> n >> time;
            const std::size_t frames = std::stoul(time.substr(0, 2)) * 60 * 75 +
                                       std::stoul(time.substr(3, 2)) * 75 +
                                       std::stoul(time.substr(6, 2));
            if (n == "00") tracks.back().index0 = frames;
            if (n == "01") tracks.back().index1 = frames;
        }
    }
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::size_t size = tracks[i].sector;  // one FILE: every track's sectors alike
        const std::size_t end = i + 1 < tracks.size()
                                    ? tracks[i + 1].index0.value_or(tracks[i + 1].index1) * size
                                    : bin.size();
        out.emplace_back(bin.begin() + static_cast<long>(tracks[i].index1 * size),
                         bin.begin() + static_cast<long>(end));
    }
    return out;
}

TEST_P(ChdSectors, EverySectorIsTheExtractedImages) {
    const ImageCase& c = GetParam();
    if (!fs::exists(*dir_ / c.image)) GTEST_SKIP() << c.image << " needs vcdxbuild (vcdimager)";
    const fs::path chd = make_chd(c.image, c.codecs);
    const auto source = open_chd(chd.string());
    ASSERT_EQ(source->tracks().size(), c.tracks);
    const std::vector<Bytes> want =
        extracted_tracks(chd.string() + ".cue", read_all(chd.string() + ".bin"));
    ASSERT_EQ(want.size(), c.tracks);
    for (std::size_t t = 0; t < c.tracks; ++t) {
        const TrackInfo& info = source->tracks()[t];
        Bytes got(std::size_t{info.sector_count} * info.sector_size);
        source->read(t, 0, info.sector_count, got);
        ASSERT_EQ(got.size(), want[t].size()) << "track " << t + 1;
        EXPECT_TRUE(got == want[t]) << "track " << t + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ChdSectors,
    ::testing::Values(ImageCase{"iso_cdlz", "disc.iso", "cdlz", 1},
                      ImageCase{"iso_cdzl", "disc.iso", "cdzl", 1},
                      ImageCase{"iso_cdfl", "disc.iso", "cdfl", 1},
                      ImageCase{"iso_none", "disc.iso", "none", 1},
                      ImageCase{"mode1_cdlz", "mode1.cue", "cdlz", 1},
                      ImageCase{"mode1_cdzl", "mode1.cue", "cdzl", 1},
                      ImageCase{"mode2_cdlz", "mode2.cue", "cdlz", 1},
                      ImageCase{"mode2_all", "mode2.cue", "cdlz,cdzl,cdfl", 1},
                      ImageCase{"two_tracks_all", "two.cue", "cdlz,cdzl,cdfl", 2},
                      ImageCase{"two_tracks_cdfl", "two.cue", "cdfl", 2},
                      ImageCase{"vcd_form2_all", "vcd/vcd.cue", "cdlz,cdzl,cdfl", 2}),
    [](const auto& p) { return std::string(p.param.name); });

// The repeated sectors of the test disc's data file make hunks that chdman stores as
// references to an earlier hunk; the sector tests read them.
TEST_F(ChdTest, RepeatedHunksAreStoredAsReferences) {
    const fs::path chd = make_chd("disc.iso", "cdlz");
    const ChdFile file(open_file_bytes(chd.string()), chd.string());
    EXPECT_TRUE(std::any_of(file.map().begin(), file.map().end(),
                            [](const HunkEntry& e) { return e.kind == HunkKind::self; }));
}

TEST_F(ChdTest, TracksCarryTheirLayoutAndDiscPosition) {
    const auto source = open_chd(make_chd("two.cue", "cdlz,cdzl,cdfl").string());
    const auto tracks = source->tracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].declared, SectorLayout::raw_2352);
    EXPECT_EQ(tracks[0].first_lba, 0u);
    EXPECT_EQ(tracks[1].declared, SectorLayout::audio_2352);
    EXPECT_EQ(tracks[1].sector_count, 301u);
    EXPECT_EQ(tracks[1].first_lba, tracks[0].sector_count + 150);  // after the 2 s pregap
    EXPECT_NE(tracks[1].origin.find("track 2"), std::string::npos);
}

// The frames' error correction, as written here for Mode 1 and Mode 2 Form 1, is what chdman
// checks before it leaves sync and correction out (a flag bit per frame at the front of each
// cdlz hunk), so the sector tests above read frames whose correction was made again.
TEST_F(ChdTest, FramesHaveTheirCorrectionLeftOutAndMadeAgain) {
    for (const char* image : {"mode1.cue", "mode2.cue"}) {
        const fs::path chd = make_chd(image, "cdlz");
        const ChdFile file(open_file_bytes(chd.string()), chd.string());
        const HunkEntry& first = file.map().front();
        ASSERT_EQ(first.kind, HunkKind::codec0) << image;
        Bytes flags(1);
        ASSERT_TRUE(open_file_bytes(chd.string())->read_at(first.offset, flags));
        EXPECT_EQ(flags[0], 0xFF) << image;
    }
}

// vcdimager writes Mode 2 Form 1 sectors with their error correction: the same bytes come out
// here, so the correction chdman leaves out is made again as it was.
TEST_F(ChdTest, ErrorCorrectionIsVcdimagers) {
    if (!fs::exists(*dir_ / "vcd" / "vcd.bin")) GTEST_SKIP() << "needs vcdxbuild (vcdimager)";
    const Bytes image = read_all(*dir_ / "vcd" / "vcd.bin");
    std::size_t checked = 0;
    for (std::size_t at = 0; at + RAW_SECTOR_BYTES <= image.size(); at += RAW_SECTOR_BYTES) {
        Bytes sector(image.begin() + static_cast<long>(at),
                     image.begin() + static_cast<long>(at + RAW_SECTOR_BYTES));
        const bool form1 = sector[15] == 2 && (sector[18] & 0x20) == 0;
        if (!form1 || !std::equal(std::begin(SECTOR_SYNC), std::end(SECTOR_SYNC), sector.begin()))
            continue;
        const Bytes stored = sector;
        std::fill(sector.begin() + ECC_P_OFFSET, sector.end(), 0);
        write_sector_ecc(
            std::span<std::uint8_t, RAW_SECTOR_BYTES>(sector.data(), RAW_SECTOR_BYTES));
        ASSERT_TRUE(sector == stored) << "sector " << at / RAW_SECTOR_BYTES;
        ++checked;
    }
    EXPECT_GT(checked, 100u);
}

// The program lists the boot executable of a CHD as of the BIN/CUE it was made from, and its
// file table the same but for the disc's name.
TEST_F(ChdTest, TheProgramListsACHDAsItsImage) {
    if (!fs::exists(*dir_ / "vcd" / "vcd.cue")) GTEST_SKIP() << "needs vcdxbuild (vcdimager)";
    const fs::path chd = make_chd("vcd/vcd.cue", "cdlz,cdzl,cdfl");
    for (const std::string option : {"--disc", "--disc-files"}) {
        const auto a =
            test::run_process(KORVELIN_EXE,
                              {KORVELIN_EXE, option, (*dir_ / "vcd" / "vcd.cue").string(),
                               (*dir_ / "from_cue.txt").string()},
                              dir_->path());
        const auto b = test::run_process(
            KORVELIN_EXE, {KORVELIN_EXE, option, chd.string(), (*dir_ / "from_chd.txt").string()},
            dir_->path());
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        std::string cue_text, chd_text;
        for (const auto& [path, text] :
             {std::pair{"from_cue.txt", &cue_text}, std::pair{"from_chd.txt", &chd_text}}) {
            const Bytes bytes = read_all(*dir_ / path);
            text->assign(bytes.begin(), bytes.end());
        }
        if (option == "--disc-files") {
            // The first line names the disc.
            cue_text = cue_text.substr(cue_text.find('\n'));
            chd_text = chd_text.substr(chd_text.find('\n'));
        }
        EXPECT_FALSE(cue_text.empty());
        EXPECT_EQ(cue_text, chd_text) << option;
    }
}

// A copy of a good CHD with bytes changed, and the message opening or reading it gives.
struct DamageCase {
    const char* name;
    void (*damage)(Bytes& chd, const ChdFile& good);
    const char* message;
};

class ChdDamage : public ChdTest, public ::testing::WithParamInterface<DamageCase> {};

std::size_t find_text(const Bytes& b, const std::string& text) {
    const auto at = std::search(b.begin(), b.end(), text.begin(), text.end());
    return static_cast<std::size_t>(at - b.begin());
}

TEST_P(ChdDamage, IsRefusedWithAMessage) {
    const fs::path good = make_chd("mode2.cue", "cdlz,cdzl,cdfl");
    Bytes bytes = read_all(good);
    const ChdFile file(open_file_bytes(good.string()), "good.chd");
    GetParam().damage(bytes, file);
    try {
        const auto source = open_chd(memory_bytes(bytes), "bad.chd");
        all_sectors(*source);
        FAIL() << "no error";
    } catch (const DiscError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
        // Opening names the file; what goes wrong in a hunk read later, the disc reader names.
        const std::string what = e.what();
        EXPECT_TRUE(what.starts_with("'bad.chd': ") || what.starts_with("hunk ")) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ChdDamage,
    ::testing::Values(
        DamageCase{"tag", [](Bytes& b, const ChdFile&) { b[0] = 'X'; }, "not a CHD file"},
        DamageCase{"version", [](Bytes& b, const ChdFile&) { b[15] = 4; },
                   "a CHD of version 4; Korvelin reads version 5"},
        DamageCase{"parent", [](Bytes& b, const ChdFile&) { b[110] = 1; },
                   "needs its parent CHD; Korvelin does not read delta images"},
        DamageCase{"map_crc",
                   [](Bytes& b, const ChdFile& f) { b[f.header().map_offset + 10] ^= 1; },
                   "the hunk map's CRC does not match"},
        DamageCase{"hunk_data",
                   [](Bytes& b, const ChdFile& f) {
                       const HunkEntry& e = f.map()[3];
                       for (std::size_t i = 0; i < e.length; i += 7) b[e.offset + i] ^= 0x55;
                   },
                   "hunk 3 (sectors 24 to 31): "},
        DamageCase{"truncated", [](Bytes& b, const ChdFile&) { b.resize(b.size() / 2); },
                   "the file ends"},
        DamageCase{"logical_size", [](Bytes& b, const ChdFile&) { b[32] = b[33] = b[34] = 0x7F; },
                   "more than the file can hold"},
        DamageCase{"frames", [](Bytes& b, const ChdFile&) { b[find_text(b, "FRAMES:") + 7] = '9'; },
                   "its track metadata needs"},
        DamageCase{"track_type",
                   [](Bytes& b, const ChdFile&) { b[find_text(b, "TYPE:MODE2") + 5] = 'X'; },
                   "track 1 has the unknown type XODE2_RAW"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ChdOpen, NamesTheFileItCannotOpen) {
    try {
        open_chd("/nonexistent/disc.chd");
        FAIL() << "no error";
    } catch (const DiscError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/disc.chd"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvelin::disc
