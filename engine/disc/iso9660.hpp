#pragma once

// The ISO 9660 file system of a disc with the XA extension: the primary volume descriptor and
// the directory tree as one table of files.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sector_reader.hpp"

namespace korvelin::disc {

// The XA attribute bits of a directory record's system use field.
namespace xa {
inline constexpr std::uint16_t FORM1 = 0x0800;
inline constexpr std::uint16_t FORM2 = 0x1000;
inline constexpr std::uint16_t INTERLEAVED = 0x2000;
inline constexpr std::uint16_t CDDA = 0x4000;
inline constexpr std::uint16_t DIRECTORY = 0x8000;
}  // namespace xa

struct DirectoryRecord {
    std::uint32_t lba = 0;   // first sector of the extent
    std::uint32_t size = 0;  // bytes
    bool directory = false;
    std::string name;                 // as recorded: "SLUS_012.34;1"; empty for . and ..
    std::optional<std::uint16_t> xa;  // the XA attributes, where the record has them
    std::uint8_t xa_file_number = 0;
};

struct Volume {
    std::string system_id;  // "PLAYSTATION", blanks at the end removed
    std::string volume_id;
    std::uint32_t space_size = 0;  // sectors, as the descriptor says
    DirectoryRecord root;
};

// A file or folder of the disc with its path from the root: "\DATA\OVL.BIN;1".
struct DiscEntry {
    std::string path;
    DirectoryRecord record;

    // Whether its sectors are read as Form 2 (whole Mode 2 sectors) rather than as 2048 bytes
    // of user data: XA Form 2, interleaved or CD audio files.
    bool mode2() const;
};

// Reads the volume descriptors from sector 16 on until the primary one. Throws DiscError when
// there is none or it is not ISO 9660.
Volume read_volume(const SectorReader& reader);

// The primary volume descriptor in one 2048-byte sector; nothing when the sector is another
// descriptor. Throws DiscError when it is none at all.
std::optional<Volume> parse_volume_descriptor(std::span<const std::uint8_t> sector);

// The records of one directory's extent, without "." and "..". Throws DiscError for a record
// shorter than its fixed part or running past its sector.
std::vector<DirectoryRecord> parse_directory(std::span<const std::uint8_t> extent,
                                             std::uint32_t lba);

// Every file and folder under the root, folders before what they hold, each folder's entries
// in the order recorded. Throws DiscError for directories that loop, lie past the image or are
// broken.
std::vector<DiscEntry> read_file_table(const SectorReader& reader, const Volume& volume);

}  // namespace korvelin::disc
