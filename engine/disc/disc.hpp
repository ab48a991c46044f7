#pragma once

// A PlayStation disc: its volume, its file table, the file it boots and the bytes of any file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "iso9660.hpp"
#include "sector_reader.hpp"
#include "sector_source.hpp"
#include "system_cnf.hpp"

namespace korvelin::disc {

// The file the console boots when none is named.
inline constexpr std::string_view DEFAULT_BOOT = "\\PSX.EXE;1";

class Disc {
  public:
    // Reads the volume descriptor, the directories and SYSTEM.CNF of a source of sectors.
    // Throws DiscError when they cannot be read.
    explicit Disc(std::unique_ptr<SectorSource> source);

    // A disc image file, opened by its content (see open_image).
    static Disc open(const std::string& path);

    const Volume& volume() const { return volume_; }
    const SectorSource& source() const { return *source_; }
    const std::vector<DiscEntry>& files() const { return files_; }

    // The entry at a path on the disc: "\DATA\OVL.BIN;1", "DATA/OVL.BIN", "cdrom:\X.EXE"; case
    // is ignored, and the version may be left out. Nothing when there is none.
    const DiscEntry* find(std::string_view path) const;

    // SYSTEM.CNF's BOOT line, if the disc has one.
    const std::optional<BootLine>& boot_line() const { return boot_line_; }
    // The file the console boots: what the BOOT line names, else PSX.EXE. Throws DiscError
    // when the disc has no such file.
    const DiscEntry& boot_file() const;
    // The same, or nothing.
    const DiscEntry* boot_entry() const { return boot_; }

    // A file's bytes: its size in user data for a Form 1 file, its whole sectors (2336 bytes
    // each: subheader, data and EDC) for a Form 2 or interleaved file. Throws DiscError for a
    // folder, a file whose extent runs past the image and sectors that cannot be read.
    std::vector<std::uint8_t> read(const DiscEntry& entry) const;
    // At most the first n bytes of read(entry), reading no more sectors than they need.
    std::vector<std::uint8_t> read_start(const DiscEntry& entry, std::size_t n) const;

    // What was noticed and read past so far, from any thread's reads.
    std::vector<std::string> warnings() const { return reader_->warnings(); }

  private:
    void find_boot();
    std::vector<std::uint8_t> read_sectors(const DiscEntry& entry, std::uint32_t sectors) const;

    std::unique_ptr<SectorSource> source_;
    std::unique_ptr<SectorReader> reader_;
    Volume volume_;
    std::vector<DiscEntry> files_;
    std::optional<BootLine> boot_line_;
    const DiscEntry* boot_ = nullptr;
};

}  // namespace korvelin::disc
