// Disc images: the volume descriptor, the directory walk, the BOOT line and the sheet reader
// on any bytes. A disc either opens or is refused with a DiscError, never anything else; every
// entry's path begins at the root; every file reads or is refused the same way; the file table
// is one line per entry after its two heads; and the names of listings never leave the folder.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cue_sheet.hpp"
#include "disc.hpp"
#include "file_table.hpp"
#include "fuzz_support.hpp"
#include "output_names.hpp"
#include "sector_format.hpp"

#define CHECK(cond) ((cond) ? void(0) : korvelin::fuzz::check_failed(#cond, __FILE__, __LINE__))

namespace {

namespace disc = korvelin::disc;

// The input as the sectors from 16 on of a one-track image of `size`-byte sectors, the first 16
// left zero (they hold nothing the reader looks at).
class MemorySectors : public disc::SectorSource {
  public:
    MemorySectors(std::string_view data, std::uint32_t size) {
        const std::size_t count = disc::FIRST_DESCRIPTOR + (data.size() + size - 1) / size;
        bytes_.assign(count * size, 0);
        if (!data.empty())
            std::memcpy(bytes_.data() + std::size_t{disc::FIRST_DESCRIPTOR} * size, data.data(),
                        data.size());
        track_.sector_size = size;
        track_.sector_count = static_cast<std::uint32_t>(count);
        track_.origin = "fuzz";
    }
    std::span<const disc::TrackInfo> tracks() const override { return {&track_, 1}; }
    void read(std::size_t, std::uint32_t first, std::uint32_t count,
              std::span<std::uint8_t> out) const override {
        CHECK(std::uint64_t{first} + count <= track_.sector_count);
        CHECK(out.size() >= std::size_t{count} * track_.sector_size);
        std::memcpy(out.data(), bytes_.data() + std::size_t{first} * track_.sector_size,
                    std::size_t{count} * track_.sector_size);
    }

  private:
    std::vector<std::uint8_t> bytes_;
    disc::TrackInfo track_;
};

void check_names(const disc::Disc& d) {
    std::vector<std::string> paths;
    for (const disc::DiscEntry& e : d.files()) paths.push_back(e.path);
    for (const std::string& name : disc::output_names(paths, ".txt")) {
        CHECK(!name.empty() && name[0] != '/');
        std::size_t start = 0;
        while (start <= name.size()) {
            const std::size_t end = std::min(name.find('/', start), name.size());
            const std::string_view part = std::string_view(name).substr(start, end - start);
            CHECK(!part.empty() && part != "." && part != "..");
            for (char c : part)
                CHECK(static_cast<unsigned char>(c) >= 0x20 && c != '\\' && c != ':');
            start = end + 1;
        }
    }
}

void check_disc(std::string_view data, std::uint32_t sector_size) {
    std::unique_ptr<disc::Disc> d;
    try {
        d = std::make_unique<disc::Disc>(std::make_unique<MemorySectors>(data, sector_size));
    } catch (const disc::DiscError&) {
        return;
    }
    for (const disc::DiscEntry& e : d->files()) {
        CHECK(e.path.starts_with('\\'));
        if (e.record.directory) continue;
        try {
            const std::vector<std::uint8_t> bytes = d->read(e);
            if (!e.mode2()) CHECK(bytes.size() == e.record.size);
        } catch (const disc::DiscError&) {
        }
    }
    const std::string table = disc::file_table_text(*d, "fuzz");
    CHECK(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) >=
          d->files().size() + 2);
    check_names(*d);
    try {
        const disc::DiscEntry& boot = d->boot_file();
        CHECK(!boot.record.directory);
    } catch (const disc::DiscError&) {
    }
}

void check_sheet(std::string_view text) {
    try {
        const disc::CueSheet sheet = disc::parse_cue_sheet(text);
        for (const disc::CueFile& f : sheet.files)
            for (const disc::CueTrack& t : f.tracks) {
                CHECK(t.number >= 1 && t.number <= 99);
                CHECK(t.sector_size == 2048 || t.sector_size == 2336 || t.sector_size == 2352);
            }
    } catch (const disc::DiscError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvelin::fuzz::InputReader in(data, size);
    const std::uint8_t mode = in.u8();
    const std::string_view rest = in.rest();
    switch (mode % 4) {
        case 0:
            check_sheet(rest);
            break;
        case 1:
            check_disc(rest, disc::USER_SECTOR);
            break;
        case 2:
            check_disc(rest, disc::RAW_SECTOR);
            break;
        default:
            check_disc(rest, disc::MODE2_SECTOR);
            break;
    }
    return 0;
}
