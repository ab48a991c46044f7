#pragma once

// A CHD file of version 5 ("MComprHD"): its header, its hunk map (compressed with a Huffman
// code and checked with its CRC, or the plain map of an uncompressed CHD) and its metadata, and
// hunks read on demand, each checked against the CRC the map keeps for it.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "byte_source.hpp"
#include "chd_codecs.hpp"

namespace korvelin::disc {

inline constexpr std::size_t CHD_HEADER_BYTES = 124;

struct ChdHeader {
    std::uint32_t version = 0;
    std::array<std::uint32_t, 4> codecs{};  // codec tags; none (0) from the first unused on
    std::uint64_t logical_bytes = 0;
    std::uint64_t map_offset = 0;
    std::uint64_t metadata_offset = 0;
    std::uint32_t hunk_bytes = 0;
    std::uint32_t unit_bytes = 0;
    bool has_parent = false;  // a delta image: hunks come from another CHD

    bool compressed() const { return codecs[0] != 0; }
};

struct ChdMetadata {
    std::uint32_t tag = 0;  // "CHT2" as a big-endian number
    std::vector<std::uint8_t> data;
};

// How a hunk is stored, after the map's pseudo-kinds (repeats of the last reference) are
// resolved.
enum class HunkKind : std::uint8_t {
    codec0,
    codec1,
    codec2,
    codec3,
    uncompressed,
    self,
    parent,
    zero
};

struct HunkEntry {
    HunkKind kind = HunkKind::zero;
    std::uint32_t length = 0;  // compressed bytes
    std::uint64_t offset = 0;  // in the file; for self, the hunk repeated
    std::uint16_t crc = 0;     // CRC-16/CCITT of the decoded hunk
};

class ChdFile {
  public:
    // Reads and checks the header, the map and the metadata. Throws DiscError; `name` is what
    // its messages call the file (with control characters escaped).
    ChdFile(std::unique_ptr<ByteSource> bytes, std::string name);

    const ChdHeader& header() const { return header_; }
    const std::string& name() const { return name_; }
    std::uint32_t hunk_count() const { return static_cast<std::uint32_t>(map_.size()); }
    const std::vector<HunkEntry>& map() const { return map_; }
    const std::vector<ChdMetadata>& metadata() const { return metadata_; }

    // Hunk `index` decoded (hunk_bytes), from a small cache of the last hunks read. Throws
    // DiscError naming the hunk and its first unit (the CD sector). Safe from several threads.
    std::shared_ptr<const std::vector<std::uint8_t>> hunk(std::uint32_t index) const;

  private:
    void read_header();
    void read_map();
    void read_compressed_map();
    void read_metadata();
    std::vector<std::uint8_t> decode_hunk(std::uint32_t index) const;
    [[noreturn]] void hunk_failed(std::uint32_t index, const std::string& why) const;

    std::unique_ptr<ByteSource> bytes_;
    std::string name_;
    ChdHeader header_;
    std::vector<HunkEntry> map_;
    std::vector<ChdMetadata> metadata_;
    std::array<std::unique_ptr<HunkDecoder>, 4> decoders_;
    std::array<std::string, 4> missing_decoders_;

    // The last hunks read, most recent first: enough for a directory or a file read in order.
    static constexpr std::size_t CACHED_HUNKS = 16;
    using CachedHunk = std::pair<std::uint32_t, std::shared_ptr<const std::vector<std::uint8_t>>>;
    mutable std::list<CachedHunk> cache_;
    mutable std::mutex cache_mutex_;
};

// CRC-16/CCITT (polynomial 0x1021, starting at 0xFFFF), as CHD checks its map and hunks.
std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes);

}  // namespace korvelin::disc
