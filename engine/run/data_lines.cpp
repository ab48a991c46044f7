/*
 * Turns one data region of a listing into assembler text: .word lines for words and jump tables;
 * .asciz, .ascii and .byte lines for strings. put_data_region() picks the form by the region's
 * kind and drives a DataWriter, which appends to the caller's string while it moves forward
 * through the bytes. Labels are written on the way, ahead of the line they belong to, so positions
 * have to be visited in ascending order. put_quoted() escapes the text between the quotes.
 */
#include "detail/data_lines.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "detail/render.hpp"
#include "hex.hpp"

namespace korvelin::detail {
namespace {

// Bytes of a `.byte` line at most.
constexpr std::size_t BYTES_PER_LINE = 8;

// Works with three kinds of position: pos counts bytes from the region's start, at_ + pos counts
// from the base of the label marks, and pc_ + pos is the address shown. next_mark_ is the first
// mark not yet written and moves forward only. The writer keeps references to out and how, so both
// must outlive it.
class DataWriter {
  public:
    DataWriter(std::string& out, std::span<const std::uint8_t> bytes, std::size_t at,
               std::int64_t pc, const DataLines& how)
        : out_(out), bytes_(bytes), at_(at), pc_(pc), how_(how) {
        next_mark_ = how.labels ? how.labels->next_target(at) : Bitmap::NONE;
    }

    // The jtbl_ line is in this count, the lines of label_line() are not.
    std::size_t lines() const { return lines_; }

    // The label lines of the marks up to pos; returns where the line from pos must end at most.
    std::size_t labels_up_to(std::size_t pos) {
        // With at_ 0x40 and marks at 0x48 and 0x4A, labels_up_to(8) writes the first label and
        // returns 10, the distance from the region's start to the second, or the region's size if
        // that is less.
        while (next_mark_ != Bitmap::NONE && next_mark_ <= at_ + pos) {
            label_line(add_wrap(how_.labels->base, static_cast<std::int64_t>(next_mark_)),
                       how_.labels->called(next_mark_));
            next_mark_ = how_.labels->next_target(next_mark_ + 1);
        }
        return next_mark_ == Bitmap::NONE ? bytes_.size()
                                          : std::min(bytes_.size(), next_mark_ - at_);
    }

    void jump_table_label() {
        if (!how_.form.label_lines || how_.form.word_lines) return;
        char text[MAX_NAME_LENGTH + 64];
        // text is scratch space here; the call only tells whether the symbol map has a name for
        // the table's address.
        if (how_.names->targets.symbols && put_symbol_name(text, pc_, *how_.names->targets.symbols))
            return;  // the map's name stands there already
        out_ += fmt::format("jtbl_0x{:08X}:\n", pc_);
        ++lines_;
    }

    void words(bool entries) {
        // Goes by whole words, so one to three bytes left over at the end would get no line. A
        // mark inside a word is written before the following word, because labels_up_to(pos) takes
        // marks up to pos only.
        for (std::size_t pos = 0; pos + 4 <= bytes_.size(); pos += 4) {
            labels_up_to(pos);
            const std::uint32_t w = word_at(bytes_.data() + pos);
            start(pos);
            // The digits written in place, as the instruction lines write theirs (and start()
            // the address). Against fmt::format per line, measured with callgrind on
            // bench/out/game.exe (4,109 .word lines): 6.3 million instructions fewer.
            char text[32];
            // At most 25 characters go into text: 8 digits and a space for the raw word, 8
            // characters of ".word 0x" and 8 digits.
            char* p = text;
            if (how_.form.raw_words) {
                p = hex::put8(p, w);
                *p++ = ' ';
            }
            std::memcpy(p, ".word 0x", 8);
            p = hex::put8(p + 8, w);
            out_.append(text, p);
            if (entries) {
                out_ += how_.form.comment;
                name(w);
            }
            end_line();
        }
    }

    // A string region a word to a line: ".ascii" of its four bytes.
    void string_words() {
        for (std::size_t pos = 0; pos + 4 <= bytes_.size(); pos += 4) {
            labels_up_to(pos);
            start(pos);
            out_ += ".ascii \"";
            put_quoted(out_, bytes_.subspan(pos, 4));
            out_ += '"';
            end_line();
        }
    }

    void strings() {
        if (how_.form.word_lines) return string_words();
        std::size_t pos = 0;
        while (pos < bytes_.size()) {
            // limit lies beyond pos, because the marks up to pos have just been taken. So rest is
            // not empty and each round moves forward.
            const std::size_t limit = labels_up_to(pos);
            const auto rest = bytes_.subspan(pos, limit - pos);
            const std::size_t nul = static_cast<std::size_t>(
                std::find(rest.begin(), rest.end(), std::uint8_t{0}) - rest.begin());
            if (nul == 0) {
                // Zeros (padding) and anything else that is no string text, as bytes.
                std::size_t n = 1;
                while (n < rest.size() && n < BYTES_PER_LINE && rest[n] == 0) ++n;
                put_bytes(pos, n);
                pos += n;
                continue;
            }
            start(pos);
            // Text that ends at a zero becomes .asciz, which supplies the zero itself; text cut
            // short by a label or the region's end becomes .ascii. The bytes 41 42 00 00 00 00
            // give .asciz "AB" for the first three, then one .byte line with three zeros.
            const bool whole = nul < rest.size();
            out_ += whole ? ".asciz \"" : ".ascii \"";
            put_quoted(out_, rest.first(nul));
            out_ += '"';
            end_line();
            pos += nul + (whole ? 1 : 0);
        }
    }

  private:
    void put_bytes(std::size_t pos, std::size_t n) {
        start(pos);
        out_ += ".byte ";
        for (std::size_t k = 0; k < n; ++k)
            out_ += fmt::format("{}0x{:02X}", k ? ", " : "", bytes_[pos + k]);
        end_line();
    }

    void start(std::size_t pos) {
        if (how_.form.line_start == LineStart::blank) {
            out_ += ' ';
            return;
        }
        char text[32] = {'0', 'x'};
        char* p = hex::put8(text + 2, add_wrap(pc_, static_cast<std::int64_t>(pos)));
        *p++ = ' ';
        out_.append(text, p);
    }

    void end_line() {
        out_ += '\n';
        ++lines_;
    }

    // The name of a code address: the map's, else its label's.
    void name(std::uint32_t target) {
        char text[MAX_NAME_LENGTH + 64];
        char* p = nullptr;
        if (how_.names->targets.symbols)
            p = put_symbol_name(text, target, *how_.names->targets.symbols);
        if (!p) {
            bool func = false;
            if (how_.labels) {
                // The marks are asked only about targets inside their span: one below the base
                // gives a negative d, one past the end fails the second test. Both still get a
                // label name, with func false.
                const std::int64_t d = sub_wrap(target, how_.labels->base);
                if (d >= 0 && static_cast<std::uint64_t>(d) < how_.labels->span)
                    func = how_.labels->called(static_cast<std::size_t>(d));
            }
            p = how_.names->label_name ? how_.names->label_name(text, target, func)
                                       : put_label_name(text, target, func);
        }
        out_.append(text, p);
    }

    // Chooses the name in the same order as name(): the symbol map first, then the form's own
    // label_name, then put_label_name().
    void label_line(std::int64_t target, bool func) {
        char text[MAX_NAME_LENGTH + 64];
        char* p = nullptr;
        if (how_.names->targets.symbols)
            p = put_symbol_name(text, target, *how_.names->targets.symbols);
        if (!p)
            p = how_.names->label_name ? how_.names->label_name(text, target, func)
                                       : put_label_name(text, target, func);
        out_.append(text, p);
        out_ += ":\n";  // counted with the run's label lines
    }

    std::string& out_;
    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::int64_t pc_;
    const DataLines& how_;
    std::size_t next_mark_;
    std::size_t lines_ = 0;
};

}  // namespace

void put_quoted(std::string& out, std::span<const std::uint8_t> text) {
    for (const std::uint8_t c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // The octal escape has a fixed three digits, so a digit that follows is not taken
                // into it: byte 01 and the character 2 give \0012, read as \001 and then 2.
                if (c >= 0x20 && c < 0x7F)
                    out += static_cast<char>(c);
                else
                    out += fmt::format("\\{:03o}", c);
        }
    }
}

std::size_t put_data_region(std::string& out, const analysis::DataRegion& region,
                            std::span<const std::uint8_t> bytes, std::size_t at,
                            const DataLines& how) {
    DataWriter w(out, bytes, at, region.start, how);
    switch (region.kind) {
        case analysis::DataKind::jump_table:
            // Marks at the table's start go first, so that a name from the symbol map is already
            // written when jump_table_label() leaves its own out. words() asks for position 0
            // again, which adds nothing because next_mark_ has moved on.
            w.labels_up_to(0);
            w.jump_table_label();
            w.words(true);
            break;
        case analysis::DataKind::string:
            w.strings();
            break;
        case analysis::DataKind::words:
            w.words(false);
            break;
    }
    // A region ends on a word, so only strings leave bytes that no line has taken yet.
    w.labels_up_to(bytes.size() - 1);
    return w.lines();
}

}  // namespace korvelin::detail
