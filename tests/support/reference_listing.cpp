/*
 * Builds a listing in passes over a run's words. The first decodes each word and keeps its text,
 * its references and the targets of calls; the second groups label positions by the word they fall
 * in; the last writes the optional header, the label lines and the word lines. Output has to wait
 * for the first pass, because a call late in the range decides whether an earlier label is a func
 * or a label.
 */
#include "reference_listing.hpp"

#include <map>
#include <set>

#include <fmt/format.h>

#include "decoder.hpp"
#include "version.hpp"

namespace korvelin::reference {
namespace {

std::string label_name(std::int64_t target, bool func) {
    return fmt::format("{}_0x{:08X}", func ? "func" : "label", target);
}

// Both slash kinds end the folder part of the input path. The tm fields count months from 0 and
// years from 1900, so 1 and 124 print as 02.2024.
std::string psig_lines(const Run& run, std::int64_t base) {
    std::string_view name = run.input_path;
    if (const auto sep = name.find_last_of("/\\"); sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    std::string out = fmt::format(";{:02}.{:02}.{:04} {}\n;{} v{}\n\n code_start {:X}\n",
                                  run.date.tm_mday, run.date.tm_mon + 1, run.date.tm_year + 1900,
                                  name, PROGRAM_TITLE, VERSION, base);
    if (run.start_pc != 0xF800 && run.start_pc != 0x8000F800)
        out += fmt::format(" file_index {:X}\n", run.start_pc);
    return out + "\n";
}

struct Word {
    std::int64_t pc;
    std::uint32_t value;
    std::string text;
    std::vector<Reference> refs;
};

}  // namespace

std::vector<std::string> listing(const Run& run) {
    const std::int64_t base = add_wrap(run.start_pc, run.start);
    // A range from 0 to 10 gives a span of 8, as the partial word is dropped; an empty or reversed
    // range gives 0.
    const std::uint64_t span =
        run.end > run.start ? static_cast<std::uint64_t>(run.end - run.start) / 4 * 4 : 0;
    const ListingForm& form = run.form;

    std::vector<Word> words;
    std::set<std::int64_t> calls;
    for (std::uint64_t off = 0; off < span; off += 4) {
        const std::uint8_t* p = run.data.data() + run.start + off;
        const std::uint32_t w = word_at(p);
        DecodeState st;
        st.pc = add_wrap(base, static_cast<std::int64_t>(off));
        std::string text = decode(w, st, form.nop);
        for (const std::int64_t t : st.bjal_set.inserted()) calls.insert(t);
        words.push_back({st.pc, w, std::move(text), st.labels});
    }
    const auto inside = [&](std::int64_t t) {
        // One comparison checks both ends: a target below base gives a negative difference, which
        // turns into a huge unsigned number. With a span of 32, offset 24 is inside and 32 is not.
        return static_cast<std::uint64_t>(sub_wrap(t, base)) < span;
    };
    // Label lines by the word they stand before, lowest address first.
    std::map<std::uint64_t, std::set<std::uint64_t>> labels;
    if (form.label_lines) {
        for (const Word& w : words) {
            for (const Reference& r : w.refs) {
                if (!inside(r.target)) continue;
                const auto pos = static_cast<std::uint64_t>(sub_wrap(r.target, base));
                // A target need not be word-aligned: offsets 24 and 26 both belong to word 6 and
                // are listed in that order. The set drops repeated targets.
                labels[pos / 4].insert(pos);
            }
        }
    }

    std::vector<std::string> out;
    if (form.header == PSIG_FORM.header) {
        const std::string header = psig_lines(run, base);
        // The header ends in a newline, so find always succeeds and the loop ends.
        for (std::size_t at = 0; at < header.size();) {
            const std::size_t nl = header.find('\n', at);
            out.push_back(header.substr(at, nl + 1 - at));
            at = nl + 1;
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (const auto it = labels.find(i); it != labels.end()) {
            for (const std::uint64_t pos : it->second) {
                const std::int64_t t = add_wrap(base, static_cast<std::int64_t>(pos));
                out.push_back(label_name(t, calls.count(t) != 0) + ":\n");
            }
        }
        const Word& w = words[i];
        std::string text = w.text;
        // The last reference's target stands after the last space of the text, so "JAL " is kept
        // and func_0x80010018 put behind it. A target outside the range has no label line and
        // keeps its decoded text.
        if (form.label_names && !w.refs.empty() && inside(w.refs.back().target)) {
            const std::int64_t t = w.refs.back().target;
            text = text.substr(0, text.rfind(' ') + 1) + label_name(t, calls.count(t) != 0);
        }
        std::string line =
            form.line_start == LineStart::blank ? " " : fmt::format("0x{:08X} ", w.pc);
        if (form.raw_words) line += fmt::format("{:08X} ", w.value);
        out.push_back(line + text + "\n");
    }
    return out;
}

// The inverse of the offsets psig_lines adds; the values are not range-checked.
std::tm date_of(int day, int month, int year) {
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    return tm;
}

// When both psig and words are set, psig wins.
RunSettings settings(std::string_view input_path, bool no_labels, bool psig, bool words) {
    return run_settings({.style = psig    ? ListingStyle::psig
                                  : words ? ListingStyle::words
                                          : ListingStyle::plain,
                         .labels = !no_labels,
                         .input_path = std::string(input_path),
                         .date = date_of(1, 2, 2024)});
}

}  // namespace korvelin::reference
