/*
 * Opens a disc image and presents it as tracks of sectors, choosing the reader by content.
 * open_image() tries a known magic, then sheet text, then bare sectors; the first kind that fits
 * decides, and an error inside it is thrown rather than the next kind tried. SheetOpener and
 * open_sectors() both fill a FileSectors, which owns the open files and turns a track's sector
 * number into a byte offset. Offsets and counts are settled while opening, so a later read needs
 * only a bounds check and a multiplication.
 */
#include "image_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chd.hpp"
#include "cue_sheet.hpp"
#include "disassembler.hpp"
#include "psx_header.hpp"
#include "random_access_file.hpp"
#include "sector_format.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

namespace fs = std::filesystem;

// The longest text read as a possible sheet; real sheets are a few KB.
constexpr std::uint64_t MAX_SHEET_BYTES = std::uint64_t{1} << 20;

std::string shown(const std::string& path) {
    return escape_controls(path);
}

// Tracks of sectors on one or more files, each track a run of sectors at an offset in a file.
class FileSectors : public SectorSource {
  public:
    struct Part {
        std::size_t file = 0;
        std::uint64_t offset = 0;  // of the track's first stored sector
    };

    // The index returned goes into a Part and stays valid, as files are only ever appended.
    std::size_t add_file(std::unique_ptr<RandomAccessFile> file) {
        files_.push_back(std::move(file));
        return files_.size() - 1;
    }
    // The reference outlives later add_file() calls: the vector may move its pointers, but not the
    // files they own.
    const RandomAccessFile& file(std::size_t i) const { return *files_[i]; }
    // Keeps tracks_ and parts_ the same length, so that one index serves both; read() relies on
    // it.
    void add_track(TrackInfo info, Part part) {
        tracks_.push_back(std::move(info));
        parts_.push_back(part);
    }

    std::span<const TrackInfo> tracks() const override { return tracks_; }

    // Sector numbers count from the track's first stored sector, not from the start of the disc. A
    // track index out of range throws std::out_of_range, a sector range out of bounds DiscError.
    void read(std::size_t track, std::uint32_t first, std::uint32_t count,
              std::span<std::uint8_t> out) const override {
        const TrackInfo& t = tracks_.at(track);
        // Summed in 64 bits: with 32, a first near the top of the range plus count would wrap to a
        // small number and pass.
        if (std::uint64_t{first} + count > t.sector_count ||
            out.size() < std::uint64_t{count} * t.sector_size)
            throw DiscError(fmt::format("sectors {} to {} lie past the end of {}", first,
                                        std::uint64_t{first} + count, escape_controls(t.origin)));
        const Part& p = parts_[track];
        // out may be larger than asked for; only the first count sectors of it are written.
        files_[p.file]->read(p.offset + std::uint64_t{first} * t.sector_size,
                             out.first(std::size_t{count} * t.sector_size));
    }

  private:
    std::vector<std::unique_ptr<RandomAccessFile>> files_;
    std::vector<TrackInfo> tracks_;
    std::vector<Part> parts_;
};

// Whether the bytes of what stand at offset. what may hold at most 16 bytes, the size of the
// buffer; a file too short for them gives false instead of a failed read.
bool has_at(const RandomAccessFile& f, std::uint64_t offset, std::span<const std::uint8_t> what) {
    if (offset + what.size() > f.size()) return false;
    std::array<std::uint8_t, 16> got{};
    f.read(offset, std::span(got).first(what.size()));
    return std::equal(what.begin(), what.end(), got.begin());
}

// The size of the sectors stored from offset on, as their content shows it; 0 when it shows
// none.
std::uint32_t sniff_sector_size(const RandomAccessFile& f, std::uint64_t offset) {
    // The sync pattern is tried first as it opens every raw data sector. The other two sizes have
    // no such mark, so each is tested by where sector 16 would put the identifier, one byte into
    // the descriptor: for 2048-byte sectors that is 16 * 2048 + 1 = 32769.
    if (has_at(f, offset, SYNC)) return RAW_SECTOR;
    constexpr std::uint64_t pvd = FIRST_DESCRIPTOR;
    if (has_at(f, offset + pvd * USER_SECTOR + 1, STANDARD_ID)) return USER_SECTOR;
    if (has_at(f, offset + pvd * MODE2_SECTOR + SUBHEADER + 1, STANDARD_ID)) return MODE2_SECTOR;
    return 0;
}

// Containers known by the bytes they begin with.
struct MagicContainer {
    std::string_view magic;
    // Takes the path, not the file already open, so the container opens the image again for
    // itself.
    std::unique_ptr<SectorSource> (*open)(const std::string& path);
};
constexpr std::array<MagicContainer, 1> BY_MAGIC{{
    {.magic = "MComprHD", .open = open_chd},
}};

// A file of sectors on its own, one track of them.
std::unique_ptr<SectorSource> open_sectors(const std::string& path,
                                           std::unique_ptr<RandomAccessFile> file) {
    const std::uint32_t size = sniff_sector_size(*file, 0);
    if (size == 0)
        throw DiscError(fmt::format(
            "'{}' is no disc image: no volume descriptor in sectors of 2048, 2336 or 2352 bytes",
            shown(path)));
    // A partial sector at the end is refused here rather than dropped by the division below.
    if (file->size() % size != 0)
        throw DiscError(fmt::format("'{}' is {} bytes, no multiple of its {}-byte sectors",
                                    shown(path), file->size(), size));
    auto source = std::make_unique<FileSectors>();
    // Taken before the file is moved into the source, after which the pointer is empty.
    const std::uint64_t count = file->size() / size;
    const std::size_t index = source->add_file(std::move(file));
    // With no sheet to declare anything, the layout is unknown and the sector size found is all a
    // reader has to go by.
    source->add_track({.number = 1,
                       .declared = SectorLayout::unknown,
                       .declared_mode = 0,
                       .sector_size = size,
                       .sector_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                           count, std::numeric_limits<std::uint32_t>::max())),
                       .first_lba = 0,
                       .origin = std::string(path_file_name(path)),
                       .file = path},
                      {.file = index, .offset = 0});
    return source;
}

// A file a sheet names, relative to the sheet's folder. Sheets made on systems that ignore case
// often spell the name otherwise than the file is.
std::unique_ptr<RandomAccessFile> open_named(const std::string& sheet, const std::string& name) {
    // Built from char8_t so that the bytes are taken as UTF-8 on every platform; from plain char,
    // Windows would read them in its code page.
    const fs::path folder = fs::path(std::u8string(sheet.begin(), sheet.end())).parent_path();
    const fs::path named = folder / fs::path(std::u8string(name.begin(), name.end()));
    std::error_code ec;
    fs::path found = named;
    // An exact match wins; the folder is searched only when there is none. Only the last part of
    // the name is matched without case, so folders within it must be spelled as they are.
    if (!fs::exists(named, ec)) {
        const auto lower = [](std::u8string s) {
            for (auto& c : s) c = static_cast<char8_t>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        const std::u8string want = lower(named.filename().u8string());
        // Stops at the first match in whatever order the system lists the folder. An error while
        // listing ends the search without throwing; found is then still the name as given, and
        // opening it below reports the failure.
        for (fs::directory_iterator it(named.parent_path().empty() ? "." : named.parent_path(), ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (lower(it->path().filename().u8string()) == want) {
                found = it->path();
                break;
            }
        }
    }
    const std::u8string text = found.u8string();
    try {
        return std::make_unique<RandomAccessFile>(std::string(text.begin(), text.end()));
    } catch (const DiscError& e) {
        throw DiscError(fmt::format("the sheet names the file '{}', which cannot be read: {}",
                                    escape_controls(name), e.what()));
    }
}

// Lays the tracks of a sheet's files end to end on the disc. base_ and pregap_ carry over from
// file to file, so the files must be added in sheet order, and open() moves the source out, so one
// opener serves one sheet.
class SheetOpener {
  public:
    explicit SheetOpener(const std::string& path) : path_(path) {}

    std::unique_ptr<SectorSource> open(const CueSheet& sheet) {
        for (const CueFile& f : sheet.files) add_file(f);
        return std::move(source_);
    }

  private:
    void add_file(const CueFile& f) {
        // A file without tracks is not even opened, so it may be missing; it also adds nothing to
        // base_.
        if (f.tracks.empty()) return;
        const std::size_t index = source_->add_file(open_named(path_, f.name));
        const RandomAccessFile& file = source_->file(index);
        std::uint64_t offset = 0;  // of the sector at frame `at` of the file
        std::uint32_t at = 0;
        std::uint32_t previous_size = f.tracks.front().sector_size;
        for (std::size_t i = 0; i < f.tracks.size(); ++i) {
            const CueTrack& t = f.tracks[i];
            // Frames must not run backwards: the unsigned subtractions below would wrap.
            if (t.index1 < at || (t.index0 && *t.index0 > t.index1))
                throw DiscError(
                    fmt::format("the sheet's track {} starts before the one before it", t.number));
            const std::uint32_t begin = t.index0.value_or(t.index1);
            // Two steps, as the sector size may change between tracks. Frames up to this track's
            // begin are stored in the previous size, those from index 0 to index 1 in its own.
            // With 2048-byte sectors before, index 0 at 1000 and index 1 at 1150 of a 2352-byte
            // track, the offset is 1000 * 2048 + 150 * 2352 = 2400800.
            offset += std::uint64_t{begin - std::min(begin, at)} * previous_size;
            at = std::max(at, begin);
            std::uint32_t size = t.sector_size;
            // Sheets often say 2048 of a raw image or the reverse; the sectors say what they are.
            if (offset == 0 && t.layout != SectorLayout::audio_2352)
                if (const std::uint32_t seen = sniff_sector_size(file, 0)) size = seen;
            // Uses the size just settled, so the check of the content has to come before this.
            offset += std::uint64_t{t.index1 - at} * size;
            at = t.index1;
            // Added before first_lba is worked out, since the pregap lies ahead of this track; it
            // shifts all later tracks as well.
            pregap_ += t.pregap;
            std::uint64_t count = 0;
            if (i + 1 < f.tracks.size()) {
                const CueTrack& next = f.tracks[i + 1];
                // A track ends where the next one's index 0 begins, so the gap between belongs to
                // neither: with index 0 at 1000 and index 1 at 1150, the earlier track ends at
                // 1000 and the later starts at 1150.
                const std::uint32_t end = next.index0.value_or(next.index1);
                if (end < t.index1)
                    throw DiscError(fmt::format(
                        "the sheet's track {} starts before the one before it", next.number));
                count = end - t.index1;
            } else {
                // The comparison comes first because the subtraction would wrap for an offset past
                // the end.
                if (offset > file.size() || (file.size() - offset) % size != 0)
                    throw DiscError(fmt::format(
                        "'{}' is {} bytes, no multiple of its {}-byte sectors from track {} on",
                        escape_controls(f.name), file.size(), size, t.number));
                count = (file.size() - offset) / size;
            }
            // Can fire only for a track whose end came from the sheet; a last track's count was
            // divided out of the file's own size.
            if (offset + count * size > file.size())
                throw DiscError(fmt::format("track {} runs past the end of '{}'", t.number,
                                            escape_controls(f.name)));
            source_->add_track({.number = t.number,
                                .declared = t.layout,
                                .declared_mode = t.data_mode,
                                .sector_size = size,
                                .sector_count = static_cast<std::uint32_t>(count),
                                .first_lba = static_cast<std::uint32_t>(base_ + pregap_ + at),
                                .origin = f.name,
                                .file = file.path()},
                               {.file = index, .offset = offset});
            previous_size = size;
            file_end_ = at + static_cast<std::uint32_t>(count);
        }
        // Counts only frames stored in the file; pregap_ is kept apart and added for each track.
        // After a file of 1000 frames, a track with index 1 at 150 in the next file starts at
        // sector 1150, plus any pregap.
        base_ += file_end_;
    }

    std::string path_;
    std::unique_ptr<FileSectors> source_ = std::make_unique<FileSectors>();
    std::uint64_t base_ = 0;    // disc sector of the current file's first sector
    std::uint64_t pregap_ = 0;  // sectors of pregap so far that no file holds
    std::uint32_t file_end_ = 0;
};

// A sheet is short text that names a FILE; a disc image holds zero bytes early on.
std::optional<std::string> sheet_text(const RandomAccessFile& file) {
    // Checked before reading, so that a full-size image is never loaded into memory here.
    if (file.size() > MAX_SHEET_BYTES) return std::nullopt;
    std::string text(file.size(), '\0');
    file.read(0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::size_t at = upper.find("FILE"); at != std::string::npos;
         at = upper.find("FILE", at + 1)) {
        // FILE counts only as the first word of a line, after blanks or a byte order mark: "REM
        // FILE" does not make a sheet. The search runs on the upper-case copy, but the text
        // returned keeps its own case, which file names need.
        const std::size_t line = upper.find_last_not_of(" \t\xEF\xBB\xBF", at == 0 ? 0 : at - 1);
        if (at == 0 || line == std::string::npos || upper[line] == '\n' || upper[line] == '\r')
            return text;
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<SectorSource> open_image(const std::string& path) {
    auto file = std::make_unique<RandomAccessFile>(path);
    for (const MagicContainer& c : BY_MAGIC) {
        const auto magic =
            std::span(reinterpret_cast<const std::uint8_t*>(c.magic.data()), c.magic.size());
        if (has_at(*file, 0, magic)) return c.open(path);
    }
    if (const std::optional<std::string> text = sheet_text(*file)) {
        try {
            return SheetOpener(path).open(parse_cue_sheet(*text));
        } catch (const DiscError& e) {
            // Puts the sheet's path in front, as messages from the parser and the opener do not
            // carry it.
            throw DiscError(fmt::format("'{}': {}", shown(path), e.what()));
        }
    }
    return open_sectors(path, std::move(file));
}

}  // namespace korvelin::disc
