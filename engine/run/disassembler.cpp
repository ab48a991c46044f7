/*
 * Holds the input bytes with their address map and range, and makes listings from them.
 * set_bytes() fills in the defaults, from the header when the data is a PS-X EXE, and the setters
 * adjust them afterwards. run() makes the listing: it cuts the range to whole words, hands the
 * header to the sink, analyses the code if asked, marks labels, gathers comments and lets
 * write_lines() produce the text. process() and write_listing() call it with a sink in memory or
 * on a file, and write_to_file() saves the last run by way of last_run_.
 */
#include "disassembler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "detail/label_pass.hpp"
#include "detail/line_writer.hpp"
#include "number_text.hpp"
#include "program_structure.hpp"
#include "text.hpp"

namespace korvelin {
namespace {

std::tm local_date() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take the arguments in opposite order. Both calls fill the caller's tm
    // instead of the static one that std::localtime shares.
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    return tm;
}

// start + floor((end - start) / 4) * 4 for start >= 0, without overflow; an end below start
// stays below it, saturating at the bottom of the range.
std::int64_t whole_words_end(std::int64_t start, std::int64_t end) {
    if (end >= start) return start + (end - start) / 4 * 4;
    const std::uint64_t deficit =
        static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end);
    // Rounds up, so that the result is at or below end: start 8 and end 3 give a deficit of 5,
    // hence 2 words, and the result is 0.
    const std::uint64_t words = deficit / 4 + (deficit % 4 != 0);
    // The distance from start down to INT64_MIN. Comparing words with a quarter of it avoids the
    // multiplication that could overflow.
    const std::uint64_t room = static_cast<std::uint64_t>(start) + (std::uint64_t{1} << 63);
    if (words > room / 4) return INT64_MIN;
    return sub_wrap(start, static_cast<std::int64_t>(words * 4));
}

}  // namespace

std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc) {
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. The file name is escaped
    // because a line break in it would end the comment line early.
    std::string out = fmt::format(";{:02}.{:02}.{:04} {}\n;{} v{}\n\n code_start {:X}\n",
                                  date.tm_mday, date.tm_mon + 1, date.tm_year + 1900,
                                  escape_text(path_file_name(input_path)), PROGRAM_TITLE,
                                  VERSION, code_start);
    const auto bit31 = static_cast<std::int64_t>(0x80000000u);
    // The default load address gets no file_index line, whether it is written with bit 31 set or
    // clear.
    if (start_pc != START_ADDR && start_pc != (START_ADDR | bit31)) {
        out += fmt::format(" file_index {:X}\n", start_pc);
    }
    out += "\n";
    return out;
}

PSXDisassembler::PSXDisassembler(std::vector<std::uint8_t> data) {
    set_bytes(std::move(data));
}

PSXDisassembler::PSXDisassembler(SharedBytes data) {
    set_bytes(std::move(data));
}

void PSXDisassembler::set_bytes(std::vector<std::uint8_t> data) {
    set_bytes(std::make_shared<const std::vector<std::uint8_t>>(std::move(data)));
}

void PSXDisassembler::set_bytes(SharedBytes data) {
    // A null pointer becomes an empty vector, which keeps in_bytes_ non-null for all the code that
    // dereferences it unchecked.
    in_bytes_ = data ? std::move(data) : std::make_shared<const std::vector<std::uint8_t>>();
    const std::vector<std::uint8_t>& bytes = *in_bytes_;
    if (PSXHeader::is_executable(bytes)) {
        header_ = PSXHeader::parse(bytes);
        start_ = EXE_HEADER_SIZE;
        // t_size is taken from the header as it stands and may reach past the data; listed() cuts
        // the range to the bytes that exist.
        end_ = EXE_HEADER_SIZE + header_->t_size;
        size_ = header_->t_size;
        // start_pc_ is the address of file position 0, not of the code, so that position +
        // start_pc_ gives an address. With t_addr 0x80010000 and a 0x800-byte header it is
        // 0x8000F800. Widening to 64 bits first lets a t_addr smaller than the header give a
        // negative value instead of wrapping.
        start_pc_ = std::int64_t{header_->t_addr} - EXE_HEADER_SIZE;
    } else {
        header_.reset();
        start_ = 0;
        end_ = size_ = static_cast<std::int64_t>(bytes.size());
        start_pc_ = START_ADDR;
    }
}

// Setters. Derived values wrap modulo 2^64, so extreme inputs give defined results.
void PSXDisassembler::set_start_pc(std::int64_t value) {
    // Moves the address map only: start_, end_ and size_ are file positions and stay as they are.
    start_pc_ = value;
}
void PSXDisassembler::set_start(std::int64_t value) {
    start_ = value;
    size_ = sub_wrap(end_, start_);
}
void PSXDisassembler::set_end(std::int64_t value) {
    end_ = value;
    size_ = sub_wrap(end_, start_);
}
void PSXDisassembler::set_start_ram(std::int64_t value) {
    // Converts with the start_pc_ of this moment, so a new start_pc_ has to be set before the RAM
    // addresses. With start_pc_ 0x8000F800, address 0x80010000 becomes file position 0x800.
    set_start(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_end_ram(std::int64_t value) {
    set_end(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_size(std::int64_t value) {
    // The size moves the end and leaves the start, whereas set_start() and set_end() recompute the
    // size.
    size_ = value;
    end_ = add_wrap(start_, size_);
}

void PSXDisassembler::set_start_pc(std::optional<std::string_view> text) {
    // No text means START_ADDR, even when the loaded header gave another address. In these
    // overloads number_value() runs before the setter, so text that it rejects by throwing changes
    // nothing.
    set_start_pc(text ? number_value(*text) : START_ADDR);
}
void PSXDisassembler::set_start(std::string_view text) {
    set_start(number_value(text));
}
void PSXDisassembler::set_end(std::string_view text) {
    set_end(number_value(text));
}
void PSXDisassembler::set_start_ram(std::string_view text) {
    set_start_ram(number_value(text));
}
void PSXDisassembler::set_end_ram(std::string_view text) {
    set_end_ram(number_value(text));
}
void PSXDisassembler::set_size(std::string_view text) {
    set_size(number_value(text));
}

// ---- Listing runs ------------------------------------------------------------------------------

std::tm run_date(const RunStart& run) {
    return run.date ? *run.date : local_date();
}

std::string psig_header_lines(const RunStart& run) {
    return psig_header(run_date(run), run.input_path, add_wrap(run.start, run.start_pc),
                       run.start_pc);
}

namespace {

// The comments of the run's annotators, one per word at most, by ascending word.
std::vector<LineComment> annotate(const RunSettings& settings, const RunWords& words) {
    std::vector<LineComment> all;
    for (const Annotator& a : settings.annotators) a(words, all);
    // The stable sort keeps comments on the same word in the order of the annotators, which is the
    // order they are joined in: "a" and "b" become "a; b".
    std::stable_sort(all.begin(), all.end(),
                     [](const LineComment& a, const LineComment& b) { return a.word < b.word; });
    std::vector<LineComment> joined;
    for (LineComment& c : all) {
        // A comment beyond the last word has no line to stand on and is dropped.
        if (c.word >= words.size()) continue;
        if (!joined.empty() && joined.back().word == c.word) {
            joined.back().text += "; ";
            joined.back().text += c.text;
        } else {
            joined.push_back(std::move(c));
        }
    }
    return joined;
}

// Whether a run has label lines or label names: generated ones, or names from symbols.
bool has_labels(const RunSettings& settings) {
    return settings.form.label_lines || settings.form.label_names || settings.symbols;
}

// Marks the labels that an analysis found: its function starts as called, the targets of its
// code.
void mark_structure(detail::LabelMarks& labels, const analysis::ProgramStructure& structure) {
    const auto mark = [&](std::int64_t address, bool call) {
        const std::int64_t at = sub_wrap(address, labels.base);
        // The sign is tested before the cast, since a negative offset would turn into a huge
        // unsigned one. Addresses outside the span are skipped, as they have no bit in the marks.
        if (at < 0 || static_cast<std::uint64_t>(at) >= labels.span) return;
        labels.targets.set(static_cast<std::size_t>(at) >> labels.mark_shift);
        if (call) labels.calls.set(static_cast<std::size_t>(at) >> labels.mark_shift);
    };
    // A function start gets both bits. Marking the same address again as a plain label leaves its
    // call bit set.
    for (const analysis::Function& f : structure.functions) mark(f.start, true);
    for (const std::int64_t l : structure.labels) mark(l, false);
}

// The label pass, done ahead: every reference whose target lies in the range gets a label when
// the form makes labels (with an analysis, those of its code and its function starts), and
// every named address of the range gets one.
void find_run_labels(detail::LabelMarks& labels, const RunSettings& settings,
                     const std::uint8_t* first_word, std::size_t words,
                     const analysis::ProgramStructure* structure) {
    if (settings.form.label_lines || settings.form.label_names) {
        if (structure)
            mark_structure(labels, *structure);
        else
            detail::find_labels(labels, first_word, words);
    }
    // Named addresses are added to whichever marks were made above, and also when the form makes
    // no labels itself.
    if (settings.symbols) detail::mark_symbols(labels, all_symbols(*settings.symbols));
}

}  // namespace

ListedRange PSXDisassembler::listed(FileRange range) const {
    // A range [0x800, 0x1003) within the data has 0x803 bytes, which gives the end 0x1000 and 512
    // words. When start lies past the data, the end comes out at or below it and words is 0, so
    // callers test words before they use start as an offset.
    const std::int64_t start = std::max<std::int64_t>(range.start, 0);
    const std::int64_t end =
        whole_words_end(start, std::min(range.end, static_cast<std::int64_t>(in_bytes_->size())));
    return {start, end, end > start ? static_cast<std::size_t>(end - start) / 4 : 0};
}

std::shared_ptr<const analysis::ProgramStructure> PSXDisassembler::analyse(
    const RunSettings& settings) const {
    return analyse(settings, listed());
}

std::shared_ptr<const analysis::ProgramStructure> PSXDisassembler::analyse(
    const RunSettings& settings, const ListedRange& r) const {
    if (!settings.analysis.find || r.words == 0) return nullptr;
    analysis::AnalysisInputs inputs;
    if (header_) inputs.entry = header_->pc0;
    inputs.gp = settings.analysis.gp;
    // A gp from the settings wins over the header's, and a gp0 of 0 counts as not given.
    if (!inputs.gp && header_ && header_->gp0 != 0) inputs.gp = header_->gp0;
    inputs.symbols = settings.symbols.get();
    return settings.analysis.find({in_bytes_->data() + r.start, 4 * r.words},
                                  add_wrap(start_pc_, r.start), inputs);
}

std::vector<RunLabel> PSXDisassembler::labels(const RunSettings& settings) {
    const ListedRange r = listed();
    std::vector<RunLabel> out;
    if (!has_labels(settings) || r.words == 0) return out;
    const std::int64_t first_pc = add_wrap(start_pc_, r.start);
    detail::LabelMarks labels{first_pc, static_cast<std::uint64_t>(r.end - r.start)};
    // Repeats the analysis and marking of run() for the object's range without touching structure_
    // or last_run_, so asking for labels does not disturb the last listing.
    const auto structure = analyse(settings, r);
    find_run_labels(labels, settings, in_bytes_->data() + r.start, r.words, structure.get());
    for (std::size_t at = labels.next_target(0); at != detail::Bitmap::NONE;
         at = labels.next_target(at + 1)) {
        out.push_back({add_wrap(first_pc, static_cast<std::int64_t>(at)), labels.called(at)});
    }
    return out;
}

void PSXDisassembler::run(const RunSettings& settings, ListingSink& sink, FileRange range) {
    const ListedRange r = listed(range);
    const std::size_t words = r.words;
    // With no words r.start may lie past the data, so the pointer stays at the beginning instead
    // of being formed out of bounds.
    const std::uint8_t* const first_word = in_bytes_->data() + (words ? r.start : 0);
    const ListingForm& form = settings.form;
    // Recorded as not kept; process() sets the flag once run() has returned, so a run that throws
    // is not taken for a stored listing.
    last_run_ = LastRun{settings, range, false};

    const std::string header =
        form.header ? form.header({settings.input_path, settings.date, *in_bytes_,
                                   header_.has_value(), r.start, r.end, start_pc_, words})
                    : std::string();
    sink.begin(header, static_cast<std::size_t>(std::count(header.begin(), header.end(), '\n')));

    detail::LinePlan lines;
    lines.first_word = first_word;
    lines.words = words;
    lines.first_pc = add_wrap(start_pc_, r.start);
    lines.form = form;
    lines.names = settings.names;
    lines.names.nop = form.nop;

    // Each run replaces the structure, with null when it makes no analysis. A pointer obtained
    // from structure() is therefore good only until the next run, unless its owner is shared
    // elsewhere.
    structure_ = analyse(settings, r);
    lines.structure = structure_.get();
    const bool labelled = has_labels(settings) && words > 0;
    detail::LabelMarks labels{lines.first_pc,
                              labelled ? static_cast<std::uint64_t>(r.end - r.start) : 0};
    if (labelled) find_run_labels(labels, settings, first_word, words, structure_.get());
    if (labelled && form.label_names)
        lines.names.targets = {labels.base, labels.span, labels.calls.data(), labels.mark_shift};
    else
        lines.names.targets = NO_TARGET_NAMES;
    // Has to follow the branches above, since both assign targets as a whole and would overwrite
    // the symbols. Symbol names thus apply even when generated label names are off.
    lines.names.targets.symbols = settings.symbols.get();
    if (labelled && (form.label_lines || settings.symbols)) lines.labels = &labels;

    // Declared outside the block so that the comments still exist when write_lines() runs.
    std::vector<LineComment> comments;
    if (!settings.annotators.empty() && words > 0) {
        // The word before the range, when it is in the input and not in an executable's header.
        const std::int64_t code_start = header_ ? EXE_HEADER_SIZE : 0;
        const RunWords run_words{
            .bytes = {first_word, 4 * words},
            .first_pc = lines.first_pc,
            .label_before =
                [&](std::size_t i) {
                    if (!lines.labels) return false;
                    // A mark on any byte of the word counts: for word 3, offsets 12 to 15.
                    const std::size_t at = 4 * i;
                    const std::size_t next = labels.next_target(at);
                    return next != detail::Bitmap::NONE && next < at + 4;
                },
            .word_before = r.start - 4 >= code_start
                               ? std::optional<std::uint32_t>(word_at(first_word - 4))
                               : std::nullopt,
            .symbols = settings.symbols.get(),
            .structure = structure_.get()};
        comments = annotate(settings, run_words);
        lines.comments = comments;
    }
    sink.finish(detail::write_lines(lines, sink));
}

const Listing& PSXDisassembler::process(const RunSettings& settings) {
    return process(settings, range());
}

const Listing& PSXDisassembler::process(const RunSettings& settings, FileRange range) {
    run(settings, lines_.sink(), range);
    last_run_->kept = true;
    return lines_;
}

void PSXDisassembler::write_listing(const std::string& output_path, const RunSettings& settings) {
    // Drops the text of an earlier process() before the new run, which frees its memory and leaves
    // lines() empty.
    lines_ = Listing();
    FileSink file(output_path);
    run(settings, file);
    file.close();
}

void PSXDisassembler::write_to_file(const std::string& output_path) {
    FileSink file(output_path);
    // Without any earlier run neither branch applies, and the file is closed with nothing written
    // to it.
    if (last_run_ && last_run_->kept) {
        lines_.for_each([&](std::string_view piece) { file.write(piece); }, true);
    } else if (last_run_) {
        // The last run went to a file only: the same run again.
        const LastRun last = *last_run_;
        // run() assigns last_run_ at its start, so it is given a copy whose settings that
        // assignment cannot replace. The saved range is used because the object's own may have
        // been changed since; the bytes and start_pc_ are the current ones.
        run(last.settings, file, last.range);
    }
    file.close();
}

}  // namespace korvelin
