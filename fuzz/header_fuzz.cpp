// Executable header and header box: every field reads as the little-endian bytes at its offset
// (zero past the end), the marker runs from offset 76 up to the first zero byte (at most 1972
// bytes, none without a zero byte) and is valid UTF-8, and the escaped box is safe to print:
// valid UTF-8 with no control character but its five line ends.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "psx_header.hpp"
#include "text.hpp"

namespace {

using korvelin::fuzz::is_valid_utf8;

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (at + i < d.size()) v |= std::uint32_t{d[at + i]} << (8 * i);
    }
    return v;
}

std::size_t expected_marker_length(const std::vector<std::uint8_t>& d) {
    for (std::size_t i = korvelin::MARKER_OFFSET; i < d.size(); ++i) {
        if (d[i] == 0) return std::min(i - korvelin::MARKER_OFFSET, korvelin::MARKER_MAX);
    }
    return 0;
}

// No C0 control, DEL or C1 control (U+0080..U+009F) anywhere; line ends only where allowed.
bool printable(std::string_view s, bool allow_newline) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '\n' && allow_newline) continue;
        if (b < 0x20 || b == 0x7F) return false;
        if (b == 0xC2 && i + 1 < s.size()) {
            const auto n = static_cast<unsigned char>(s[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;
        }
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void check_header(const std::vector<std::uint8_t>& bytes) {
    using korvelin::PSXHeader;
    const bool magic = bytes.size() >= 8 && std::memcmp(bytes.data(), "PS-X EXE", 8) == 0;
    FUZZ_CHECK(PSXHeader::is_executable(bytes) == magic);
    if (!magic) return;

    const PSXHeader h = PSXHeader::parse(bytes);
    FUZZ_CHECK(h.id == "PS-X EXE");
    const std::uint32_t fields[] = {h.text,   h.data,   h.pc0,    h.gp0,    h.t_addr, h.t_size,
                                    h.d_addr, h.d_size, h.b_addr, h.b_size, h.s_addr, h.s_size,
                                    h.sp,     h.fp,     h.gp,     h.ret,    h.base};
    for (std::size_t i = 0; i < std::size(fields); ++i)
        FUZZ_CHECK(fields[i] == le32(bytes, 8 + 4 * i));

    const std::size_t n = expected_marker_length(bytes);
    FUZZ_CHECK(korvelin::marker_length(bytes) == n);
    FUZZ_CHECK(n <= korvelin::MARKER_MAX);
    const std::string raw(bytes.begin() + (n ? korvelin::MARKER_OFFSET : 0),
                          bytes.begin() + (n ? korvelin::MARKER_OFFSET + n : 0));
    FUZZ_CHECK(is_valid_utf8(h.marker));
    // Valid bytes pass unchanged; anything else was replaced.
    FUZZ_CHECK((h.marker == raw) == is_valid_utf8(raw));

    const std::string box = korvelin::header_box(h, false);
    FUZZ_CHECK(box.starts_with("              #------------------#------------------#\n"));
    FUZZ_CHECK(ends_with(box, "\n| " + h.marker));
    const std::string safe = korvelin::header_box(h, true);
    FUZZ_CHECK(is_valid_utf8(safe));
    FUZZ_CHECK(printable(safe, true));
    FUZZ_CHECK(std::count(safe.begin(), safe.end(), '\n') == 5);
    FUZZ_CHECK(ends_with(safe, "\n| " + korvelin::escape_controls(h.marker)));
}

void check_text_helpers(std::string_view any) {
    const std::vector<std::uint8_t> bytes(any.begin(), any.end());
    const std::string decoded = korvelin::decode_utf8(bytes);
    FUZZ_CHECK(is_valid_utf8(decoded));
    FUZZ_CHECK((decoded == any) == is_valid_utf8(any));

    // On any bytes, valid or not, the escaped text has no C0 control or DEL; on valid UTF-8 it
    // stays valid and loses its C1 controls too.
    const std::string escaped = korvelin::escape_controls(any);
    for (const char c : escaped) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b >= 0x20 && b != 0x7F);
    }
    if (is_valid_utf8(any)) {
        FUZZ_CHECK(is_valid_utf8(escaped));
        FUZZ_CHECK(printable(escaped, false));
        FUZZ_CHECK((escaped == any) == printable(any, false));
    }
}

}  // namespace

// The first byte chooses whether the magic is put in front of the rest, so that most inputs
// reach the header; without it the rest is checked as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    korvelin::fuzz::InputReader in(data, size);
    const bool add_magic = (in.u8() & 1) != 0;
    const std::string_view rest = in.rest();
    std::vector<std::uint8_t> bytes;
    if (add_magic) bytes.assign({'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'});
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    check_header(bytes);
    check_text_helpers(rest);
    return 0;
}
