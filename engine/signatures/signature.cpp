/*
 * Maps each relocated field kind to its name in signature files and to the word bits it leaves
 * comparable. One table serves both directions: the writer asks for a kind's name, the reader
 * turns a name back into a kind, and masking takes the kept bits from the same row. The name and
 * text helpers keep what is written readable as one word or one line.
 */
#include "signature.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace korvelin {
namespace {

struct KindRow {
    FieldKind kind;
    std::string_view name;
    std::uint32_t kept;
};

constexpr std::uint32_t LOW_HALF = 0xFFFF0000u;
// Rows stand in the order of FieldKind's enumerators, since row_of() indexes by the enumerator's
// value; a kind added or moved there needs the same change here.
constexpr std::array<KindRow, 13> KINDS{{
    {.kind = FieldKind::hi16, .name = "hi16", .kept = LOW_HALF},
    {.kind = FieldKind::lo16, .name = "lo16", .kept = LOW_HALF},
    {.kind = FieldKind::gprel16, .name = "gprel16", .kept = LOW_HALF},
    {.kind = FieldKind::literal, .name = "literal", .kept = LOW_HALF},
    {.kind = FieldKind::got16, .name = "got16", .kept = LOW_HALF},
    {.kind = FieldKind::call16, .name = "call16", .kept = LOW_HALF},
    {.kind = FieldKind::pc16, .name = "pc16", .kept = LOW_HALF},
    {.kind = FieldKind::half16, .name = "16", .kept = LOW_HALF},
    {.kind = FieldKind::jump26, .name = "26", .kept = 0xFC000000u},
    {.kind = FieldKind::word32, .name = "32", .kept = 0},
    {.kind = FieldKind::rel32, .name = "rel32", .kept = 0},
    {.kind = FieldKind::gprel32, .name = "gprel32", .kept = 0},
    {.kind = FieldKind::other, .name = "word", .kept = 0},
}};

const KindRow& row_of(FieldKind kind) {
    return KINDS[static_cast<std::size_t>(kind)];
}

std::string error_text(const std::string& path, std::size_t line, const std::string& reason) {
    return line ? fmt::format("{}:{}: {}", path, line, reason)
                : fmt::format("{}: {}", path, reason);
}

}  // namespace

std::uint32_t kept_bits(FieldKind kind) {
    return row_of(kind).kept;
}

std::string_view field_kind_name(FieldKind kind) {
    return row_of(kind).name;
}

std::optional<FieldKind> field_kind_from_name(std::string_view name) {
    for (const KindRow& s : KINDS)
        if (s.name == name) return s.kind;
    return std::nullopt;
}

bool is_signature_name(std::string_view name) {
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        // Compared unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass even where char
        // is signed.
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
    });
}

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
    // The reader trims the rest of a line; so does the writer, to read back the same.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out.front() == ' ') out.erase(out.begin());
    return out;
}

// Needs mask to be as long as bytes, as only the size of bytes bounds the loop.
void mask_field(Signature& sig, std::uint32_t offset, FieldKind kind) {
    const std::uint32_t kept = kept_bits(kind);
    for (std::uint32_t i = 0; i < 4 && offset + i < sig.bytes.size(); ++i) {
        // Byte i of a little-endian word holds bits 8*i and up: for jump26 (0xFC000000) bytes 0 to
        // 2 keep nothing and byte 3 keeps 0xFC, the opcode.
        const auto keep = static_cast<std::uint8_t>(kept >> (8 * i));
        sig.mask[offset + i] &= keep;
        // Uses the whole mask, not just keep, so bits masked earlier are zeroed too.
        sig.bytes[offset + i] &= sig.mask[offset + i];
    }
}

// The base is built first, so error_text() reads path and reason before they are moved from.
SignatureFileError::SignatureFileError(std::string path, std::size_t line, std::string reason)
    : std::runtime_error(error_text(path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

}  // namespace korvelin
