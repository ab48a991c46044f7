// The reader against readers this project did not write, run as programs: iso-info and cd-info
// list the same files at the same sectors and sizes, bchunk gives the same user data from a
// BIN/CUE, and vcdxbuild's Form 2 files come back with their subheaders.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "disc.hpp"
#include "sample_disc.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using disc::Disc;
using test::Bytes;

// (path in upper case without version, first sector, size)
using Row = std::tuple<std::string, std::uint32_t, std::uint64_t>;

std::set<Row> our_rows(const Disc& d) {
    std::set<Row> rows;
    for (const disc::DiscEntry& e : d.files()) {
        if (e.record.directory) continue;
        std::string p = e.path.substr(0, e.path.find(';'));
        for (char& c : p) c = static_cast<char>(c == '\\' ? '/' : std::toupper(c));
        rows.insert({p, e.record.lba, e.record.size});
    }
    return rows;
}

// The files of an iso-info -l or cd-info --iso9660 listing: "/DIR/:" heads a folder, each file
// "... [LSN    36]      4096 (ISO size) date  NAME".
std::set<Row> listed_rows(const std::string& listing) {
    std::set<Row> rows;
    std::string folder = "/";
    const std::regex head("^(/.*/):$");
    const std::regex file(R"(^\s+-\S*.*\[LSN\s+(\d+)\]\s+(\d+)(?:\s+\(\s*(\d+)\))?\s.*\s(\S+)$)");
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, head)) {
            folder = m[1];
        } else if (std::regex_match(line, m, file)) {
            std::string name = folder + m[4].str();
            name = name.substr(0, name.find(';'));
            for (char& c : name) c = static_cast<char>(std::toupper(c));
            // cd-info shows a Form 2 file's data bytes first and its recorded size in brackets.
            const std::string size = m[3].matched ? m[3].str() : m[2].str();
            rows.insert({name, static_cast<std::uint32_t>(std::stoul(m[1])), std::stoull(size)});
        }
    }
    return rows;
}

class Oracle : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"xorriso", "iso-info", "cd-info", "bchunk", "vcdxbuild"})
            if (!test::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // The sample's files on a vcdxbuild disc, with an XA Form 2 file of three sectors.
    static const fs::path& vcd() {
        static const fs::path cue = [] {
            const fs::path folder = test::disc_folder() / "vcd";
            fs::create_directories(folder);
            return test::make_vcd(folder, test::sample_files(), {{"XA/MUSIC.XA", xa_sectors()}});
        }();
        return cue;
    }
    static const Bytes& xa_sectors() {
        static const Bytes b = test::form2_sectors({Bytes(2324, 'a'), Bytes(2324, 'b'), "c"});
        return b;
    }
};

TEST_F(Oracle, IsoInfoListsTheSameFiles) {
    const Disc d = Disc::open(test::sample_iso().string());
    const std::string listing =
        test::run_tool({"iso-info", "--no-header", "-l", "-i", test::sample_iso().string()},
                       test::disc_folder().path());
    EXPECT_EQ(our_rows(d), listed_rows(listing));
    EXPECT_EQ(our_rows(d).size(), test::sample_files().size());
}

TEST_F(Oracle, CdInfoListsTheSameFilesOfARawMode2Disc) {
    const Disc d = Disc::open(vcd().string());
    const std::string listing =
        test::run_tool({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--iso9660",
                        "--cue-file", vcd().string()},
                       vcd().parent_path());
    const std::set<Row> ours = our_rows(d);
    EXPECT_EQ(ours, listed_rows(listing));
    // The MPEG track's file lies in track 2, after the pregap.
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [](const Row& r) {
        return std::get<0>(r) == "/MPEGAV/AVSEQ01.DAT" && std::get<1>(r) > 300;
    }));
    EXPECT_TRUE(d.warnings().empty()) << d.warnings().front();  // vcdxbuild's EDCs match ours
}

TEST_F(Oracle, BchunkGivesTheSameUserData) {
    const Disc d = Disc::open(vcd().string());
    const fs::path folder = vcd().parent_path();
    test::run_tool({"bchunk", "vcd.bin", "vcd.cue", "bchunk"}, folder);
    const Bytes iso = test::read_text(folder / "bchunk01.iso");
    for (const auto& [name, bytes] : test::sample_files()) {
        const disc::DiscEntry* e = d.find(name);
        ASSERT_NE(e, nullptr) << name;
        const std::vector<std::uint8_t> ours = d.read(*e);
        EXPECT_EQ(Bytes(ours.begin(), ours.end()),
                  iso.substr(std::size_t{e->record.lba} * 2048, e->record.size))
            << name;
        EXPECT_EQ(Bytes(ours.begin(), ours.end()), bytes) << name;
    }
}

TEST_F(Oracle, Form2FileComesBackWithItsSubheaders) {
    const Disc d = Disc::open(vcd().string());
    const disc::DiscEntry* e = d.find("XA/MUSIC.XA");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->mode2());
    const std::vector<std::uint8_t> got = d.read(*e);
    ASSERT_EQ(got.size(), xa_sectors().size());
    // The EDC of each sector is vcdxbuild's; the subheader and the data are as given.
    for (std::size_t s = 0; s < got.size(); s += 2336)
        EXPECT_EQ(Bytes(got.begin() + s, got.begin() + s + 2332), xa_sectors().substr(s, 2332));
}

}  // namespace
}  // namespace korvelin
