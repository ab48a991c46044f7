#include "signature_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "fields.hpp"
#include "file_io.hpp"
#include "object_reader.hpp"
#include "text.hpp"
#include "workers.hpp"

// std::thread, which some thread models of mingw-w64's libstdc++ lack.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KORVELIN_SIGNATURE_THREADS 1
#endif

namespace korvelin {
namespace {

constexpr std::size_t WORDS_PER_LINE = 8;

constexpr std::string_view OTHER_KIND =
    "expected a Korvelin signature file (first line 'korvelin-signatures 1') or a JSON "
    "signature file (an array of objects with \"name\", \"sig\" and \"labels\")";

void put_word(std::string& out, std::uint32_t value, std::uint32_t mask) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) {
        out += ((mask >> shift) & 0xF) ? DIGITS[(value >> shift) & 0xF] : '.';
    }
}

void put_signature(std::string& out, const Signature& sig) {
    fmt::format_to(std::back_inserter(out), "function {} size {:#x}\n", sig.name, sig.size());
    const std::size_t words = sig.size() / 4;
    for (std::size_t w = 0; w < words; ++w) {
        if (w % WORDS_PER_LINE == 0) fmt::format_to(std::back_inserter(out), "{:04x}:", w * 4);
        out += ' ';
        put_word(out, word_at(sig.bytes.data() + w * 4), word_at(sig.mask.data() + w * 4));
        if (w % WORDS_PER_LINE == WORDS_PER_LINE - 1 || w + 1 == words) out += '\n';
    }
    for (const RelocatedField& f : sig.fields) {
        fmt::format_to(std::back_inserter(out), "reloc {:04x} {}{}{}\n", f.offset,
                       field_kind_name(f.kind), f.target.empty() ? "" : " ", f.target);
    }
    for (const InnerLabel& l : sig.labels)
        fmt::format_to(std::back_inserter(out), "label {:04x} {}\n", l.offset, l.name);
    out += "end\n";
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The value of each character as a digit of a word: 0-15, DOT for '.', -1 for none. Reading
// words through this table instead of from_chars per digit took the 10,000-signature bench file
// from 110 to 30 ms.
constexpr int DOT = 16;
constexpr std::array<int, 256> DIGIT_VALUES = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = c;
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = 10 + c;
    t['.'] = DOT;
    return t;
}();

// The digits of a word for whole_word(): the value in the low 4 bits, WORD_DOT for '.',
// WORD_BAD for a character that is no digit.
constexpr std::uint8_t WORD_DOT = 0x10, WORD_BAD = 0x80;
constexpr std::array<std::uint8_t, 256> WORD_DIGITS = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) {
        const int v = DIGIT_VALUES[c];
        t[c] = v < 0 ? WORD_BAD : v == DOT ? WORD_DOT : static_cast<std::uint8_t>(v);
    }
    return t;
}();

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The next blank-separated word of `rest`, taken off it.
std::string_view next_word(std::string_view& rest) {
    std::size_t from = 0;
    while (from < rest.size() && is_blank(rest[from])) ++from;
    std::size_t end = from;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view word = rest.substr(from, end - from);
    rest.remove_prefix(end);
    return word;
}

std::optional<std::uint32_t> number(std::string_view text, int base) {
    // Not starts_with(), which GCC 12 leaves as calls of memcmp: 2 for each of the quarter of a
    // million offsets of the 10,000-signature bench file.
    if (base == 16 && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (base == 16 && !text.empty() && text.size() <= 8) {  // offsets and sizes: the usual case
        std::uint32_t value = 0;
        for (char c : text) {
            const int digit = DIGIT_VALUES[static_cast<unsigned char>(c)];
            if (digit < 0 || digit == DOT) return std::nullopt;
            value = value << 4 | static_cast<std::uint32_t>(digit);
        }
        return value;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads Korvelin's own format, line by line: a whole text, or one piece of it (see
// read_in_pieces()). A piece after the first starts after an "end" line and does not know the
// library and object of its first functions: it counts them for its caller to fill in, and its
// line numbers start at 1 too.
class TextReader {
  public:
    // `after`: the characters of the whole text after this piece.
    TextReader(const std::string& path, std::vector<Signature>& into,
               std::vector<SignatureDigest>& digests, bool first = true, std::size_t after = 0)
        : path_(path), into_(into), digests_(digests), first_(first), after_(after) {}

    void read(std::string_view text) { read_part(text, after_, true); }

    // The lines of a part of the text, `after` characters of the whole text after it: a part
    // ends with a line end, but for the last part of the text.
    void read_part(std::string_view text, std::size_t after, bool last) {
        for (std::size_t at = 0; at < text.size() || (last && at == text.size());) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            ++line_;
            left_ = text.size() - end + after;
            statement(trim(text.substr(at, end - at)));
            at = end + 1;
        }
        if (last && open_) {
            line_ = function_line_;
            fail(fmt::format("function {} has no 'end'", open_->name));
        }
    }

    // The library and object of the last functions read, and how many of the first functions
    // read come before this piece's first library and object lines.
    const std::string& library() const { return library_; }
    const std::string& object() const { return object_; }
    std::size_t before_library() const { return library_known_ ? before_library_ : into_.size(); }
    std::size_t before_object() const { return object_known_ ? before_object_ : into_.size(); }
    bool library_known() const { return library_known_; }
    // The line ends read: counted by the reader, not over the text again afterwards, which
    // took 42 million instructions for the 14 MB bench file on one thread.
    std::size_t line_ends() const { return line_ - 1; }
    bool object_known() const { return object_known_; }

  private:
    [[noreturn]] void fail(std::string reason) const {
        throw SignatureFileError(path_, line_, std::move(reason));
    }

    void statement(std::string_view line) {
        if (line_ == 1 && first_) {
            if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
            if (line != SIGNATURE_FILE_HEADING) fail(std::string(OTHER_KIND));
            return;
        }
        if (line.empty() || line.front() == '#') return;
        // Words lines first: they are most of a file.
        std::size_t digits = 0;
        while (digits < line.size() &&
               DIGIT_VALUES[static_cast<unsigned char>(line[digits])] >= 0 &&
               DIGIT_VALUES[static_cast<unsigned char>(line[digits])] != DOT)
            ++digits;
        if (digits > 0 && digits < line.size() && line[digits] == ':')
            return words(line.substr(0, digits), line.substr(digits + 1));
        // Then reloc lines, nearly all the rest, without the chain of keywords below.
        if (line.size() >= 5 && std::memcmp(line.data(), "reloc", 5) == 0 &&
            (line.size() == 5 || is_blank(line[5])))
            return reloc(trim(line.substr(5)));
        std::string_view rest = line;
        const std::string_view word = next_word(rest);
        rest = trim(rest);
        if (word.ends_with(':')) return words(word.substr(0, word.size() - 1), rest);
        if (word == "library") return set_outside(library_, library_known_, before_library_, rest);
        if (word == "object") return set_outside(object_, object_known_, before_object_, rest);
        if (word == "function") return function(rest);
        if (word == "reloc") return reloc(rest);
        if (word == "label") return label(rest);
        if (word == "end") return end();
        fail(fmt::format("unknown statement '{}'", escape_controls(word)));
    }

    void set_outside(std::string& what, bool& known, std::size_t& before, std::string_view value) {
        if (open_) fail("library and object lines go between functions");
        what = printable(value);
        if (!known) before = into_.size();
        known = true;
    }

    Signature& inside(std::string_view what) {
        if (!open_) fail(fmt::format("{} line outside a function", what));
        return *open_;
    }

    void function(std::string_view rest) {
        if (open_) fail(fmt::format("function {} has no 'end'", open_->name));
        const std::string_view name = next_word(rest);
        const std::string_view size_word = next_word(rest);
        const auto size = number(next_word(rest), 16);
        if (!is_signature_name(name) || size_word != "size" || !size || !trim(rest).empty())
            fail("expected 'function NAME size SIZE'");
        if (*size % 4 != 0 || *size == 0) fail("a function's size is a whole number of words");
        // Each word takes 8 digits and a blank of what follows: a size beyond that is no
        // function of this file (and would take memory for nothing).
        if (*size / 4 > left_ / 9) fail("the function's size is more than the file's words");
        open_.emplace();
        fields_.clear();
        function_line_ = line_;
        open_->name = std::string(name);
        open_->library = library_;
        open_->object = object_;
        expected_ = *size;
        open_->bytes.assign(*size, 0);
        open_->mask.assign(*size, 0);
        filled_ = 0;
    }

    // A words line, "OFFSET: WORD WORD ...": the bulk of a file, read in one pass over it.
    void words(std::string_view offset_text, std::string_view rest) {
        Signature& sig = inside("a words");
        const auto offset = number(offset_text, 16);
        if (!offset || *offset != filled_)
            fail(fmt::format("expected the words at offset {:04x}", filled_));
        const char* p = rest.data();
        const char* const end = p + rest.size();
        while (true) {
            while (p < end && is_blank(*p)) ++p;
            if (p == end) return;
            std::uint32_t value = 0, mask = 0;
            if (end - p >= 8 && (end - p == 8 || is_blank(p[8])) && whole_word(p, value, mask)) {
                p += 8;
            } else {
                slow_word(p, end, value, mask);
            }
            if (filled_ >= expected_) fail("more words than the function's size");
            put_le(sig.bytes.data() + filled_, value);
            put_le(sig.mask.data() + filled_, mask);
            filled_ += 4;
        }
    }

    // Stored as one word: byte by byte, each store could alias the vector and filled_, which
    // were loaded again each time (161 against 135 million instructions of words() on the
    // 10,000-signature bench file).
    static void put_le(std::uint8_t* out, std::uint32_t value) {
        const std::array<std::uint8_t, 4> le{
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        std::memcpy(out, le.data(), le.size());
    }

    // The 8 digits at p as a word and its mask, unless one is no digit. A fixed count of
    // digits without a test of the word's end at each: words() of the 10,000-signature bench
    // file took 161 instead of 236 million instructions (callgrind) read digit by
    // digit (slow_word()), which is left for the words that are not 8 digits, to say why.
    static bool whole_word(const char* p, std::uint32_t& value, std::uint32_t& mask) {
        unsigned flags = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t d = WORD_DIGITS[static_cast<unsigned char>(p[i])];
            flags |= d;
            value = value << 4 | (d & 0xFu);
            mask = mask << 4 | (d & WORD_DOT ? 0u : 0xFu);
        }
        return !(flags & WORD_BAD);
    }

    // A word up to the next blank, digit by digit; fails if it is no word of 8 digits.
    void slow_word(const char*& p, const char* end, std::uint32_t& value, std::uint32_t& mask) {
        const char* const word = p;
        int bad = 0;
        value = mask = 0;
        for (; p < end && !is_blank(*p); ++p) {
            const int digit = DIGIT_VALUES[static_cast<unsigned char>(*p)];
            bad |= digit;  // negative for a character that is no digit
            value = value << 4 | static_cast<std::uint32_t>(digit & 0xF);
            mask = mask << 4 | (digit == DOT ? 0u : 0xFu);
        }
        if (p - word != 8 || bad < 0) {
            fail(fmt::format(
                "'{}' is no word of 8 digits",
                escape_controls(std::string_view(word, static_cast<std::size_t>(p - word)))));
        }
    }

    std::uint32_t offset_inside(std::string_view text) {
        const auto offset = number(text, 16);
        if (!offset || *offset % 4 != 0 || *offset >= expected_)
            fail(fmt::format("'{}' is no offset of a word of the function", escape_controls(text)));
        return *offset;
    }

    void reloc(std::string_view rest) {
        inside("a reloc");
        const std::uint32_t offset = offset_inside(next_word(rest));
        const std::string_view kind_name = next_word(rest);
        const auto kind = field_kind_from_name(kind_name);
        if (!kind)
            fail(fmt::format("unknown kind of relocated field '{}'", escape_controls(kind_name)));
        fields_.push_back({.offset = offset, .kind = *kind, .target = printable(trim(rest))});
    }

    void label(std::string_view rest) {
        Signature& sig = inside("a label");
        const std::uint32_t offset = offset_inside(next_word(rest));
        const std::string_view name = trim(rest);
        if (!is_signature_name(name)) fail("expected 'label OFFSET NAME'");
        sig.labels.push_back({.name = std::string(name), .offset = offset});
    }

    void end() {
        Signature& sig = inside("an end");
        if (filled_ != expected_)
            fail(fmt::format("function {} has {:#x} bytes of words, not its size {:#x}", sig.name,
                             filled_, expected_));
        // A dot reads as a 0 digit; mask_field clears what the fields mask besides.
        for (const RelocatedField& f : fields_) mask_field(sig, f.offset, f.kind);
        // The fields gathered in fields_, whose room is kept from function to function, and
        // moved here in one allocation: growing each function's vector field by field took
        // 5 allocations for the 13 fields of an average function.
        sig.fields.assign(std::make_move_iterator(fields_.begin()),
                          std::make_move_iterator(fields_.end()));
        fields_.clear();
        // Here, on the thread that reads, while the bytes are in its cache: made by the matcher
        // on threads of its own, the digests of the bench's 10,000 signatures took 1.8 ms before
        // it could start, and here they add 0.9 ms to reading (medians of 21 runs).
        digests_.push_back(digest_of(sig));
        into_.push_back(std::move(sig));
        open_.reset();
    }

    const std::string& path_;
    std::vector<Signature>& into_;
    std::vector<SignatureDigest>& digests_;
    bool first_;
    std::size_t after_;
    std::size_t line_ = 0;
    std::string library_, object_;
    bool library_known_ = false, object_known_ = false;
    std::size_t before_library_ = 0, before_object_ = 0;
    std::optional<Signature> open_;
    std::vector<RelocatedField> fields_;  // of the open function
    std::uint32_t expected_ = 0;
    std::uint32_t filled_ = 0;  // bytes of the open function read so far
    std::size_t left_ = 0;      // characters of the text after the current line
    std::size_t function_line_ = 0;
};

// Reads the JSON of the signature collections: an array of objects, each an object file with
// "name", "sig" (its code as hex bytes, "??" a masked one) and "labels" (names at offsets);
// other members (such as "xbss") are passed over.
class JsonReader {
  public:
    JsonReader(std::string_view text, const std::string& path, SignatureSet& into)
        : text_(text), path_(path), into_(into), library_(printable(path_file_name(path))) {
        if (library_.size() > 5 && library_.ends_with(".json"))
            library_.resize(library_.size() - 5);
    }

    void read() {
        expect('[');
        if (!take(']')) {
            do entry();
            while (take(','));
            expect(']');
        }
        blank();
        if (at_ != text_.size()) fail("text after the end of the array");
    }

  private:
    static constexpr int MAX_DEPTH = 64;

    [[noreturn]] void fail(std::string reason) const {
        const auto line =
            1 +
            static_cast<std::size_t>(std::count(
                text_.begin(),
                text_.begin() + static_cast<std::ptrdiff_t>(std::min(at_, text_.size())), '\n'));
        throw SignatureFileError(path_, line, std::move(reason));
    }
    void blank() {
        while (at_ < text_.size() &&
               std::string_view(" \t\r\n").find(text_[at_]) != std::string_view::npos)
            ++at_;
    }
    bool take(char c) {
        blank();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(fmt::format("expected '{}'", c));
    }

    // An object's members, each handed to `member` with its key; the value is left to it.
    template <typename Member>
    void members(Member&& member) {
        expect('{');
        if (take('}')) return;
        do {
            const std::string key = string();
            expect(':');
            member(key);
        } while (take(','));
        expect('}');
    }

    void entry() {
        std::string name, sig;
        bool has_sig = false;
        std::vector<InnerLabel> labels;
        members([&](const std::string& key) {
            if (key == "name") {
                name = string();
            } else if (key == "sig") {
                sig = string();
                has_sig = true;
            } else if (key == "labels") {
                read_labels(labels);
            } else {
                skip(0);
            }
        });
        if (!has_sig) return;  // an object without code (only bss)
        Signature out;
        out.library = library_;
        out.object = printable(name);
        pattern(sig, out);
        if (out.bytes.empty()) return;
        std::stable_sort(
            labels.begin(), labels.end(),
            [](const InnerLabel& a, const InnerLabel& b) { return a.offset < b.offset; });
        for (InnerLabel& l : labels) {
            // Functions start on word boundaries; a label elsewhere names no function.
            if (l.offset >= out.size() || l.offset % 4 != 0 || is_local_label(l.name) ||
                !is_signature_name(l.name))
                continue;
            if (l.offset == 0 && out.name.empty())
                out.name = std::move(l.name);
            else if (l.offset != 0)
                out.labels.push_back(std::move(l));
        }
        if (out.name.empty()) {
            ++into_.unnamed;
            return;
        }
        into_.digests.push_back(digest_of(out));
        into_.signatures.push_back(std::move(out));
    }

    // The collections name places inside functions "loc_1C", "text_94" (their offset in hex):
    // not names of functions.
    static bool is_local_label(std::string_view name) {
        for (std::string_view prefix : {"loc_", "text_", "data_"}) {
            if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
            const std::string_view digits = name.substr(prefix.size());
            if (digits.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos)
                return true;
        }
        return false;
    }

    void read_labels(std::vector<InnerLabel>& labels) {
        expect('[');
        if (take(']')) return;
        do {
            InnerLabel label;
            bool named = false, placed = false;
            members([&](const std::string& key) {
                if (key == "name") {
                    label.name = string();
                    named = true;
                } else if (key == "offset") {
                    label.offset = offset();
                    placed = true;
                } else {
                    skip(0);
                }
            });
            if (!named || !placed) fail("a label needs a \"name\" and an \"offset\"");
            labels.push_back(std::move(label));
        } while (take(','));
        expect(']');
    }

    void pattern(std::string_view sig, Signature& out) {
        std::string_view rest = sig;
        for (std::string_view byte = next_word(rest); !byte.empty(); byte = next_word(rest)) {
            if (byte == "??") {
                out.bytes.push_back(0);
                out.mask.push_back(0);
                continue;
            }
            const auto value = byte.size() == 2 ? number(byte, 16) : std::nullopt;
            if (!value) fail(fmt::format("'{}' is no byte of a signature", escape_controls(byte)));
            out.bytes.push_back(static_cast<std::uint8_t>(*value));
            out.mask.push_back(0xFF);
        }
        // Matching goes by whole words: a tail is padded with masked bytes.
        while (out.bytes.size() % 4 != 0) {
            out.bytes.push_back(0);
            out.mask.push_back(0);
        }
    }

    std::uint32_t offset() {
        blank();
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        const auto value = number(text_.substr(from, at_ - from), 10);
        if (!value) fail("a label's offset is no whole number");
        return *value;
    }

    void put_utf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::uint32_t hex4() {
        if (text_.size() - at_ < 4) fail("a \\u escape needs 4 digits");
        const auto v = number(text_.substr(at_, 4), 16);
        if (!v) fail("a \\u escape needs 4 digits");
        at_ += 4;
        return *v;
    }

    std::string string() {
        expect('"');
        std::string out;
        while (true) {
            if (at_ >= text_.size()) fail("a string has no end");
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("a string has no end");
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t c1 = hex4();
                    if (c1 >= 0xD800 && c1 < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                        at_ += 2;
                        const std::uint32_t c2 = hex4();
                        if (c2 < 0xDC00 || c2 >= 0xE000) fail("a broken surrogate pair");
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    }
                    put_utf8(out, c1);
                    break;
                }
                default:
                    fail(fmt::format("unknown escape '\\{}'",
                                     escape_controls(std::string_view(&e, 1))));
            }
        }
    }

    // Passes over any value.
    void skip(int depth) {
        if (depth > MAX_DEPTH) fail("values nested too deep");
        blank();
        if (at_ >= text_.size()) fail("expected a value");
        const char c = text_[at_];
        if (c == '"') {
            string();
        } else if (c == '{') {
            members([&](const std::string&) { skip(depth + 1); });
        } else if (c == '[') {
            ++at_;
            if (take(']')) return;
            do skip(depth + 1);
            while (take(','));
            expect(']');
        } else {
            const std::size_t from = at_;
            while (at_ < text_.size() &&
                   std::string_view("+-.0123456789eEtruefalsn").find(text_[at_]) !=
                       std::string_view::npos)
                ++at_;
            const std::string_view word = text_.substr(from, at_ - from);
            if (word.empty()) fail("expected a value");
            if (std::isalpha(static_cast<unsigned char>(word[0])) && word != "true" &&
                word != "false" && word != "null")
                fail("expected a value");
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    const std::string& path_;
    SignatureSet& into_;
    std::string library_;
};

}  // namespace

std::string signature_file_text(std::span<const Signature> signatures) {
    std::string out(SIGNATURE_FILE_HEADING);
    out += '\n';
    fmt::format_to(std::back_inserter(out), "# {} functions\n", signatures.size());
    const std::string* library = nullptr;
    const std::string* object = nullptr;
    for (const Signature& sig : signatures) {
        if (!library || *library != sig.library) {
            out += sig.library.empty() ? "\nlibrary\n" : fmt::format("\nlibrary {}\n", sig.library);
            library = &sig.library;
            object = nullptr;
        }
        if (!object || *object != sig.object) {
            fmt::format_to(std::back_inserter(out), "object {}\n", sig.object);
            object = &sig.object;
        }
        put_signature(out, sig);
    }
    return out;
}

#ifdef KORVELIN_SIGNATURE_THREADS
namespace {

// Texts from PIECE_BYTES * 2 on are read on up to MAX_THREADS threads, in pieces that each end
// after an "end" line, where a well-formed file is between functions; a fault is told as a
// reading of the whole would: the first piece's that has one, at its line in the file.
// On the 10,000-signature bench file (14 MB) on 8 threads, parsing took 25 instead of 67 ms
// (medians of 5 runs, 2026-12-19). With the workers started early (workers.hpp), 12 threads
// read it in 5.9 instead of 6.1 ms (medians of 40 interleaved runs).
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;
constexpr unsigned MAX_THREADS = 12;
// Pieces for each thread, taken in turn by whichever thread is free: a thread slowed down by
// others on the machine leaves its share to the rest (the bench file's parse, 15 cores: 6.7
// against 8.2 ms with one piece a thread, medians of 3 x 21 runs).
constexpr std::size_t PIECES_PER_THREAD = 4;

// Past the first "end" line of the text after a line end, ended by "\n" or by "\r\n"; npos where
// there is none. Without "\r\n", a file of those line ends had no place to cut, and each of its
// pieces looked for one to the end of the file: 70.6 instead of 31.9 ms for the bench file.
std::size_t past_end_line(std::string_view text) {
    constexpr std::string_view END = "\nend";
    for (std::size_t at = text.find(END); at != std::string_view::npos;
         at = text.find(END, at + 1)) {
        const std::size_t next = at + END.size();
        if (next < text.size() && text[next] == '\n') return next + 1;
        if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') return next + 2;
    }
    return std::string_view::npos;
}
// The longest text past_end_line() looks for, "\nend\r\n".
constexpr std::size_t LONGEST_CUT = 6;

// glibc gives each thread but the first a malloc arena of its own, whose heap it grows a page
// at a time as the thread needs, each page by an mprotect that takes the lock of the process's
// memory map: the 7 reading threads on the 10,000-signature bench file made 2,150 of them and
// spent a quarter of their time waiting for that lock. Blocks allocated and freed at once grow
// the heap in steps of their size (below the size from which malloc maps memory of its own),
// and the heap keeps the pages usable when it gives them back: 170 mprotects, and the parse
// took 6.7 instead of 8.6 ms (medians of 3 x 21 runs).
void grow_thread_heap([[maybe_unused]] std::size_t bytes) {
#ifdef __GLIBC__
    constexpr std::size_t BLOCK = std::size_t{120} << 10;
    std::vector<void*> blocks;
    blocks.reserve(bytes / BLOCK + 1);
    for (std::size_t got = 0; got < bytes; got += BLOCK) blocks.push_back(std::malloc(BLOCK));
    for (void* block : blocks) std::free(block);
#endif
}

// The heap each of `threads` threads grows to read a text of `bytes`: what a thread allocates
// comes to about 1.25 times the text it reads.
std::size_t heap_for(std::uint64_t bytes, std::size_t threads) {
    return static_cast<std::size_t>(bytes / threads * 3 / 2);
}

// What the pieces are read from: a text in memory, or a file, which each thread reads a piece at
// a time into a buffer of its own that its next piece reuses. Reading a large file whole before
// the parse could start took 3,400 page faults for the 14 MB bench file, and 3-4 ms.
class Source {
  public:
    explicit Source(std::string_view text) : text_(text), size_(text.size()) {}
#ifndef _WIN32  // where files are read by pieces
    Source(const FileReader& file, std::uint64_t size) : file_(&file), size_(size) {}
#endif

    std::uint64_t size() const {
        return size_;
    }

    // Past the first end line (see past_end_line()) whose line end before it is at or after
    // `at`; size() where there is none.
    std::uint64_t cut_after(std::uint64_t at, std::string& window) const {
        if (!file_) {
            const std::size_t found = past_end_line(text_.substr(static_cast<std::size_t>(at)));
            return found == std::string_view::npos ? size_ : at + found;
        }
        // A small window first: most functions take less than 2 KB of a file.
        for (std::size_t wanted = std::size_t{4} << 10; at < size_;
             wanted = std::size_t{64} << 10) {
            window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size_ - at)));
            const std::size_t got = read(at, window.data(), window.size());
            const std::size_t found = past_end_line(std::string_view(window.data(), got));
            if (found != std::string_view::npos) return at + found;
            if (got < window.size() || got < LONGEST_CUT) return size_;  // the file ended early
            at += got - (LONGEST_CUT - 1);  // again from where a cut across windows would start
        }
        return size_;
    }

    // Calls f(part, rest, last) for the text [from, to) in parts of whole lines, `rest` the
    // characters of [from, to) after the part. A file is read a part at a time into `buffer`:
    // 64 KB and what is left of a line, in place of a whole piece of about 440 KB. The 8
    // reading threads' buffers made 800 page faults fewer (7,657 against 8,460 for the run),
    // and reading the bench file took 8.2 instead of 9.3 ms (medians of 25 interleaved runs).
    // False where the file ended before `to`.
    template <typename F>
    bool for_parts(std::uint64_t from, std::uint64_t to, std::string& buffer, F f) const {
        if (!file_) {
            f(text_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)), 0,
              true);
            return true;
        }
        constexpr std::size_t PART = std::size_t{64} << 10;
        std::size_t kept = 0;  // the characters of a line not ended yet, at the buffer's start
        for (std::uint64_t at = from;;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PART, to - at));
            buffer.resize(kept + n);
            if (read(at, buffer.data() + kept, n) != n) return false;
            at += n;
            const std::string_view text(buffer);
            const bool last = at == to;
            const std::size_t line_end = text.rfind('\n');
            const std::size_t whole = last                                 ? text.size()
                                      : line_end == std::string_view::npos ? 0
                                                                           : line_end + 1;
            if (whole > 0 || last)
                f(text.substr(0, whole), text.size() - whole + static_cast<std::size_t>(to - at),
                  last);
            if (last) return true;
            kept = text.size() - whole;
            std::memmove(buffer.data(), buffer.data() + whole, kept);
        }
    }

    // Whether the file is longer now than when it was opened.
    bool grew() const {
        char more = 0;
        return file_ && read(size_, &more, 1) != 0;
    }

  private:
    std::size_t read([[maybe_unused]] std::uint64_t at, [[maybe_unused]] char* out,
                     [[maybe_unused]] std::size_t n) const {
#ifndef _WIN32
        return file_->read_at(at, reinterpret_cast<std::uint8_t*>(out), n);
#else
        return 0;
#endif
    }

    std::string_view text_;
    const FileReader* file_ = nullptr;
    std::uint64_t size_;
};

// One piece: an even share [share_from, share_to) of the text, which the thread that reads it
// cuts itself past the first "end" line at or after each end of it, where a well-formed file is
// between functions. Cutting on the threads instead of before them: the 31 cuts of the bench
// file, each a read of 64 KB, had taken 0.5 to 1.9 ms before any thread could start.
struct Piece {
    std::uint64_t share_from = 0, share_to = 0;
    bool first = false, last = false;
    std::vector<Signature> signatures;
    std::vector<SignatureDigest> digests;
    std::optional<TextReader> reader;  // none for a piece that is empty once cut
    std::exception_ptr failure;
    bool cut_short = false;  // the file ended before the piece: it changed since it was opened

    void read(const Source& source, const std::string& path, std::string& buffer,
              std::string& window) {
        try {
            const std::uint64_t from = first ? 0 : source.cut_after(share_from, window);
            const std::uint64_t to = last ? source.size() : source.cut_after(share_to, window);
            if (to <= from) return;  // the piece before reaches past this one
            // Most functions of a file take more than 1 KB of it (1,409 bytes on average in the
            // bench files).
            signatures.reserve(static_cast<std::size_t>(to - from) / 1024);
            digests.reserve(static_cast<std::size_t>(to - from) / 1024);
            const auto after = static_cast<std::size_t>(source.size() - to);
            reader.emplace(path, signatures, digests, first, after);
            const auto read_part = [&](std::string_view part, std::size_t rest, bool last_part) {
                reader->read_part(part, rest + after, last_part);
            };
            if (!source.for_parts(from, to, buffer, read_part)) cut_short = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

// Reads the pieces not yet taken, in turn.
class PieceQueue {
  public:
    PieceQueue(std::vector<Piece>& pieces, const Source& source, const std::string& path)
        : pieces_(pieces), source_(source), path_(path) {}

    void read() {
        std::string buffer, window;  // for the pieces of a file, the next one reusing their pages
        for (std::size_t i = next_++; i < pieces_.size(); i = next_++)
            pieces_[i].read(source_, path_, buffer, window);
    }

  private:
    std::vector<Piece>& pieces_;
    const Source& source_;
    const std::string& path_;
    std::atomic<std::size_t> next_{0};
};

// How many signatures `into` held before a reading, each kind.
struct SetSizes {
    std::size_t signatures, digests;
    explicit SetSizes(const SignatureSet& set)
        : signatures(set.signatures.size()), digests(set.digests.size()) {}
    void restore(SignatureSet& set) const {
        set.signatures.resize(signatures);
        set.digests.resize(digests);
    }
};

// Room for `count` more signatures in `into`, made by a task of its own while the pieces are
// read: signatures and digests made empty there touch the pages that the pieces' ones are moved
// to afterwards. Moved to new room, the bench's 10,000 signatures took 1.2 ms to gather, most
// of it in 600 page faults; now 0.4 ms, and the whole run 31.7 instead of 32.7 ms (hyperfine,
// 80 runs).
void make_room(SignatureSet& into, std::size_t count) {
    into.signatures.resize(into.signatures.size() + count);
    into.digests.resize(into.digests.size() + count);
}

// The pieces read on up to `threads` threads, the calling one among them, while the room for
// `room` more signatures is made in `into`.
void read_on_threads(std::vector<Piece>& pieces, const Source& source, const std::string& path,
                     std::size_t threads, SignatureSet& into, std::size_t room) {
    PieceQueue queue(pieces, source, path);
    const std::size_t heap = heap_for(source.size(), threads);
    const std::thread::id caller = std::this_thread::get_id();
    // The room last, to the worker that starts last: the calling thread reads at once.
    run_tasks(threads + 1, threads + 1, [&](std::size_t task) {
        if (task == threads) return make_room(into, room);
        if (std::this_thread::get_id() != caller) grow_thread_heap(heap);
        queue.read();
    });
}

// The signatures of the pieces read, in order, put in `into` after the `before` it held, in
// the room made for them and more where that is short; a fault is told at its line of the whole
// text, and `into` is then as it was.
void join_pieces(std::vector<Piece>& pieces, SignatureSet& into, const SetSizes& before,
                 std::size_t threads) {
    // Where each piece's signatures go, and the library and object of its first ones.
    struct Place {
        std::size_t at = 0;
        std::string library, object;
    };
    std::vector<Place> places(pieces.size());
    std::size_t lines = 0;  // of the pieces before
    std::size_t total = 0;
    std::string library, object;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& p = pieces[k];
        if (p.failure) {
            before.restore(into);
            try {
                std::rethrow_exception(p.failure);
            } catch (const SignatureFileError& e) {
                throw SignatureFileError(e.path(), lines + e.line(), e.reason());
            }
        }
        if (!p.reader) continue;
        places[k] = {total, library, object};
        if (p.first || p.reader->library_known()) library = p.reader->library();
        if (p.first || p.reader->object_known()) object = p.reader->object();
        lines += p.reader->line_ends();
        total += p.signatures.size();
    }
    if (into.signatures.size() < before.signatures + total)
        into.signatures.resize(before.signatures + total);
    if (into.digests.size() < before.digests + total) into.digests.resize(before.digests + total);
    // Each piece moved and then freed by a task of its own: on the calling thread, gathering
    // the bench's 10,000 signatures and freeing the pieces took 0.57 ms, on the workers 0.29 ms
    // (medians of 40 interleaved runs).
    try {
        run_tasks(pieces.size(), threads, [&](std::size_t k) {
            Piece& p = pieces[k];
            if (p.reader) {
                if (!p.first) {
                    for (std::size_t s = 0; s < p.reader->before_library(); ++s)
                        p.signatures[s].library = places[k].library;
                    for (std::size_t s = 0; s < p.reader->before_object(); ++s)
                        p.signatures[s].object = places[k].object;
                }
                const auto at = static_cast<std::ptrdiff_t>(places[k].at);
                std::move(
                    p.signatures.begin(), p.signatures.end(),
                    into.signatures.begin() + static_cast<std::ptrdiff_t>(before.signatures) + at);
                std::move(p.digests.begin(), p.digests.end(),
                          into.digests.begin() + static_cast<std::ptrdiff_t>(before.digests) + at);
            }
            p.signatures = {};
            p.digests = {};
            p.reader.reset();
        });
    } catch (...) {
        before.restore(into);
        throw;
    }
    into.signatures.resize(before.signatures + total);
    into.digests.resize(before.digests + total);
}

std::size_t threads_for(std::uint64_t bytes) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({machine_threads(), MAX_THREADS, bytes / PIECE_BYTES}));
}

// Reads the source in pieces on threads. False where it is too small for that, or where the
// file changed in size while it was read (then `into` is as it was).
bool read_in_pieces(const Source& source, const std::string& path, SignatureSet& into) {
    const std::size_t threads = threads_for(source.size());
    if (threads < 2) return false;
    const std::size_t count = threads * PIECES_PER_THREAD;
    std::vector<Piece> pieces(count);
    for (std::size_t k = 0; k < count; ++k) {
        pieces[k].share_from = source.size() * k / count;
        pieces[k].share_to = source.size() * (k + 1) / count;
        pieces[k].first = k == 0;
        pieces[k].last = k + 1 == count;
    }
    const SetSizes before(into);
    try {
        // Room for as many as each piece's reader makes room for at first.
        read_on_threads(pieces, source, path, threads, into,
                        static_cast<std::size_t>(source.size() / 1024));
    } catch (...) {
        before.restore(into);
        throw;
    }
    if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.cut_short; }) ||
        source.grew()) {
        before.restore(into);
        return false;
    }
    join_pieces(pieces, into, before, threads);
    return true;
}

#ifndef _WIN32
// Reads a file of `size` bytes in pieces on threads, as read_in_pieces().
bool read_file_in_pieces(const FileReader& file, std::uint64_t size, const std::string& path,
                         SignatureSet& into) {
    return read_in_pieces(Source(file, size), path, into);
}
#endif

}  // namespace
#endif

namespace {

// Where a JSON file's first character stands, or npos for a text file.
std::size_t json_start(std::string_view text) {
    std::size_t first = 0;
    if (text.starts_with("\xEF\xBB\xBF")) first = 3;
    first = text.find_first_not_of(" \t\r\n", first);
    if (first != std::string_view::npos && (text[first] == '[' || text[first] == '{')) return first;
    return std::string_view::npos;
}

}  // namespace

void start_signature_readers(std::uint64_t bytes) {
#ifdef KORVELIN_SIGNATURE_THREADS
    const std::size_t threads = threads_for(bytes);
    if (threads < 2) return;
    start_workers(threads, [heap = heap_for(bytes, threads)] { grow_thread_heap(heap); });
#else
    (void)bytes;
#endif
}

bool looks_like_signature_file(std::string_view start) {
    if (json_start(start) != std::string_view::npos) return true;
    if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
    start = start.substr(0, start.find('\n'));
    start.remove_prefix(std::min(start.find_first_not_of(" \t"), start.size()));
    return start.starts_with(SIGNATURE_FILE_HEADING.substr(0, SIGNATURE_FILE_HEADING.find(' ')));
}

void read_signature_file(std::string_view text, const std::string& path, SignatureSet& into) {
    if (const std::size_t first = json_start(text); first != std::string_view::npos) {
        if (text[first] == '{')
            throw SignatureFileError(path, 0, "a JSON signature file is an array of objects");
        JsonReader(text, path, into).read();
        return;
    }
#ifdef KORVELIN_SIGNATURE_THREADS
    if (read_in_pieces(Source(text), path, into)) return;
#endif
    TextReader(path, into.signatures, into.digests).read(text);
}

void read_signature_file_at(const std::string& path, SignatureSet& into, SpecialFiles special) {
    const auto objects = [&] { return ObjectsNotSignatures(path, 0, "an ELF object or archive"); };
#if defined(KORVELIN_SIGNATURE_THREADS) && !defined(_WIN32)
    {
        const FileReader file(path, special);
        if (file.size() && *file.size() >= 2 * PIECE_BYTES) {
            std::array<std::uint8_t, 4096> start{};
            const std::size_t got = file.read_at(0, start.data(), start.size());
            if (looks_like_objects({start.data(), got})) throw objects();
            // Read in pieces when the start says it is no JSON: something other than blanks
            // comes first, and it is not what a JSON text starts with.
            const std::string_view head(reinterpret_cast<const char*>(start.data()), got);
            const std::size_t first = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
            if (first != std::string_view::npos && json_start(head) == std::string_view::npos &&
                read_file_in_pieces(file, *file.size(), path, into))
                return;
        }
    }
#endif
    const FileText text = read_file_text(path, special);
    if (looks_like_objects(text.bytes())) throw objects();
    read_signature_file(text.text(), path, into);
}

}  // namespace korvelin
