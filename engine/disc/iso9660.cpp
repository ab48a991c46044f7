/*
 * Turns the sectors of an ISO 9660 volume into a flat list of files and folders. read_volume()
 * scans the descriptors for the primary one, whose root record is where read_file_table() starts a
 * TreeWalk. For each folder the walk checks the extent against the image, reads it whole, splits
 * it with parse_directory() and descends at once into each folder it meets. A failed check throws
 * DiscError through all levels, so a caller gets the complete table or none.
 */
#include "iso9660.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "psx_header.hpp"
#include "sector_format.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

using namespace std::literals;

constexpr std::uint8_t PRIMARY = 1;
constexpr std::uint8_t TERMINATOR = 255;
// Descriptors looked at before giving up on a primary one.
constexpr std::uint32_t MOST_DESCRIPTORS = 64;
constexpr std::size_t RECORD_FIXED = 33;  // a record's bytes before its name
constexpr std::size_t XA_RECORD = 14;
constexpr std::size_t ROOT_RECORD_AT = 156;
// ISO 9660 allows 8 levels; real discs stay within that, a broken one must not recurse far.
constexpr unsigned MOST_LEVELS = 64;

// ISO 9660 stores these numbers twice, little-endian first; only that copy is read. The bytes 00
// 08 00 00 give 2048.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::string text_field(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), n);
    // The set is a string_view literal because it holds a zero byte, which would end a plain C
    // string. A field of nothing but blanks and zeros becomes empty.
    const std::size_t end = s.find_last_not_of(" \0"sv);
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Rounds up: 2048 bytes take 1 sector, 2049 take 2, and 0 take none. The sum is made in 64 bits so
// that a size near the 32-bit limit does not wrap.
std::uint32_t sectors_of(std::uint32_t size) {
    return static_cast<std::uint32_t>((std::uint64_t{size} + USER_SECTOR - 1) / USER_SECTOR);
}

// One record of len bytes at the start of b (b holds at least len bytes).
DirectoryRecord parse_record(std::span<const std::uint8_t> b, std::uint32_t dir_lba,
                             std::size_t at) {
    const std::size_t len = b[0];
    const std::size_t name_len = b[32];
    // The name length is checked against the record's own length before the name or anything
    // behind it is read.
    if (len < RECORD_FIXED + 1 || RECORD_FIXED + name_len > len)
        throw DiscError(fmt::format(
            "the directory at sector {} has a record of {} bytes at byte {}, shorter than its "
            "fixed part and name",
            dir_lba, len, at));
    DirectoryRecord r;
    r.lba = le32(b, 2);
    r.size = le32(b, 10);
    r.directory = (b[25] & 0x02) != 0;
    // A one-byte name of 0 or 1 stands for "." or "..". Its name is left empty, by which
    // parse_directory() drops it.
    const bool special = name_len == 1 && (b[RECORD_FIXED] == 0 || b[RECORD_FIXED] == 1);
    if (!special) r.name.assign(reinterpret_cast<const char*>(b.data() + RECORD_FIXED), name_len);
    // A name of even length is followed by a pad byte, so that the system use field starts at an
    // even offset: at 33 + 12 + 1 = 46 for 12 bytes, at 33 + 11 = 44 for 11.
    const std::size_t system_use = RECORD_FIXED + name_len + (name_len % 2 == 0 ? 1 : 0);
    if (system_use + XA_RECORD <= len && b[system_use + 6] == 'X' && b[system_use + 7] == 'A') {
        // Unlike the fields read by le32(), the XA attributes are big-endian.
        r.xa = static_cast<std::uint16_t>(b[system_use + 4] << 8 | b[system_use + 5]);
        r.xa_file_number = b[system_use + 8];
    }
    return r;
}

class TreeWalk {
  public:
    TreeWalk(const SectorReader& reader) : reader_(reader) {}

    std::vector<DiscEntry> run(const DirectoryRecord& root) {
        // The root counts as visited, so a record pointing back to it is caught as a loop; it gets
        // no entry of its own.
        visited_.insert(root.lba);
        walk(root, "", 1);
        return std::move(entries_);
    }

  private:
    void walk(const DirectoryRecord& dir, const std::string& path, unsigned level) {
        if (level > MOST_LEVELS)
            throw DiscError(fmt::format("directories nest deeper than {} levels at '{}'",
                                        MOST_LEVELS, escape_controls(path)));
        const std::uint32_t n = sectors_of(dir.size);
        // Done before the buffer is allocated, so that a broken size cannot ask for more memory
        // than the image has sectors.
        if (std::uint64_t{dir.lba} + n > reader_.end_lba())
            throw DiscError(fmt::format(
                "the directory '{}' at sector {} ({} bytes) runs past the end of the image "
                "({} sectors)",
                path.empty() ? "\\" : escape_controls(path), dir.lba, dir.size, reader_.end_lba()));
        std::vector<std::uint8_t> extent(std::size_t{n} * USER_SECTOR);
        reader_.read_user(dir.lba, n, extent);
        // Whole sectors were read; what lies past the directory's recorded size is not parsed.
        extent.resize(dir.size);
        for (DirectoryRecord& r : parse_directory(extent, dir.lba)) {
            // The path is built before the record is moved from, as designated initializers run in
            // the order written.
            DiscEntry e{.path = path + "\\" + r.name, .record = std::move(r)};
            // Stored as a copy: the recursion below grows entries_, which would leave a reference
            // into it dangling.
            entries_.push_back(e);
            if (!e.record.directory) continue;
            // Only folders are checked, so files may share a first sector.
            if (!visited_.insert(e.record.lba).second)
                throw DiscError(fmt::format(
                    "the directory records loop: '{}' is a directory already read (sector {})",
                    escape_controls(e.path), e.record.lba));
            walk(e.record, e.path, level + 1);
        }
    }

    const SectorReader& reader_;
    std::set<std::uint32_t> visited_;
    std::vector<DiscEntry> entries_;
};

}  // namespace

bool DiscEntry::mode2() const {
    return record.xa && (*record.xa & (xa::FORM2 | xa::INTERLEAVED | xa::CDDA)) != 0;
}

std::optional<Volume> parse_volume_descriptor(std::span<const std::uint8_t> s) {
    if (s.size() < USER_SECTOR ||
        !std::equal(STANDARD_ID.begin(), STANDARD_ID.end(), s.begin() + 1))
        throw DiscError("no ISO 9660 volume descriptor");
    // Another kind of descriptor is no error; read_volume() goes on to the next sector.
    if (s[0] != PRIMARY) return std::nullopt;
    const std::uint32_t block = std::uint32_t{s[128]} | std::uint32_t{s[129]} << 8;
    if (block != USER_SECTOR)
        throw DiscError(
            fmt::format("the volume has logical blocks of {} bytes; only 2048 are read", block));
    Volume v;
    v.system_id = text_field(s, 8, 32);
    v.volume_id = text_field(s, 40, 32);
    v.space_size = le32(s, 80);
    const std::span<const std::uint8_t> root = s.subspan(ROOT_RECORD_AT, 34);
    if (root[0] < 34) throw DiscError("the volume's root directory record is broken");
    v.root = parse_record(root, FIRST_DESCRIPTOR, ROOT_RECORD_AT);
    if (!v.root.directory) throw DiscError("the volume's root directory record is no directory");
    return v;
}

Volume read_volume(const SectorReader& reader) {
    std::vector<std::uint8_t> sector(USER_SECTOR);
    // Looks at sectors 16 to 79 at most, and stops sooner at the end of the image or at a
    // terminator.
    for (std::uint32_t lba = FIRST_DESCRIPTOR; lba < FIRST_DESCRIPTOR + MOST_DESCRIPTORS; ++lba) {
        if (lba >= reader.end_lba()) break;
        reader.read_user(lba, 1, sector);
        if (sector[0] == TERMINATOR &&
            std::equal(STANDARD_ID.begin(), STANDARD_ID.end(), sector.begin() + 1))
            break;
        try {
            if (std::optional<Volume> v = parse_volume_descriptor(sector)) return *v;
        } catch (const DiscError& e) {
            throw DiscError(fmt::format("sector {}: {}", lba, e.what()));
        }
    }
    throw DiscError("no primary volume descriptor");
}

std::vector<DirectoryRecord> parse_directory(std::span<const std::uint8_t> extent,
                                             std::uint32_t lba) {
    std::vector<DirectoryRecord> records;
    for (std::size_t sector = 0; sector < extent.size(); sector += USER_SECTOR) {
        const std::size_t end = std::min(extent.size(), sector + USER_SECTOR);
        std::size_t at = sector;
        // Records never cross a sector; a zero length byte pads the rest of it.
        while (at < end && extent[at] != 0) {
            const std::size_t len = extent[at];
            // A record is taken as at least 33 bytes here, so that parse_record() can read the
            // fixed fields even when the length byte is too small. It then refuses such a record,
            // so each pass moves on by at least 34 bytes and the loop ends.
            if (at + std::max<std::size_t>(len, RECORD_FIXED) > end)
                throw DiscError(fmt::format(
                    "the directory at sector {} has a record at byte {} that runs past its "
                    "sector",
                    lba, at));
            DirectoryRecord r =
                parse_record(extent.subspan(at, std::max(len, RECORD_FIXED)), lba, at);
            if (!r.name.empty()) records.push_back(std::move(r));
            at += len;
        }
    }
    return records;
}

std::vector<DiscEntry> read_file_table(const SectorReader& reader, const Volume& volume) {
    return TreeWalk(reader).run(volume.root);
}

}  // namespace korvelin::disc
