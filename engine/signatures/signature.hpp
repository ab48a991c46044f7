#pragma once

// A library function's signature: the bytes it was compiled to, with the fields the linker
// fills in (relocated fields) left out of the comparison, and the names it calls there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvelin {

// The kinds of relocated field, by the part of the instruction word the linker writes. Named
// after the MIPS ELF relocation types without their "R_MIPS_" prefix, in lower case.
enum class FieldKind : std::uint8_t {
    hi16,     // R_MIPS_HI16: the low halfword
    lo16,     // R_MIPS_LO16
    gprel16,  // R_MIPS_GPREL16
    literal,  // R_MIPS_LITERAL
    got16,    // R_MIPS_GOT16
    call16,   // R_MIPS_CALL16
    pc16,     // R_MIPS_PC16
    half16,   // R_MIPS_16
    jump26,   // R_MIPS_26: the low 26 bits of a J or JAL
    word32,   // R_MIPS_32: the whole word
    rel32,    // R_MIPS_REL32
    gprel32,  // R_MIPS_GPREL32
    other,    // any other type: the whole word, as what the linker writes there is unknown
};

// The mask of the bits of a word that a field of this kind leaves as they are.
std::uint32_t kept_bits(FieldKind kind);
// The name in a signature file ("hi16", "26", "32", ...).
std::string_view field_kind_name(FieldKind kind);
std::optional<FieldKind> field_kind_from_name(std::string_view name);

// A relocated field at `offset` (a multiple of 4) from the start of the function; `target` is
// the symbol it refers to, when known ("memcpy", ".rodata"), or empty.
struct RelocatedField {
    std::uint32_t offset = 0;
    FieldKind kind = FieldKind::other;
    std::string target;
    friend bool operator==(const RelocatedField&, const RelocatedField&) = default;
};

// A further name inside a signature: a second function of the same object code.
struct InnerLabel {
    std::string name;
    std::uint32_t offset = 0;
    friend bool operator==(const InnerLabel&, const InnerLabel&) = default;
};

// One signature: the function `name` of `object` in `library` (an archive's file name, or empty
// for a lone object). bytes and mask have the same size; a bit compares only where mask has it
// set, and bytes holds 0 where mask has not. A call is a jump26 field with a target: the
// function named must sit where the matched code jumps to.
struct Signature {
    std::string name;
    std::string library;
    std::string object;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> mask;
    std::vector<RelocatedField> fields;  // by offset
    std::vector<InnerLabel> labels;      // further names, by offset; not the one at 0
    friend bool operator==(const Signature&, const Signature&) = default;

    std::size_t size() const { return bytes.size(); }
    bool is_call(const RelocatedField& f) const {
        return f.kind == FieldKind::jump26 && !f.target.empty();
    }
};

// What matching takes of a signature in passes over all of it, worked out by whoever reads the
// signature while its bytes are at hand (SignatureSet::digests), or by the matcher.
struct SignatureDigest {
    double entropy = 0;      // of the whole bytes (no relocated bit in them), in bits per byte
    std::uint64_t hash = 0;  // of the size, bytes and mask: equal for signatures equal once masked
    std::uint32_t name_hash = 0;
    // The calls (see Signature::is_call): the index of each one's field, and a hash of its target.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    // The first words and their masks (0 past the end), which the matcher's index is made of.
    static constexpr std::size_t HEAD_WORDS = 4;
    std::array<std::uint32_t, HEAD_WORDS> head{}, head_mask{};
};
SignatureDigest digest_of(const Signature& sig);

// Whether a name can stand as one word of a signature file: not empty, without blanks or
// control characters.
bool is_signature_name(std::string_view name);
// The text with each control character replaced by '?', for the rest of a line of a
// signature file (library, object and target names).
std::string printable(std::string_view text);

// Clears the bits of bytes at `offset` that a field of `kind` holds (little-endian words).
void mask_field(Signature& sig, std::uint32_t offset, FieldKind kind);

// A file of signatures or objects that cannot be read as what it should be; what() is
// "path: reason" or "path:line: reason".
class SignatureFileError : public std::runtime_error {
  public:
    SignatureFileError(std::string path, std::size_t line, std::string reason);
    const std::string& path() const { return path_; }
    std::size_t line() const { return line_; }  // 0 where the file has no lines
    const std::string& reason() const { return reason_; }

  private:
    std::string path_;
    std::size_t line_;
    std::string reason_;
};

}  // namespace korvelin
