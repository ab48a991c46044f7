/*
 * Opens a version 5 CHD image and hands out its hunks decoded. The constructor reads the header
 * first, since the map and the metadata are found through it, then expands the map into one entry
 * per hunk and collects the metadata; DiscError ends it at the first part that cannot be used.
 * hunk() answers from a small cache, or has decode_hunk follow the map entry to the stored bytes,
 * run the decoder of the entry's codec and compare the CRC. Numbers in the file are big-endian.
 */
#include "chd_file.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "text.hpp"
#include "sector_source.hpp"

namespace korvelin::disc {
namespace {

constexpr std::uint8_t CHD_TAG[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr std::size_t MAP_HEADER_BYTES = 16;
constexpr std::size_t METADATA_HEADER_BYTES = 16;
// Far more metadata entries than any CD image has (one per track, at most 99).
constexpr std::size_t MAX_METADATA_ENTRIES = 1024;
// Four million hunks: a CD of 100 minutes in one-frame hunks is 450,000. The map of a CHD that
// claims more is never allocated.
constexpr std::uint64_t MAX_HUNKS = std::uint64_t{1} << 22;

// Reads n bytes, at most 8: 01 2C gives 300. The caller must make sure that at + n lies inside p.
std::uint64_t be(std::span<const std::uint8_t> p, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | p[at + i];
    return v;
}

// Bits from the most significant of each byte on; past the end they read as zero and mark the
// reader as overrun.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint32_t read(unsigned count) {
        const std::uint32_t v = peek(count);
        bit_ += count;
        return v;
    }
    // Looking ahead does not count as overrun; only moving past the end does. KindCode::decode
    // needs this, as it looks at 8 bits even when a shorter code is the last thing left. A count
    // of 0 gives 0, and 32 is the most that fits.
    std::uint32_t peek(unsigned count) const {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint64_t at = bit_ + i;
            const std::uint32_t b =
                at / 8 < bytes_.size() ? (bytes_[at / 8] >> (7 - at % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    }
    void skip(unsigned count) { bit_ += count; }
    bool overrun() const { return bit_ > bytes_.size() * 8; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t bit_ = 0;
};

// The map's code for the 16 kinds of hunk entry: code lengths of up to 8 bits, sent with a
// run-length scheme, and canonical codes in which the longest lengths take the lowest values.
class KindCode {
  public:
    static constexpr unsigned SYMBOLS = 16;
    static constexpr unsigned MAX_BITS = 8;

    // Reads the code lengths; false when they do not make a code.
    bool read(BitReader& in) {
        std::array<std::uint8_t, SYMBOLS> lengths{};
        unsigned n = 0;
        while (n < SYMBOLS) {
            unsigned length = in.read(4);
            unsigned repeat = 1;
            // 1 is an escape: 1, 1 means a single length of 1, and 1, v, r means v repeated r + 3
            // times, so 1, 0, 5 gives eight zeros.
            if (length == 1) {
                length = in.read(4);
                if (length != 1) repeat = in.read(4) + 3;
            }
            if (n + repeat > SYMBOLS) return false;
            while (repeat--) lengths[n++] = static_cast<std::uint8_t>(length);
        }
        // Past the end the reader supplies zeros, so the loop still finishes and the shortage is
        // noticed here.
        return !in.overrun() && assign(lengths);
    }

    std::uint8_t decode(BitReader& in) const {
        // The next 8 bits index the table, but only the code's own length is used up. A slot that
        // no code fills has bits 0; it uses up all 8 and gives symbol 0.
        const Entry e = table_[in.peek(MAX_BITS)];
        in.skip(e.bits ? e.bits : MAX_BITS);
        return e.symbol;
    }

  private:
    struct Entry {
        std::uint8_t symbol = 0, bits = 0;
    };

    // Lengths 1, 2, 2 show the scheme: the codes of length 2 start at 0 and become 00 and 01, then
    // (0 + 2) / 2 makes 1 the first code of length 1.
    bool assign(const std::array<std::uint8_t, SYMBOLS>& lengths) {
        std::array<std::uint32_t, MAX_BITS + 1> count{};
        for (const std::uint8_t l : lengths) {
            if (l > MAX_BITS) return false;
            ++count[l];
        }
        std::array<std::uint32_t, MAX_BITS + 1> next{};
        std::uint32_t start = 0;
        for (unsigned l = MAX_BITS; l > 0; --l) {
            const std::uint32_t sum = start + count[l];
            // Two codes of one length share a prefix one bit shorter, so an odd sum leaves half a
            // prefix over. At length 1 it is let through, so a map with a single kind can use one
            // code.
            if (l != 1 && sum % 2 != 0) return false;
            next[l] = start;
            start = sum / 2;
        }
        for (unsigned s = 0; s < SYMBOLS; ++s) {
            const unsigned l = lengths[s];
            if (l == 0) continue;
            const std::uint32_t code = next[l]++;
            const unsigned spare = MAX_BITS - l;
            // Lengths that ask for too many codes end here: three of length 1 reach code 2, and 2
            // << 7 is 256.
            if ((code << spare) >= table_.size()) return false;
            // A code fills each slot that begins with its bits: 101, of length 3, takes slots 160
            // to 191.
            for (std::uint32_t i = 0; i < (1u << spare); ++i)
                table_[(code << spare) | i] = {static_cast<std::uint8_t>(s),
                                               static_cast<std::uint8_t>(l)};
        }
        return true;
    }

    std::array<Entry, 1u << MAX_BITS> table_{};
};

// The kinds the compressed map codes; 7 and 8 repeat the last kind, 9 to 13 refer to the hunk
// or parent unit the last reference named, or the one after it.
enum : std::uint8_t {
    // 0 to 3 name a codec slot of the header. The values 0 to 6 are also cast to HunkKind, so the
    // two lists must agree.
    MAP_CODEC0 = 0,
    MAP_UNCOMPRESSED = 4,
    MAP_SELF = 5,
    MAP_PARENT = 6,
    MAP_RLE_SMALL = 7,
    MAP_RLE_LARGE = 8,
    MAP_SELF_0 = 9,
    MAP_SELF_1 = 10,
    MAP_PARENT_SELF = 11,
    MAP_PARENT_0 = 12,
    MAP_PARENT_1 = 13,
};

void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// CRC-16 with polynomial 0x1021, started at 0xFFFF, high bit first and with no final step: the
// text 123456789 gives 0x29B1, and no bytes give 0xFFFF. It serves both the map and the single
// hunks.
std::uint16_t crc16_ccitt(std::span<const std::uint8_t> bytes) {
    static const auto TABLE = [] {
        std::array<std::uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k)
                c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[i] = c;
        }
        return t;
    }();
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes)
        crc = static_cast<std::uint16_t>((crc << 8) ^ TABLE[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

ChdFile::ChdFile(std::unique_ptr<ByteSource> bytes, std::string name)
    : bytes_(std::move(bytes)), name_(escape_controls(name)) {
    read_header();
    read_map();
    read_metadata();
}

void ChdFile::read_header() {
    // Signature, length and version lie in the first 16 bytes, so a foreign file or another
    // version is reported as such even when it is shorter than a version 5 header.
    std::array<std::uint8_t, CHD_HEADER_BYTES> h{};
    if (bytes_->size() < 16 || !bytes_->read_at(0, std::span(h).first(16)) ||
        std::memcmp(h.data(), CHD_TAG, sizeof CHD_TAG) != 0)
        throw DiscError(
            fmt::format("'{}': not a CHD file (it does not begin with MComprHD)", name_));
    header_.version = static_cast<std::uint32_t>(be(h, 12, 4));
    if (header_.version != 5)
        throw DiscError(fmt::format(
            "'{}': a CHD of version {}; Korvelin reads version 5 (chdman copy writes one)", name_,
            header_.version));
    const auto length = be(h, 8, 4);
    if (length < CHD_HEADER_BYTES || !bytes_->read_at(0, h))
        throw DiscError(fmt::format("'{}': the CHD header is cut short", name_));
    for (std::size_t i = 0; i < 4; ++i)
        header_.codecs[i] = static_cast<std::uint32_t>(be(h, 16 + 4 * i, 4));
    header_.logical_bytes = be(h, 32, 8);
    header_.map_offset = be(h, 40, 8);
    header_.metadata_offset = be(h, 48, 8);
    header_.hunk_bytes = static_cast<std::uint32_t>(be(h, 56, 4));
    header_.unit_bytes = static_cast<std::uint32_t>(be(h, 60, 4));
    // Any non-zero byte from 104 to 123, the parent's SHA-1, marks a delta image.
    header_.has_parent = std::any_of(h.begin() + 104, h.begin() + 124, [](auto b) { return b; });
    if (header_.has_parent)
        throw DiscError(fmt::format(
            "'{}': a delta CHD that needs its parent CHD; Korvelin does not read delta images "
            "(chdman copy -i IMAGE -ip PARENT -o WHOLE makes a whole one)",
            name_));
    // The zero tests come first because the remainder here, and later read_map, divide by these
    // sizes. Hunks of exactly 16 MiB still pass.
    if (header_.hunk_bytes == 0 || header_.unit_bytes == 0 ||
        header_.hunk_bytes % header_.unit_bytes != 0 || header_.hunk_bytes > (1u << 24))
        throw DiscError(fmt::format("'{}': hunks of {} bytes in units of {} cannot be", name_,
                                    header_.hunk_bytes, header_.unit_bytes));
    // A codec without a decoder does not stop the image from opening: the reason is kept, and
    // decode_hunk reports it once a hunk uses that codec. The list ends at the first zero.
    for (std::size_t i = 0; i < 4 && header_.codecs[i] != 0; ++i)
        decoders_[i] =
            make_hunk_decoder(header_.codecs[i], header_.hunk_bytes, missing_decoders_[i]);
}

void ChdFile::read_map() {
    // Rounded up, so a partly filled last hunk counts: 1000000 bytes in hunks of 19584 make 52.
    const std::uint64_t hunks =
        (header_.logical_bytes + header_.hunk_bytes - 1) / header_.hunk_bytes;
    // Every hunk costs at least a bit of map (or four bytes uncompressed): a count the file
    // cannot hold is a broken header, not a reason to allocate.
    if (hunks > bytes_->size() * 8 || hunks > MAX_HUNKS)
        throw DiscError(
            fmt::format("'{}': the CHD header claims {} bytes in {} hunks, more than "
                        "the file can hold",
                        name_, header_.logical_bytes, hunks));
    map_.resize(static_cast<std::size_t>(hunks));
    if (header_.compressed()) return read_compressed_map();

    std::vector<std::uint8_t> raw(map_.size() * 4);
    if (!bytes_->read_at(header_.map_offset, raw))
        throw DiscError(fmt::format("'{}': the file ends inside its hunk map", name_));
    for (std::size_t i = 0; i < map_.size(); ++i) {
        // Each entry is a position counted in hunks: 3 stands for offset 58752 with hunks of 19584
        // bytes, and 0 means nothing is stored. This map has no CRCs, and decode_hunk checks none
        // for it.
        const std::uint64_t block = be(raw, 4 * i, 4);
        map_[i].kind = block ? HunkKind::uncompressed : HunkKind::zero;
        map_[i].offset = block * header_.hunk_bytes;
        map_[i].length = header_.hunk_bytes;
    }
}

// One bit stream holds the lengths of the kind code, then the kinds of all hunks, then the fields
// of each hunk. The two loops must therefore run in this order on the same reader.
void ChdFile::read_compressed_map() {
    std::array<std::uint8_t, MAP_HEADER_BYTES> h{};
    if (!bytes_->read_at(header_.map_offset, h))
        throw DiscError(fmt::format("'{}': the file ends before its hunk map", name_));
    const std::uint64_t map_bytes = be(h, 0, 4);
    std::uint64_t offset = be(h, 4, 6);
    const auto crc = static_cast<std::uint16_t>(be(h, 10, 2));
    const unsigned length_bits = h[12], self_bits = h[13], parent_bits = h[14];
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        throw DiscError(fmt::format("'{}': the hunk map's header is broken", name_));
    if (map_bytes > bytes_->size())
        throw DiscError(fmt::format("'{}': the file ends inside its hunk map", name_));
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(map_bytes));
    if (!bytes_->read_at(header_.map_offset + MAP_HEADER_BYTES, packed))
        throw DiscError(fmt::format("'{}': the file ends inside its hunk map", name_));

    BitReader in(packed);
    KindCode code;
    if (!code.read(in)) throw DiscError(fmt::format("'{}': the hunk map's code is broken", name_));
    std::vector<std::uint8_t> kinds(map_.size());
    std::uint8_t last = MAP_CODEC0;
    for (std::size_t i = 0; i < kinds.size();) {
        const std::uint8_t k = code.decode(in);
        std::size_t repeat = 1;
        if (k == MAP_RLE_SMALL) {
            repeat = 2 + code.decode(in) + 1;
        } else if (k == MAP_RLE_LARGE) {
            // The high four bits come first: 1 then 2 give 18 + 16 + 2 + 1 = 37 copies. Large runs
            // go from 19 to 274, small ones from 3 to 18.
            repeat = 2 + 16 + (std::size_t{code.decode(in)} << 4);
            repeat += code.decode(in) + 1;
        } else {
            last = k;
        }
        for (; repeat > 0 && i < kinds.size(); --repeat) kinds[i++] = last;
    }

    // The map as the 12-byte entries its CRC covers: kind, 24-bit length, 48-bit offset, CRC.
    std::vector<std::uint8_t> entries;
    entries.reserve(map_.size() * 12);
    std::uint64_t last_self = 0, last_parent = 0;
    const std::uint64_t units_per_hunk = header_.hunk_bytes / header_.unit_bytes;
    for (std::size_t i = 0; i < map_.size(); ++i) {
        HunkEntry& e = map_[i];
        std::uint8_t kind = kinds[i];
        // Stored hunks follow each other in the file, so only their lengths are coded: from 5000,
        // lengths 300 and 200 give offsets 5000 and 5300. The value is taken before offset moves
        // on.
        std::uint64_t at = offset;
        std::uint32_t length = 0;
        std::uint16_t hunk_crc = 0;
        switch (kind) {
            case 0:
            case 1:
            case 2:
            case 3:
                length = in.read(length_bits);
                offset += length;
                hunk_crc = static_cast<std::uint16_t>(in.read(16));
                break;
            case MAP_UNCOMPRESSED:
                length = header_.hunk_bytes;
                offset += length;
                hunk_crc = static_cast<std::uint16_t>(in.read(16));
                break;
            case MAP_SELF:
                // For references the offset field holds a hunk or unit number, not a file
                // position, and length and CRC stay 0.
                at = last_self = in.read(self_bits);
                break;
            case MAP_PARENT:
                at = last_parent = in.read(parent_bits);
                break;
            case MAP_SELF_1:
                ++last_self;
                [[fallthrough]];
            case MAP_SELF_0:
                // The short forms become the plain kind because the map's CRC covers the expanded
                // entries, and decode_hunk knows only the plain kinds.
                kind = MAP_SELF;
                at = last_self;
                break;
            case MAP_PARENT_SELF:
                kind = MAP_PARENT;
                // The same place in the parent: with 8 units per hunk, hunk 5 gives unit 40.
                at = last_parent = i * units_per_hunk;
                break;
            case MAP_PARENT_1:
                last_parent += units_per_hunk;
                [[fallthrough]];
            case MAP_PARENT_0:
                kind = MAP_PARENT;
                at = last_parent;
                break;
            // Only 14 and 15 get here, as the runs were expanded above.
            default:
                throw DiscError(fmt::format("'{}': the hunk map gives hunk {} the unknown kind {}",
                                            name_, i, kind));
        }
        e.kind = static_cast<HunkKind>(kind);
        e.length = length;
        e.offset = at;
        e.crc = hunk_crc;
        entries.push_back(kind);
        put_be(entries, length, 3);
        put_be(entries, at, 6);
        put_be(entries, hunk_crc, 2);
    }
    // This has to wait until each entry is expanded. The throw leaves the constructor, so a map
    // that fails is never used.
    if (in.overrun() || crc16_ccitt(entries) != crc)
        throw DiscError(
            fmt::format("'{}': the hunk map's CRC does not match: the file is damaged", name_));
}

void ChdFile::read_metadata() {
    std::set<std::uint64_t> seen;
    // Entries form a chain through the file, ended by an offset of 0. Remembering each offset
    // stops a chain that returns to an earlier entry.
    for (std::uint64_t at = header_.metadata_offset; at != 0;) {
        if (!seen.insert(at).second || seen.size() > MAX_METADATA_ENTRIES)
            throw DiscError(fmt::format("'{}': the metadata entries run in a loop", name_));
        std::array<std::uint8_t, METADATA_HEADER_BYTES> h{};
        if (!bytes_->read_at(at, h))
            throw DiscError(fmt::format("'{}': the file ends inside its metadata", name_));
        ChdMetadata m;
        m.tag = static_cast<std::uint32_t>(be(h, 0, 4));
        m.data.resize(static_cast<std::size_t>(be(h, 5, 3)));
        if (!bytes_->read_at(at + METADATA_HEADER_BYTES, m.data))
            throw DiscError(fmt::format("'{}': the file ends inside its metadata", name_));
        metadata_.push_back(std::move(m));
        at = be(h, 8, 8);
    }
}

// Always throws; decode_hunk relies on that where a case has no break. With 8 units per hunk, hunk
// 2 is sectors 16 to 23.
void ChdFile::hunk_failed(std::uint32_t index, const std::string& why) const {
    const std::uint64_t units = header_.hunk_bytes / header_.unit_bytes;
    // The disc reader names the image in front of what goes wrong while it reads.
    throw DiscError(fmt::format("hunk {} (sectors {} to {}): {}", index,
                                std::uint64_t{index} * units, (index + 1ull) * units - 1, why));
}

std::vector<std::uint8_t> ChdFile::decode_hunk(std::uint32_t index) const {
    std::vector<std::uint8_t> out(header_.hunk_bytes);
    // A self reference names an earlier hunk; following only earlier ones cannot loop.
    std::uint32_t i = index;
    while (map_[i].kind == HunkKind::self) {
        // This also keeps i inside map_, since it can only fall. Messages go on naming index, the
        // hunk that was asked for.
        if (map_[i].offset >= i)
            hunk_failed(index, "it repeats a hunk that does not come before it");
        i = static_cast<std::uint32_t>(map_[i].offset);
    }
    // The entry at the end of the chain supplies the CRC as well, since a reference carries none.
    const HunkEntry& e = map_[i];
    switch (e.kind) {
        case HunkKind::zero:
            return out;
        case HunkKind::parent:
            hunk_failed(index, "it comes from a parent CHD, which Korvelin does not read");
        case HunkKind::uncompressed:
            if (!bytes_->read_at(e.offset, out)) hunk_failed(index, "the file ends inside it");
            break;
        default: {
            const auto c = static_cast<std::size_t>(e.kind);
            // An empty reason means that the codec list ended before this slot, so
            // make_hunk_decoder was not called for it.
            if (!decoders_[c])
                hunk_failed(index, missing_decoders_[c].empty()
                                       ? fmt::format("the header names no codec {}", c)
                                       : missing_decoders_[c]);
            std::vector<std::uint8_t> packed(e.length);
            if (!bytes_->read_at(e.offset, packed)) hunk_failed(index, "the file ends inside it");
            try {
                decoders_[c]->decode(packed, out);
            } catch (const CodecError& error) {
                hunk_failed(index, fmt::format("{} data that does not decode: {}",
                                               codec_name(header_.codecs[c]), error.what()));
            }
        }
    }
    if (header_.compressed() && crc16_ccitt(out) != e.crc)
        hunk_failed(index, "its CRC does not match: the file is damaged");
    return out;
}

// The shared pointer keeps a hunk alive for its caller after the cache drops it. Several threads
// may be in decode_hunk at once, so bytes_ and the decoders must allow calls at the same time.
std::shared_ptr<const std::vector<std::uint8_t>> ChdFile::hunk(std::uint32_t index) const {
    if (index >= map_.size()) hunk_failed(index, "the image has no such hunk");
    {
        const std::lock_guard lock(cache_mutex_);
        const auto found = std::find_if(cache_.begin(), cache_.end(),
                                        [&](const CachedHunk& c) { return c.first == index; });
        if (found != cache_.end()) {
            // Moves the entry to the front without copying it. The list thus runs from the most to
            // the least recently used, which is why the last entry is the one dropped below.
            cache_.splice(cache_.begin(), cache_, found);
            return cache_.front().second;
        }
    }
    // Decoded outside the lock, so threads reading different hunks decode at the same time.
    auto decoded = std::make_shared<const std::vector<std::uint8_t>>(decode_hunk(index));
    const std::lock_guard lock(cache_mutex_);
    cache_.emplace_front(index, decoded);
    if (cache_.size() > CACHED_HUNKS) cache_.pop_back();
    return decoded;
}

}  // namespace korvelin::disc
