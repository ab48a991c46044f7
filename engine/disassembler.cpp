/*
 * Turns a range of input bytes into a listing and hands it to a sink. The data sets the first
 * range and address offset, the setters adjust them, and run clamps the range, builds the header
 * text, finds labels, gathers comments and has the lines written. Ranges are byte positions in the
 * data; a position plus start_pc_ is its address. process and write_listing are run with a sink in
 * memory or in a file, while write_to_file uses last_run_, which run replaces, to copy the kept
 * text or make it again.
 */
#include "disassembler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "asm_form.hpp"
#include "detail/label_pass.hpp"
#include "detail/line_writer.hpp"
#include "number_text.hpp"

namespace korvelin {
namespace {

// std::localtime may share one static result between threads; both calls here fill a local tm
// instead, the Windows one taking its arguments in the opposite order.
std::tm local_date() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
#ifdef _WIN32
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
    // Rounding the end down means rounding the deficit up: start 8 and end 5 give a deficit of 3,
    // so one word, and the result 4. The unsigned subtraction is right even where a signed one
    // would overflow.
    const std::uint64_t words = deficit / 4 + (deficit % 4 != 0);
    // room is the distance from INT64_MIN up to start; words that do not fit in it pin the result
    // to the bottom instead of letting it wrap to a large positive end.
    const std::uint64_t room = static_cast<std::uint64_t>(start) + (std::uint64_t{1} << 63);
    if (words > room / 4) return INT64_MIN;
    return sub_wrap(start, static_cast<std::int64_t>(words * 4));
}

}  // namespace

std::string_view path_file_name(std::string_view path) {
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != std::string_view::npos) return path.substr(sep + 1);
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return path.substr(2);
    }
    return path;
}

std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc) {
    std::string out = fmt::format(";{:02}.{:02}.{:04} {}\n;{} v{}\n\n code_start {:X}\n",
                                  date.tm_mday, date.tm_mon + 1, date.tm_year + 1900,
                                  escape_controls(path_file_name(input_path)), PROGRAM_TITLE,
                                  VERSION, code_start);
    // The default address leaves out the file_index line with or without bit 31 set.
    const auto bit31 = static_cast<std::int64_t>(0x80000000u);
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
    in_bytes_ = data ? std::move(data) : std::make_shared<const std::vector<std::uint8_t>>();
    const std::vector<std::uint8_t>& bytes = *in_bytes_;
    if (PSXHeader::is_executable(bytes)) {
        header_ = PSXHeader::parse(bytes);
        start_ = EXE_HEADER_SIZE;
        end_ = EXE_HEADER_SIZE + header_->t_size;
        size_ = header_->t_size;
        // Chosen so that start_ + start_pc_ equals t_addr, which lists the first byte of the code
        // image at its load address. The end is taken as the header states it and may lie beyond
        // the data until clamp_range cuts it.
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
// Addresses become positions through the current start_pc_, so that has to be set first: with
// 0x8000F800, address 0x80010000 becomes position 0x800. Changing start_pc_ later keeps the
// positions and moves the addresses.
void PSXDisassembler::set_start_ram(std::int64_t value) {
    set_start(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_end_ram(std::int64_t value) {
    set_end(sub_wrap(value, start_pc_));
}
void PSXDisassembler::set_size(std::int64_t value) {
    size_ = value;
    end_ = add_wrap(start_, size_);
}

void PSXDisassembler::set_start_pc(std::optional<std::string_view> text) {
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

namespace {

// The assembler form's lines before the code: its prelude and, for a PS-X EXE listed from the
// start of its code image, the file's header as data, so that the listing assembles into the
// file from position 0.
std::string assembler_start(std::string_view input_path, std::span<const std::uint8_t> data,
                            bool with_exe_header, std::int64_t start, std::int64_t end,
                            std::int64_t first_pc, bool has_code) {
    const std::string name = escape_controls(path_file_name(input_path));
    // Without code, end may lie below start, so the layout gets an empty range at start instead.
    const std::int64_t code_end = has_code ? end : start;
    const auto size = static_cast<std::int64_t>(data.size());
    // With the file's header included, the layout begins at position 0. Capping at size here and
    // below keeps the layout and the header bytes inside data that is shorter than the header.
    const gas::Layout layout{name, with_exe_header ? 0 : start,
                             with_exe_header ? std::min(code_end, size) : code_end, start,
                             first_pc};
    std::string text = gas::prelude(layout);
    if (with_exe_header) {
        text += gas::header_data(
            data.first(static_cast<std::size_t>(std::min<std::int64_t>(EXE_HEADER_SIZE, size))));
    }
    if (has_code) text += gas::CODE_START;
    return text;
}

// The comments of the run's annotators, one per word at most, by ascending word.
std::vector<LineComment> annotate(const RunSettings& settings, const RunWords& words) {
    std::vector<LineComment> all;
    for (const Annotator& a : settings.annotators) a(words, all);
    // The sort is stable, so comments on one word stay in the order of their annotators: "a" and
    // then "b" on word 5 become "a; b".
    std::stable_sort(all.begin(), all.end(),
                     [](const LineComment& a, const LineComment& b) { return a.word < b.word; });
    std::vector<LineComment> joined;
    for (LineComment& c : all) {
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
    return settings.form.label_lines || settings.form.label_names || settings.names.symbols;
}

// The label pass, done ahead: every reference whose target lies in the range gets a label when
// the form makes labels, and every named address of the range gets one.
void find_run_labels(detail::Labels& labels, const RunSettings& settings,
                     const std::uint8_t* first_word, std::size_t words) {
    if (settings.form.label_lines || settings.form.label_names)
        detail::find_labels(labels, first_word, words);
    if (settings.names.symbols) detail::mark_symbols(labels, *settings.names.symbols);
}

}  // namespace

// Changes the range itself, so start() and end() report clamped values afterwards. start_ is
// raised to 0 first because whole_words_end needs a start that is not negative: -4 and 10 in 100
// bytes become 0 and 8, two words. A start beyond the data leaves end_ below it and gives 0.
std::size_t PSXDisassembler::clamp_range() {
    start_ = std::max<std::int64_t>(start_, 0);
    end_ = std::min(end_, static_cast<std::int64_t>(in_bytes_->size()));
    end_ = whole_words_end(start_, end_);
    return end_ > start_ ? static_cast<std::size_t>(end_ - start_) / 4 : 0;
}

std::vector<RunLabel> PSXDisassembler::labels(const RunSettings& settings) {
    const std::size_t words = clamp_range();
    std::vector<RunLabel> out;
    // With zero words end_ may be below start_, and the unsigned span computed below would become
    // huge.
    if (!has_labels(settings) || words == 0) return out;
    const std::int64_t first_pc = add_wrap(start_pc_, start_);
    detail::Labels labels{first_pc, static_cast<std::uint64_t>(end_ - start_)};
    find_run_labels(labels, settings, in_bytes_->data() + start_, words);
    for (std::size_t at = labels.next_target(0); at != detail::Bitmap::NONE;
         at = labels.next_target(at + 1)) {
        out.push_back({add_wrap(first_pc, static_cast<std::int64_t>(at)), labels.called(at)});
    }
    return out;
}

void PSXDisassembler::run(const RunSettings& settings, ListingSink& sink) {
    const std::size_t words = clamp_range();
    // With no words start_ may lie past the data, so the pointer stays at the beginning instead of
    // being formed out of bounds.
    const std::uint8_t* const first_word = in_bytes_->data() + (words ? start_ : 0);
    const ListingForm& form = settings.form;
    // Recorded after clamping, so that a repeat covers the same words.
    last_run_ = LastRun{settings, start_, end_, false};

    std::string header;
    if (form.header == ListingHeader::psig) {
        header = psig_header(date_override_ ? *date_override_ : local_date(), settings.input_path,
                             add_wrap(start_, start_pc_), start_pc_);
    }
    if (form.header == ListingHeader::assembler) {
        header =
            assembler_start(settings.input_path, *in_bytes_, header_ && start_ == EXE_HEADER_SIZE,
                            start_, end_, add_wrap(start_pc_, start_), words > 0);
    }
    sink.begin(header, static_cast<std::size_t>(std::count(header.begin(), header.end(), '\n')));

    detail::LineRun lines;
    lines.first_word = first_word;
    lines.words = words;
    lines.first_pc = add_wrap(start_pc_, start_);
    lines.form = form;
    // This copy comes before names.targets is set below, which replaces whatever targets the
    // settings held.
    lines.names = settings.names;

    const bool labelled = has_labels(settings) && words > 0;
    detail::Labels labels{lines.first_pc, labelled ? static_cast<std::uint64_t>(end_ - start_) : 0};
    if (labelled) find_run_labels(labels, settings, first_word, words);
    if (labelled && form.label_names)
        lines.names.targets = {labels.base, labels.span, labels.calls.data(), labels.mark_shift,
                               settings.names.symbols};
    else
        lines.names.targets = NO_TARGET_NAMES;
    // Symbols bring label lines even when the form asks for none. The annotators' label query
    // reads lines.labels, so it has to be set before they run.
    if (labelled && (form.label_lines || settings.names.symbols)) lines.labels = &labels;

    std::vector<LineComment> comments;
    if (!settings.annotators.empty() && words > 0) {
        // A word counts as labelled when a target falls on any of its four bytes: for word 3 the
        // search starts at 12, and a target at 14 counts because it is below 16.
        RunWords run_words{{first_word, 4 * words}, lines.first_pc, [&](std::size_t i) {
                               if (!lines.labels) return false;
                               const std::size_t at = 4 * i;
                               const std::size_t next = labels.next_target(at);
                               return next != detail::Bitmap::NONE && next < at + 4;
                           }};
        comments = annotate(settings, run_words);
        lines.comments = comments;
    }
    sink.finish(detail::write_lines(lines, sink));
}

const Listing& PSXDisassembler::process(const RunSettings& settings) {
    run(settings, lines_.sink());
    // run has just recorded kept as false; setting it only now means that a run that throws is not
    // taken for a complete listing.
    last_run_->kept = true;
    return lines_;
}

void PSXDisassembler::write_listing(const std::string& output_path, const RunSettings& settings) {
    lines_ = Listing();
    FileSink file(output_path);
    run(settings, file);
    file.close();
}

void PSXDisassembler::write_to_file(const std::string& output_path) {
    FileSink file(output_path);
    if (last_run_ && last_run_->kept) {
        lines_.for_each([&](std::string_view piece) { file.write(piece); }, true);
    } else if (last_run_) {
        // The last run went to a file only: the same run again, over the same range.
        const LastRun last = *last_run_;
        // run replaces last_run_ and works on start_ and end_, so it is given the copy in last,
        // and the range set since that run is saved here and put back afterwards.
        const std::int64_t start = start_, end = end_, size = size_;
        start_ = last.start;
        end_ = last.end;
        run(last.settings, file);
        start_ = start;
        end_ = end;
        size_ = size;
    }
    file.close();
}

}  // namespace korvelin
