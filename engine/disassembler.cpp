#include "disassembler.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "file_io.hpp"
#include "hex.hpp"
#include "listing_impl.hpp"
#include "number_text.hpp"

namespace korvelin {
namespace {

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

std::uint32_t word_at(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// start + floor((end - start) / 4) * 4 for start >= 0, without overflow; an end below start
// stays below it, saturating at the bottom of the range.
std::int64_t whole_words_end(std::int64_t start, std::int64_t end) {
    if (end >= start) return start + (end - start) / 4 * 4;
    const std::uint64_t deficit =
        static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(end);
    const std::uint64_t words = deficit / 4 + (deficit % 4 != 0);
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
                                  path_file_name(input_path), PROGRAM_TITLE, VERSION, code_start);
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

void PSXDisassembler::set_bytes(std::vector<std::uint8_t> data) {
    in_bytes_ = std::move(data);
    if (PSXHeader::is_executable(in_bytes_)) {
        header_ = PSXHeader::parse(in_bytes_);
        start_ = EXE_HEADER_SIZE;
        end_ = EXE_HEADER_SIZE + header_->t_size;
        size_ = header_->t_size;
        start_pc_ = std::int64_t{header_->t_addr} - EXE_HEADER_SIZE;
    } else {
        header_.reset();
        start_ = 0;
        end_ = size_ = static_cast<std::int64_t>(in_bytes_.size());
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

const Listing& PSXDisassembler::process(std::string_view input_path, bool no_labels, bool psig) {
    start_ = std::max<std::int64_t>(start_, 0);
    end_ = std::min(end_, static_cast<std::int64_t>(in_bytes_.size()));
    end_ = whole_words_end(start_, end_);

    // Reuse the last listing's blocks; whatever this run does not need is released after it.
    std::vector<std::unique_ptr<char[]>> spare;
    for (Listing::Impl::Block& b : lines_.impl_->blocks) spare.push_back(std::move(b.text));
    lines_ = Listing();
    Listing::Impl& out = *lines_.impl_;
    out.spare = std::move(spare);
    DecodeState state;
    state.pc = add_wrap(start_pc_, start_);
    const NopStyle nop = psig ? NopStyle::noop : NopStyle::nop;

    const std::size_t words = end_ > start_ ? static_cast<std::size_t>(end_ - start_) / 4 : 0;
    out.lens.reserve(words);
    const std::uint8_t* word_ptr = in_bytes_.data() + (words ? start_ : 0);
    char* p = out.cursor;
    for (std::size_t i = 0; i < words; ++i, word_ptr += 4) {
        if (static_cast<std::size_t>(out.limit - p) < Listing::Impl::MAX_LINE) {
            out.cursor = p;
            out.new_block();
            p = out.cursor;
        }
        char* const line = p;
        if (psig) {
            *p++ = ' ';
        } else {
            p[0] = '0';
            p[1] = 'x';
            p = hex::put8(p + 2, state.pc);
            *p++ = ' ';
        }
        p = decode(p, word_at(word_ptr), state, nop);
        *p++ = '\n';
        out.lens.push_back(static_cast<std::uint8_t>(p - line));
        state.pc = add_wrap(state.pc, 4);
    }
    out.cursor = p;
    out.finish_block();
    out.spare.clear();

    if (!no_labels) run_label_pass(state);
    if (psig) {
        out.header = psig_header(date_override_ ? *date_override_ : local_date(), input_path,
                                 add_wrap(start_, start_pc_), start_pc_);
        out.header_lines =
            static_cast<std::size_t>(std::count(out.header.begin(), out.header.end(), '\n'));
    }
    return lines_;
}

void PSXDisassembler::run_label_pass(DecodeState& state) {
    Listing::Impl& out = *lines_.impl_;
    if (state.labels.empty() || end_ <= start_) return;
    out.base = add_wrap(start_pc_, start_);
    out.span = static_cast<std::uint64_t>(end_ - start_);
    out.targets.assign(out.span);
    out.calls.assign(out.span);
    bool any = false;
    for (const Reference& ref : state.labels) {
        const std::uint64_t p = out.position(ref.target);
        if (p == out.span) continue;
        out.targets.set(p);
        any = true;
    }
    if (!any) {
        out.targets = Bitmap();
        out.calls = Bitmap();
        return;
    }
    for (const std::int64_t t : state.bjal_set.inserted()) {
        if (const std::uint64_t p = out.position(t); p != out.span) out.calls.set(p);
    }
    out.label_lines = out.targets.count();
    out.refs = std::move(state.labels);
}

void PSXDisassembler::write_to_file(const std::string& output_path) const {
    TextFileWriter writer(output_path);
    lines_.for_each([&](std::string_view piece) { writer.write(piece); }, true);
    writer.close();
}

}  // namespace korvelin
