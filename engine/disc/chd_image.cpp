/*
 * Presents a CHD's hunks as the tracks and sectors of a disc. Construction checks that the units
 * are CD frames, parses each track's metadata text, sorts the tracks by number and then works out
 * where each one lies among the stored frames and on the disc. Those steps depend on each other in
 * that order, and the track tables stay unchanged afterwards. A read turns track and sector into a
 * hunk and a frame within it, and copies out only the bytes that the track's type stores.
 */
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chd.hpp"
#include "chd_file.hpp"

namespace korvelin::disc {
namespace {

// CHT2 and CHTR entries are read as track text with the same keys. The other two are recognised
// only so that the refusal can say what the image is.
constexpr std::uint32_t TAG_CHT2 = codec_tag("CHT2");
constexpr std::uint32_t TAG_CHTR = codec_tag("CHTR");
constexpr std::uint32_t TAG_CHCD = codec_tag("CHCD");
constexpr std::uint32_t TAG_CHGD = codec_tag("CHGD");
// chdman pads every track to a multiple of four frames.
constexpr std::uint32_t TRACK_PADDING = 4;

// How a type name from the metadata is read: bytes is the part of each stored frame that read
// hands out, counted from the frame's start.
struct TrackType {
    std::string_view name;
    SectorLayout layout;
    std::uint32_t bytes;
    std::uint8_t mode;  // the data mode the type names, 0 for audio
};

// Names are matched exactly, case included, and a name that is not listed here makes the image
// fail to open.
constexpr TrackType TRACK_TYPES[] = {
    {.name = "MODE1", .layout = SectorLayout::user_2048, .bytes = 2048, .mode = 1},
    {.name = "MODE1_RAW", .layout = SectorLayout::raw_2352, .bytes = 2352, .mode = 1},
    {.name = "MODE2", .layout = SectorLayout::mode2_2336, .bytes = 2336, .mode = 2},
    {.name = "MODE2_FORM1", .layout = SectorLayout::user_2048, .bytes = 2048, .mode = 2},
    {.name = "MODE2_FORM2", .layout = SectorLayout::unknown, .bytes = 2324, .mode = 2},
    {.name = "MODE2_FORM_MIX", .layout = SectorLayout::mode2_2336, .bytes = 2336, .mode = 2},
    {.name = "MODE2_RAW", .layout = SectorLayout::raw_2352, .bytes = 2352, .mode = 2},
    {.name = "AUDIO", .layout = SectorLayout::audio_2352, .bytes = 2352, .mode = 0},
};

// One track as the metadata gives it, and where its frames are among the hunks.
struct ChdTrack {
    TrackInfo info;
    std::uint64_t first_frame = 0;  // of the stored sector 0, counted over all hunks
    // Set when read has to swap the two bytes of each sample.
    bool audio = false;
};

// "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:1234 PREGAP:0 PGTYPE:MODE1 ..." into its values.
std::optional<std::string_view> field(std::string_view text, std::string_view key) {
    // The result is a view into the text passed in, so it must not outlive the metadata entry.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // The size test comes first so that the colon is looked up within the word. The colon
        // refuses a longer key with the same beginning: for the key TRACK, "TRACK:1" gives "1" and
        // "TRACK:" gives an empty value, not a missing one.
        if (word.size() > key.size() && word.starts_with(key) && word[key.size()] == ':')
            return word.substr(key.size() + 1);
        at = end + 1;
    }
    return std::nullopt;
}

// The whole text has to be a decimal number that fits 32 bits: "12x", "-1" and an empty value all
// give nothing. A missing field passes straight through, so calls can be chained with field.
std::optional<std::uint32_t> number(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return v;
}

class ChdImage final : public SectorSource {
  public:
    explicit ChdImage(std::unique_ptr<ChdFile> file) : file_(std::move(file)) {
        check_cd_units();
        read_tracks();
        // The copies are made last because place_tracks fills in first_lba only at the end of
        // read_tracks. They exist so that tracks() can hand out one contiguous span.
        infos_.reserve(tracks_.size());
        for (const ChdTrack& t : tracks_) infos_.push_back(t.info);
    }

    std::span<const TrackInfo> tracks() const override { return infos_; }

    void read(std::size_t track, std::uint32_t first, std::uint32_t count,
              std::span<std::uint8_t> out) const override {
        if (track >= tracks_.size())
            throw DiscError(fmt::format("the image has no track {}", track + 1));
        const ChdTrack& t = tracks_[track];
        const std::uint32_t size = t.info.sector_size;
        // Comparing count with what is left after first avoids a sum that could wrap around in 32
        // bits. The subtraction is sound because first has already been checked.
        if (first > t.info.sector_count || count > t.info.sector_count - first ||
            out.size() < std::size_t{count} * size)
            throw DiscError(fmt::format("track {} has no sectors {} to {}", t.info.number, first,
                                        std::uint64_t{first} + count - 1));
        const std::uint32_t frames_per_hunk = file_->header().hunk_bytes / CD_FRAME_BYTES;
        for (std::uint32_t k = 0; k < count; ++k) {
            // With 8 frames to a hunk, frame 21 is frame 5 of hunk 2.
            const std::uint64_t frame = t.first_frame + first + k;
            // The shared pointer keeps the hunk's bytes alive during the copy even if another
            // thread's reads push the hunk out of the cache.
            const auto hunk = file_->hunk(static_cast<std::uint32_t>(frame / frames_per_hunk));
            const std::uint8_t* from = hunk->data() + (frame % frames_per_hunk) * CD_FRAME_BYTES;
            std::uint8_t* to = out.data() + std::size_t{k} * size;
            std::memcpy(to, from, size);
            // CHD keeps audio samples big-endian; images hold them least significant byte first.
            if (t.audio)
                for (std::uint32_t i = 0; i + 1 < size; i += 2) std::swap(to[i], to[i + 1]);
        }
    }

  private:
    const std::string& name() const { return file_->name(); }

    void check_cd_units() const {
        const ChdHeader& h = file_->header();
        // Hunks must hold whole frames, because read takes each sector from a single hunk.
        if (h.unit_bytes != CD_FRAME_BYTES || h.hunk_bytes % CD_FRAME_BYTES != 0)
            throw DiscError(fmt::format(
                "'{}': not a CD image (its units are {} bytes, a CD frame is {}; chdman createcd "
                "makes CD images)",
                name(), h.unit_bytes, CD_FRAME_BYTES));
    }

    void read_tracks() {
        for (const ChdMetadata& m : file_->metadata()) {
            if (m.tag == TAG_CHT2 || m.tag == TAG_CHTR) add_track(m);
            if (m.tag == TAG_CHCD)
                throw DiscError(
                    fmt::format("'{}': CD metadata of an old kind (CHCD); chdman copy "
                                "writes it anew",
                                name()));
            if (m.tag == TAG_CHGD)
                throw DiscError(
                    fmt::format("'{}': a GD-ROM image, not a PlayStation disc", name()));
        }
        if (tracks_.empty())
            throw DiscError(
                fmt::format("'{}': no CD track metadata: not a CD image (chdman "
                            "createcd makes one)",
                            name()));
        // place_tracks adds up positions from track to track, so the tracks must be in ascending
        // order whatever the order of the metadata.
        std::sort(tracks_.begin(), tracks_.end(), [](const ChdTrack& a, const ChdTrack& b) {
            return a.info.number < b.info.number;
        });
        place_tracks();
    }

    void add_track(const ChdMetadata& m) {
        std::string_view text(reinterpret_cast<const char*>(m.data.data()), m.data.size());
        // Drops a terminating zero and what follows it; without one, the whole text is kept.
        text = text.substr(0, text.find('\0'));
        const auto track = number(field(text, "TRACK"));
        const auto type = field(text, "TYPE");
        const auto frames = number(field(text, "FRAMES"));
        // These three keys are required. The gap keys read further down count as 0 or empty when
        // they are absent or unreadable.
        if (!track || !type || !frames || *track == 0 || *track > 99)
            throw DiscError(fmt::format("'{}': track metadata that cannot be read: '{}'", name(),
                                        text.substr(0, 80)));
        const auto known = std::find_if(std::begin(TRACK_TYPES), std::end(TRACK_TYPES),
                                        [&](const TrackType& t) { return t.name == *type; });
        if (known == std::end(TRACK_TYPES))
            throw DiscError(
                fmt::format("'{}': track {} has the unknown type {}", name(), *track, *type));
        ChdTrack t;
        t.info.number = *track;
        t.info.declared = known->layout;
        t.info.declared_mode = known->mode;
        t.info.sector_size = known->bytes;
        t.info.origin = fmt::format("{} track {}", name(), *track);
        t.audio = known->layout == SectorLayout::audio_2352;
        const std::uint32_t pregap = number(field(text, "PREGAP")).value_or(0);
        const auto pregap_type = field(text, "PGTYPE").value_or("");
        // A pregap whose type begins with V is stored before the track's own sectors.
        const std::uint32_t stored_pregap = pregap_type.starts_with("V") ? pregap : 0;
        // Checked before the subtraction below, which would otherwise wrap around.
        if (stored_pregap > *frames)
            throw DiscError(fmt::format("'{}': track {} has a pregap of {} frames in {} frames",
                                        name(), *track, stored_pregap, *frames));
        // FRAMES includes a stored pregap: 1000 frames with a pregap of 150 and a type beginning
        // with V leave 850 sectors, with any other type 1000.
        t.info.sector_count = *frames - stored_pregap;
        pregaps_.push_back(
            {*track, stored_pregap, pregap, number(field(text, "POSTGAP")).value_or(0), *frames});
        tracks_.push_back(std::move(t));
    }

    // Frames follow each other track by track, each track padded to a multiple of four; disc
    // sector numbers count the pregaps that are not stored too.
    void place_tracks() {
        // frame counts what the hunks store, lba what the disc numbers. If track 1 has 1001 frames
        // and no gaps, frame moves on to 1004 and lba to 1001. A track 2 with a pregap of 150 then
        // has first_lba 1151, and its first frame is 1004, or 1154 if the pregap is stored.
        std::uint64_t frame = 0, lba = 0;
        for (ChdTrack& t : tracks_) {
            const auto gap = std::find_if(pregaps_.begin(), pregaps_.end(),
                                          [&](const Gaps& g) { return g.track == t.info.number; });
            t.first_frame = frame + gap->stored_pregap;
            lba += gap->pregap;
            t.info.first_lba = static_cast<std::uint32_t>(lba);
            lba += t.info.sector_count + gap->postgap;
            frame += (gap->frames + TRACK_PADDING - 1) / TRACK_PADDING * TRACK_PADDING;
        }
        // Testing the last track is enough, since no earlier track ends beyond its start.
        const std::uint64_t held = file_->header().logical_bytes / CD_FRAME_BYTES;
        // The last track's padding may be left out.
        const std::uint64_t needed = tracks_.back().first_frame + tracks_.back().info.sector_count;
        if (needed > held)
            throw DiscError(
                fmt::format("'{}': its track metadata needs {} frames but its hunks hold "
                            "{}",
                            name(), needed, held));
    }

    // The gap lengths of a track, needed only until place_tracks has run. pregap counts the gap
    // whether stored or not, while stored_pregap is the part included in frames.
    struct Gaps {
        unsigned track;
        std::uint32_t stored_pregap, pregap, postgap, frames;
    };

    std::unique_ptr<ChdFile> file_;
    std::vector<ChdTrack> tracks_;
    std::vector<Gaps> pregaps_;
    std::vector<TrackInfo> infos_;
};

}  // namespace

// Fewer than eight bytes are simply not a CHD. The array's closing zero is left out of the
// comparison.
bool is_chd(std::span<const std::uint8_t> first_bytes) {
    static constexpr char TAG[] = "MComprHD";
    return first_bytes.size() >= 8 && std::memcmp(first_bytes.data(), TAG, 8) == 0;
}

std::unique_ptr<SectorSource> open_chd(std::unique_ptr<ByteSource> bytes, std::string name) {
    return std::make_unique<ChdImage>(std::make_unique<ChdFile>(std::move(bytes), std::move(name)));
}

// The path doubles as the name that error messages show.
std::unique_ptr<SectorSource> open_chd(const std::string& path) {
    return open_chd(open_file_bytes(path), path);
}

}  // namespace korvelin::disc
