/*
 * Turns the stored sectors of a SectorSource into user data or whole Mode 2 sectors, addressed by
 * disc sector number. The constructor runs detect() on each track, which decides the layout from
 * sector size and content and keeps only non-audio tracks. A read then finds the track of a
 * sector, fetches a chunk from the source and passes each sector to unpack(), which checks it and
 * copies the wanted part. Structural damage throws DiscError, while an EDC mismatch or a wrong
 * declaration only adds a warning. Warnings are the only state that reads change, and a lock
 * guards them.
 */
#include "sector_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "psx_header.hpp"
#include "sector_format.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

constexpr std::uint32_t EDC_POLYNOMIAL = 0xD8018001;  // 0x8001801B, bits reversed
// Sectors read from the source at once.
constexpr std::uint32_t CHUNK_SECTORS = 32;
// Warnings kept beyond this many are only counted.
constexpr std::size_t KEPT_WARNINGS = 1000;

// Entry i is the effect of pushing the byte i through eight single-bit steps, lowest bit first.
// For i = 0x80 seven shifts bring the bit down to 1 and the eighth step yields the polynomial
// itself, so entry 0x80 is 0xD8018001.
constexpr std::array<std::uint32_t, 256> edc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t e = i;
        for (int bit = 0; bit < 8; ++bit) e = (e >> 1) ^ ((e & 1) ? EDC_POLYNOMIAL : 0);
        table[i] = e;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> EDC_TABLE = edc_table();

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Each byte is widened first because shifting a promoted int by 24 could reach its sign bit.
std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Each half of the byte is one decimal digit: 0x59 gives 59, while 0x5A gives nothing because A is
// no digit.
std::optional<std::uint32_t> from_bcd(std::uint8_t b) {
    if ((b & 0x0F) > 9 || (b >> 4) > 9) return std::nullopt;
    return (b >> 4) * 10u + (b & 0x0Fu);
}

std::string describe(SectorLayout layout, std::uint8_t mode) {
    switch (layout) {
        case SectorLayout::user_2048:
            return "2048-byte sectors";
        case SectorLayout::mode2_2336:
            return "2336-byte Mode 2 sectors";
        case SectorLayout::raw_2352:
            return mode ? fmt::format("raw 2352-byte Mode {} sectors", mode)
                        : "raw 2352-byte sectors";
        case SectorLayout::audio_2352:
            return "audio";
        case SectorLayout::unknown:
            break;
    }
    return "unknown sectors";
}

}  // namespace

// Handles one byte per step through the table. There is no final inversion, so a range of zero
// bytes has the code 0.
std::uint32_t edc(std::span<const std::uint8_t> bytes) {
    std::uint32_t e = 0;
    for (std::uint8_t b : bytes) e = (e >> 8) ^ EDC_TABLE[(e ^ b) & 0xFF];
    return e;
}

// The source is held by reference and must outlive the reader.
SectorReader::SectorReader(const SectorSource& source) : source_(source) {
    for (std::size_t i = 0; i < source_.tracks().size(); ++i) detect(i);
}

void SectorReader::detect(std::size_t index) {
    const TrackInfo& info = source_.tracks()[index];
    // An empty track has no sector to examine and covers no sector number, so it is left out of
    // tracks_.
    if (info.sector_count == 0) return;
    SectorLayout layout = SectorLayout::unknown;
    std::uint8_t mode = 0;
    switch (info.sector_size) {
        case USER_SECTOR:
            layout = SectorLayout::user_2048;
            break;
        case MODE2_SECTOR:
            layout = SectorLayout::mode2_2336;
            mode = 2;
            break;
        case RAW_SECTOR: {
            // The first sectors of a track may be empty ones of mode 0; the volume descriptors
            // at 16 never are.
            layout = SectorLayout::audio_2352;
            std::array<std::uint8_t, RAW_SECTOR> s{};
            // Sector 0 settles it when it has a sync pattern and mode 1 or 2. Otherwise sector 16
            // is tried too, if the track is that long. A sync pattern in either makes the track
            // raw data, even if the mode stays 0; with none in either it counts as audio.
            for (std::uint32_t at : {0u, FIRST_DESCRIPTOR}) {
                if (at >= info.sector_count) break;
                source_.read(index, at, 1, s);
                if (!std::equal(SYNC.begin(), SYNC.end(), s.begin())) continue;
                layout = SectorLayout::raw_2352;
                mode = s[HEADER_END - 1];
                if (mode == 1 || mode == 2) break;
            }
            break;
        }
        default:
            throw DiscError(fmt::format("track {} ({}) has sectors of {} bytes, which no CD has",
                                        info.number, escape_controls(info.origin),
                                        info.sector_size));
    }
    // Modes are compared only when both are known. A track of 2048-byte sectors leaves mode at 0,
    // so a declared mode alone never contradicts it.
    const bool other_mode = info.declared_mode && mode && info.declared_mode != mode;
    if (info.declared != SectorLayout::unknown && (info.declared != layout || other_mode)) {
        warn(fmt::format("track {} ({}) is declared as {}, but holds {}; read as what it holds",
                         info.number, escape_controls(info.origin),
                         describe(info.declared, info.declared_mode), describe(layout, mode)));
    }
    // Audio tracks get no entry, so positions in tracks_ can differ from those in the source; that
    // is why each entry keeps its source index.
    if (layout == SectorLayout::audio_2352) return;
    tracks_.push_back({.index = index,
                       .layout = layout,
                       .first_lba = info.first_lba,
                       .end_lba = info.first_lba + info.sector_count});
    end_lba_ = std::max(end_lba_, tracks_.back().end_lba);
}

// The range of a track is half open: with first_lba 0 and end_lba 100, sector 99 belongs to it and
// 100 does not. The two messages separate a number beyond the last data track from one in a gap or
// an audio track before that end.
const SectorReader::Track& SectorReader::track_at(std::uint32_t lba) const {
    for (const Track& t : tracks_)
        if (lba >= t.first_lba && lba < t.end_lba) return t;
    if (lba >= end_lba_)
        throw DiscError(
            fmt::format("sector {} lies past the end of the image ({} sectors)", lba, end_lba_));
    throw DiscError(fmt::format("sector {} lies in no data track", lba));
}

void SectorReader::read_user(std::uint32_t lba, std::uint32_t count,
                             std::span<std::uint8_t> out) const {
    read(lba, count, out, Want::user);
}

void SectorReader::read_mode2(std::uint32_t lba, std::uint32_t count,
                              std::span<std::uint8_t> out) const {
    read(lba, count, out, Want::mode2);
}

// Works in chunks of at most 32 sectors that never cross a track's end, so 100 sectors within one
// track are read as 32, 32, 32 and 4. The track is looked up again for each chunk, which lets a
// request run on into an adjoining data track with another stored size. When a sector throws, out
// already holds those before it.
void SectorReader::read(std::uint32_t lba, std::uint32_t count, std::span<std::uint8_t> out,
                        Want want) const {
    const std::size_t out_size = want == Want::user ? USER_SECTOR : MODE2_SECTOR;
    std::vector<std::uint8_t> stored;
    while (count > 0) {
        const Track& t = track_at(lba);
        const std::uint32_t size = source_.tracks()[t.index].sector_size;
        const std::uint32_t n = std::min({count, t.end_lba - lba, CHUNK_SECTORS});
        stored.resize(std::size_t{n} * size);
        source_.read(t.index, lba - t.first_lba, n, stored);
        for (std::uint32_t i = 0; i < n; ++i) {
            unpack(t, lba + i, std::span(stored).subspan(std::size_t{i} * size, size),
                   out.subspan(std::size_t{i} * out_size, out_size), want);
        }
        out = out.subspan(std::size_t{n} * out_size);
        lba += n;
        count -= n;
    }
}

void SectorReader::unpack(const Track& t, std::uint32_t lba, std::span<const std::uint8_t> s,
                          std::span<std::uint8_t> out, Want want) const {
    // Sectors of 2336 bytes have no header to name their mode and skip the raw branch, so these
    // starting values must already suit them.
    std::uint8_t mode = 2;
    std::size_t body = 0;  // where the rest of the sector after sync and header starts
    if (t.layout == SectorLayout::user_2048) {
        if (want == Want::mode2)
            throw DiscError(
                fmt::format("sector {}: an image of 2048-byte sectors holds no Form 2 data", lba));
        std::memcpy(out.data(), s.data(), USER_SECTOR);
        return;
    }
    if (t.layout == SectorLayout::raw_2352) {
        if (!std::equal(SYNC.begin(), SYNC.end(), s.begin()))
            throw DiscError(fmt::format("sector {}: broken sync pattern", lba));
        const auto m = from_bcd(s[12]), sec = from_bcd(s[13]), f = from_bcd(s[14]);
        // The header holds minutes, seconds and frames, 75 frames to a second. Sector 16 must say
        // 00:02:16, which is (0 * 60 + 2) * 75 + 16 = 166 = 16 + 150. A mismatch means the sector
        // is not the one asked for.
        const std::uint32_t said = m && sec && f ? (*m * 60 + *sec) * 75 + *f : 0;
        if (!m || !sec || !f || said != lba + LBA_TIME_OFFSET)
            throw DiscError(fmt::format("sector {}: broken header (it says {:02X}:{:02X}:{:02X})",
                                        lba, s[12], s[13], s[14]));
        mode = s[15];
        if (mode != 1 && mode != 2)
            throw DiscError(fmt::format("sector {}: broken header (mode {})", lba, mode));
        body = HEADER_END;
    }
    // Only a raw sector can get here with mode 1, so s starts at the sync pattern. The EDC covers
    // the first 16 + 2048 = 2064 bytes, sync and header included, and is stored right after them.
    if (mode == 1) {
        if (want == Want::mode2)
            throw DiscError(fmt::format("sector {}: a Mode 1 sector holds no Form 2 data", lba));
        if (read_le32(s.data() + HEADER_END + USER_SECTOR) !=
            edc(s.first(HEADER_END + USER_SECTOR)))
            warn(fmt::format("sector {}: the EDC does not match; its data is used as read", lba));
        std::memcpy(out.data(), s.data() + HEADER_END, USER_SECTOR);
        return;
    }
    // From here both layouts look alike: a raw sector gives its bytes 16 to 2351, a 2336-byte
    // sector gives all of itself.
    const std::span<const std::uint8_t> rest = s.subspan(body, MODE2_SECTOR);
    if (want == Want::mode2) {
        std::memcpy(out.data(), rest.data(), MODE2_SECTOR);
        return;
    }
    // Form 1 has an EDC over the subheader and the data; Form 2's data is read without a check.
    if (!(rest[2] & SUBMODE_FORM2) && read_le32(rest.data() + SUBHEADER + USER_SECTOR) !=
                                          edc(rest.first(SUBHEADER + USER_SECTOR)))
        warn(fmt::format("sector {}: the EDC does not match; its data is used as read", lba));
    // Skips the subheader. For a Form 2 sector this yields the first 2048 of its 2324 data bytes.
    std::memcpy(out.data(), rest.data() + SUBHEADER, USER_SECTOR);
}

// Callable from const reads on several threads, hence the lock and the mutable list. Duplicates
// are found by comparing the full text, so a message must name its sector or track to be kept
// apart from others.
void SectorReader::warn(std::string text) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // A sector read twice (a file's first bytes, then the file) is reported once.
    if (warnings_.size() < KEPT_WARNINGS &&
        std::find(warnings_.begin(), warnings_.end(), text) == warnings_.end())
        warnings_.push_back(std::move(text));
}

// Returns a copy made under the lock, so the caller can walk through it while other threads still
// add warnings.
std::vector<std::string> SectorReader::warnings() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return warnings_;
}

}  // namespace korvelin::disc
