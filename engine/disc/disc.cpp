/*
 * Builds a disc in layers: a sector reader over the source, the volume read through it, the file
 * table found from the volume, and the boot file looked up in that table. Paths are matched by
 * bringing both sides to one common form. File reads share one routine, which checks the file's
 * extent against the image before it reads a sector, and returns user data or whole sectors
 * depending on the entry.
 */
#include "disc.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "image_files.hpp"
#include "psx_header.hpp"
#include "sector_format.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

// SYSTEM.CNF is a few lines; more than this is read as no SYSTEM.CNF at all.
constexpr std::uint32_t MAX_SYSTEM_CNF = 64 * 1024;

// A path as compared: upper case, "\" between names, no device, no version, no final dot of
// a name without extension.
std::string comparable(std::string_view path, bool keep_version) {
    // "cdrom:\Data/ovl.bin;1" becomes "\DATA\OVL.BIN", followed by ";1" if the version is kept.
    for (std::string_view device : {"cdrom0:", "cdrom:"}) {
        if (path.size() >= device.size() &&
            std::equal(device.begin(), device.end(), path.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            path.remove_prefix(device.size());
            break;
        }
    }
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        // Skipping empty names makes leading, doubled and trailing separators irrelevant. A path
        // of nothing but separators comes out empty.
        if (name.empty()) continue;
        std::string_view version;
        if (const std::size_t semi = name.find(';'); semi != std::string_view::npos) {
            version = name.substr(semi);
            name = name.substr(0, semi);
        }
        // The dot can only be seen once the version is cut off: "README.;1" becomes "\README".
        if (name.ends_with('.')) name.remove_suffix(1);
        out += '\\';
        for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (keep_version) out += version;
    }
    return out;
}

}  // namespace

Disc::Disc(std::unique_ptr<SectorSource> source)
    : source_(std::move(source)), reader_(std::make_unique<SectorReader>(*source_)) {
    volume_ = read_volume(*reader_);
    files_ = read_file_table(*reader_, volume_);
    // boot_ will point into files_, so files_ must not be changed after this. Moving a Disc keeps
    // the pointer valid, because a moved vector hands over its elements in place.
    find_boot();
}

Disc Disc::open(const std::string& path) {
    // Kept outside the try block, so errors from open_image pass on as they are, without the path
    // being put in front.
    std::unique_ptr<SectorSource> source = open_image(path);
    try {
        return Disc(std::move(source));
    } catch (const DiscError& e) {
        throw DiscError(fmt::format("'{}': {}", escape_controls(path), e.what()));
    }
}

void Disc::find_boot() {
    const DiscEntry* cnf = find("\\SYSTEM.CNF");
    // A SYSTEM.CNF that fails one of these tests is passed over, and the default boot file is
    // used. One that passes them but cannot be read makes the constructor throw.
    if (cnf && !cnf->record.directory && cnf->record.size <= MAX_SYSTEM_CNF && !cnf->mode2()) {
        const std::vector<std::uint8_t> text = read(*cnf);
        boot_line_ = parse_boot_line(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    }
    // A BOOT line that names a missing file does not fall back to the default: boot_ stays null
    // and boot_file reports the line.
    boot_ = find(boot_line_ ? std::string_view(boot_line_->path) : DEFAULT_BOOT);
    if (boot_ && boot_->record.directory) boot_ = nullptr;
}

const DiscEntry& Disc::boot_file() const {
    if (boot_) return *boot_;
    if (boot_line_)
        throw DiscError(
            fmt::format("SYSTEM.CNF's BOOT line '{}' names {}, which is not on the disc",
                        escape_controls(boot_line_->line), escape_controls(boot_line_->path)));
    throw DiscError(find("\\SYSTEM.CNF")
                        ? "SYSTEM.CNF has no BOOT line, and the disc has no PSX.EXE"
                        : "the disc has no SYSTEM.CNF and no PSX.EXE");
}

const DiscEntry* Disc::find(std::string_view path) const {
    // Versions count only if the caller gives one: "\A.BIN" matches the first A.BIN in the table
    // whatever its version, "\A.BIN;1" only version 1.
    const bool versioned = path.find(';') != std::string_view::npos;
    const std::string want = comparable(path, versioned);
    if (want.empty()) return nullptr;
    for (const DiscEntry& e : files_)
        if (comparable(e.path, versioned) == want) return &e;
    return nullptr;
}

std::vector<std::uint8_t> Disc::read_sectors(const DiscEntry& e, std::uint32_t sectors) const {
    if (e.record.directory)
        throw DiscError(fmt::format("'{}' is a directory", escape_controls(e.path)));
    // Rounds up, so 2049 bytes take two sectors of 2048. The sum is done in 64 bits because a size
    // near the 32-bit limit would wrap around.
    const std::uint32_t extent =
        static_cast<std::uint32_t>((std::uint64_t{e.record.size} + USER_SECTOR - 1) / USER_SECTOR);
    // Tests the whole extent, even when only the start of the file is wanted.
    if (std::uint64_t{e.record.lba} + extent > reader_->end_lba())
        throw DiscError(fmt::format(
            "the file '{}' (sector {}, {} bytes) runs past the end of the image ({} sectors)",
            escape_controls(e.path), e.record.lba, e.record.size, reader_->end_lba()));
    sectors = std::min(sectors, extent);
    std::vector<std::uint8_t> bytes;
    if (e.mode2()) {
        bytes.resize(std::size_t{sectors} * MODE2_SECTOR);
        reader_->read_mode2(e.record.lba, sectors, bytes);
    } else {
        bytes.resize(std::size_t{sectors} * USER_SECTOR);
        reader_->read_user(e.record.lba, sectors, bytes);
        // Cuts the padding off the last sector. If fewer sectors were asked for, the buffer may
        // already be shorter than the file.
        bytes.resize(std::min<std::size_t>(bytes.size(), e.record.size));
    }
    return bytes;
}

std::vector<std::uint8_t> Disc::read(const DiscEntry& e) const {
    // The largest count stands for the whole file, as read_sectors limits it to the extent.
    return read_sectors(e, std::numeric_limits<std::uint32_t>::max());
}

std::vector<std::uint8_t> Disc::read_start(const DiscEntry& e, std::size_t n) const {
    const std::size_t per = e.mode2() ? MODE2_SECTOR : USER_SECTOR;
    // n is rounded up to whole sectors and the surplus cut off afterwards: 100 bytes cost one
    // sector.
    std::vector<std::uint8_t> bytes =
        read_sectors(e, static_cast<std::uint32_t>(std::min<std::size_t>(
                            (n + per - 1) / per, std::numeric_limits<std::uint32_t>::max())));
    if (bytes.size() > n) bytes.resize(n);
    return bytes;
}

}  // namespace korvelin::disc
