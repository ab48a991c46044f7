/*
 * Parses a CUE sheet line by line into files and their tracks. Each line is split into words, and
 * the first word decides what is done with the rest. A track stays open while INDEX and PREGAP
 * lines fill it in, and joins the latest file once another TRACK, another FILE or the end of the
 * text closes it. Errors are thrown with the number of the line reached.
 */
#include "cue_sheet.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "psx_header.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

constexpr std::uint32_t SECONDS_PER_MINUTE = 60;
constexpr std::uint32_t FRAMES_PER_SECOND = 75;

struct ModeName {
    std::string_view name;
    TrackMode mode;
};
// The two CDI modes are treated exactly like the MODE2 modes of the same sector size.
constexpr std::array<ModeName, 8> MODES{{
    {"MODE1/2048", {.layout = SectorLayout::user_2048, .data_mode = 1, .sector_size = 2048}},
    {"MODE1/2352", {.layout = SectorLayout::raw_2352, .data_mode = 1, .sector_size = 2352}},
    {"MODE2/2048", {.layout = SectorLayout::user_2048, .data_mode = 2, .sector_size = 2048}},
    {"MODE2/2336", {.layout = SectorLayout::mode2_2336, .data_mode = 2, .sector_size = 2336}},
    {"MODE2/2352", {.layout = SectorLayout::raw_2352, .data_mode = 2, .sector_size = 2352}},
    {"CDI/2336", {.layout = SectorLayout::mode2_2336, .data_mode = 2, .sector_size = 2336}},
    {"CDI/2352", {.layout = SectorLayout::raw_2352, .data_mode = 2, .sector_size = 2352}},
    {"AUDIO", {.layout = SectorLayout::audio_2352, .data_mode = 0, .sector_size = 2352}},
}};

// The sizes are compared first because std::equal would otherwise read past the end of a shorter
// b. The casts matter because toupper is undefined for negative char values.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The words of a line; a word in double quotes may hold blanks.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        // Without this, blanks at the end of a line would add an empty word.
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            // A quote that is never closed runs to the end of the line, and "" gives an empty
            // word. Only a quote at the start of a word is special.
            const std::size_t end = close == std::string_view::npos ? line.size() : close;
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && !blank(line[i])) word += line[i++];
        }
        out.push_back(std::move(word));
    }
    return out;
}

// Holds the state carried from line to line. One reader serves one sheet, because read moves the
// result out.
class SheetReader {
  public:
    CueSheet read(std::string_view text) {
        // A UTF-8 byte order mark, as some editors write.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        std::size_t start = 0;
        // The comparison includes the end of the text, so a sheet ending in a line break gets one
        // more, empty line, which take ignores.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            ++line_;
            take(words(line));
            start = end + 1;
        }
        // No further line closes the last track, so it is done here.
        close_track();
        // A FILE without tracks is accepted as long as some other file has one.
        if (sheet_.files.empty() || std::all_of(sheet_.files.begin(), sheet_.files.end(),
                                                [](const CueFile& f) { return f.tracks.empty(); }))
            throw DiscError("the sheet names no track");
        return std::move(sheet_);
    }

  private:
    [[noreturn]] void fail(std::string_view what) const {
        throw DiscError(fmt::format("sheet line {}: {}", line_, what));
    }

    void take(const std::vector<std::string>& w) {
        if (w.empty()) return;
        const std::string& command = w[0];
        if (same_text(command, "FILE")) {
            if (w.size() < 2) fail("FILE names no file");
            // A FILE line without a type counts as BINARY.
            const std::string type = w.size() > 2 ? w[2] : "BINARY";
            if (!same_text(type, "BINARY") && !same_text(type, "MOTOROLA"))
                fail(fmt::format("files of type {} are not read; only BINARY",
                                 escape_controls(type)));
            // Must come before the new file is added, since close_track files the track under the
            // last one.
            close_track();
            sheet_.files.push_back({.name = w[1], .tracks = {}});
        } else if (same_text(command, "TRACK")) {
            if (sheet_.files.empty()) fail("TRACK before any FILE");
            if (w.size() < 3) fail("TRACK needs a number and a mode");
            close_track();
            start_track(w[1], w[2]);
        } else if (same_text(command, "INDEX")) {
            if (!track_) fail("INDEX before any TRACK");
            if (w.size() < 3) fail("INDEX needs a number and a time");
            const unsigned n = number(w[1], 99, "index number");
            const std::uint32_t at = time(w[2]);
            // Indexes from 2 up are checked but not kept. If an index is repeated, the later time
            // replaces the earlier.
            if (n == 0) track_->index0 = at;
            if (n == 1) {
                track_->index1 = at;
                // A flag is needed because INDEX 01 at 00:00:00 gives 0, which is also the initial
                // value of index1.
                has_index1_ = true;
            }
        } else if (same_text(command, "PREGAP")) {
            if (!track_) fail("PREGAP before any TRACK");
            if (w.size() < 2) fail("PREGAP needs a time");
            track_->pregap = time(w[1]);
        }
        // REM, TITLE, PERFORMER, FLAGS, ISRC, CATALOG, POSTGAP and the like say nothing about
        // where the sectors are.
    }

    void start_track(const std::string& number_text, const std::string& mode) {
        const std::optional<TrackMode> m = track_mode(mode);
        if (!m) fail(fmt::format("unknown track mode '{}'", escape_controls(mode)));
        track_ = CueTrack{.number = number(number_text, 99, "track number"),
                          .mode = mode,
                          .layout = m->layout,
                          .data_mode = m->data_mode,
                          .sector_size = m->sector_size,
                          .index0 = std::nullopt,
                          .index1 = 0,
                          .pregap = 0};
        // The helper checks only the upper limit, so 0 has to be refused here.
        if (track_->number == 0) fail("track number 0");
        has_index1_ = false;
    }

    void close_track() {
        if (!track_) return;
        // The error names the line that closes the track, not its TRACK line.
        if (!has_index1_) fail(fmt::format("track {} has no INDEX 01", track_->number));
        sheet_.files.back().tracks.push_back(*track_);
        track_.reset();
    }

    unsigned number(std::string_view text, unsigned most, std::string_view what) const {
        unsigned n = 0;
        // At most three digits are taken, so n cannot overflow before it is compared with the
        // limit; "007" is read as 7.
        if (text.empty() || text.size() > 3) fail(fmt::format("bad {}", what));
        for (char c : text) {
            if (c < '0' || c > '9') fail(fmt::format("bad {} '{}'", what, escape_controls(text)));
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n > most) fail(fmt::format("{} {} is more than {}", what, n, most));
        return n;
    }

    // "MM:SS:FF" as a number of sectors.
    std::uint32_t time(std::string_view text) const {
        std::array<std::uint32_t, 3> parts{};
        std::size_t part = 0;
        std::size_t digits = 0;
        for (char c : text) {
            // A colon needs a digit before it, and a third colon or a fourth digit in a row falls
            // through to the error.
            if (c == ':' && part < 2 && digits > 0) {
                ++part;
                digits = 0;
            } else if (c >= '0' && c <= '9' && digits < 3) {
                parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - '0');
                ++digits;
            } else {
                fail(fmt::format("bad time '{}'", escape_controls(text)));
            }
        }
        if (part != 2 || digits == 0 || parts[1] >= SECONDS_PER_MINUTE ||
            parts[2] >= FRAMES_PER_SECOND)
            fail(fmt::format("bad time '{}'", escape_controls(text)));
        // "02:30:10" is 150 seconds and 10 frames, so 150 * 75 + 10 = 11260. Minutes may go up to
        // 999, which gives at most 4499999 and fits easily.
        return (parts[0] * SECONDS_PER_MINUTE + parts[1]) * FRAMES_PER_SECOND + parts[2];
    }

    CueSheet sheet_;
    std::optional<CueTrack> track_;
    bool has_index1_ = false;
    std::size_t line_ = 0;
};

}  // namespace

std::optional<TrackMode> track_mode(std::string_view mode) {
    for (const ModeName& m : MODES)
        if (same_text(m.name, mode)) return m.mode;
    return std::nullopt;
}

CueSheet parse_cue_sheet(std::string_view text) {
    return SheetReader().read(text);
}

}  // namespace korvelin::disc
