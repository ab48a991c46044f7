#include "signature.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "detail/symbol_index.hpp"
#include "fields.hpp"

namespace korvelin {
namespace {

// The counts of the values of a signature's whole bytes (no relocated bit in them), for its
// entropy, and a hash of its bytes and mask, for finding its twins: in one pass over them,
// which took the pass over the 10,000 signatures of the bench from 2.0 to 1.7 ms, as the
// two passes each read the 12 MB of bytes and masks.
struct ByteCounts {
    std::array<std::uint32_t, 256> counts{};
    std::size_t whole = 0;
    std::uint64_t hash = 0;
};

// The hash and the count of whole bytes are kept in locals: as members of `out`, whose counts
// it stores to, the compiler kept the count in memory, each increment waiting for the last
// one's store. Profiled on the bench's 10,000 signatures, the digests took a sixth less time
// (163 against 197 samples of 20 kHz; on 2 cores the run took 43.0-44.6 against 43.6-46.2 ms).
ByteCounts count_bytes(const Signature& sig) {
    ByteCounts out;
    std::uint64_t hash = sig.size();
    std::size_t whole = 0;
    const std::size_t words = sig.size() / 4;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t bytes = word_at(sig.bytes.data() + 4 * w);
        const std::uint32_t mask = word_at(sig.mask.data() + 4 * w);
        hash = (hash ^ (std::uint64_t{bytes} << 32 | mask)) * 0x9E3779B97F4A7C15ULL;
        hash ^= hash >> 29;
        for (int b = 0; b < 4; ++b) {
            if ((mask >> 8 * b & 0xFF) != 0xFF) continue;
            ++out.counts[bytes >> 8 * b & 0xFF];
            ++whole;
        }
    }
    for (std::size_t i = 4 * words; i < sig.size(); ++i) {  // a size that is no whole words
        if (sig.mask[i] != 0xFF) continue;
        ++out.counts[sig.bytes[i]];
        ++whole;
    }
    out.hash = hash;
    out.whole = whole;
    return out;
}

double entropy_of(const ByteCounts& c) {
    if (c.whole == 0) return 0;
    // H = log2(N) - sum(n log2 n) / N, with n log2 n from a table for the usual counts: a
    // log2 per byte value made the entropy a third of building the index of 10,000 signatures.
    static const std::array<double, 1024> N_LOG_N = [] {
        std::array<double, 1024> t{};
        for (std::size_t n = 1; n < t.size(); ++n)
            t[n] = static_cast<double>(n) * std::log2(static_cast<double>(n));
        return t;
    }();
    double sum = 0;
    for (std::uint32_t n : c.counts) {
        sum += n < N_LOG_N.size() ? N_LOG_N[n]
                                  : static_cast<double>(n) * std::log2(static_cast<double>(n));
    }
    const auto total = static_cast<double>(c.whole);
    return std::max(0.0, std::log2(total) - sum / total);
}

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
    // The kinds of nearly every field of a signature file first, before the table of all kinds.
    if (name == "26") return FieldKind::jump26;
    if (name == "lo16") return FieldKind::lo16;
    if (name == "hi16") return FieldKind::hi16;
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

SignatureDigest digest_of(const Signature& sig) {
    const ByteCounts counts = count_bytes(sig);
    SignatureDigest out{.entropy = entropy_of(counts),
                        .hash = counts.hash,
                        .name_hash = detail::name_hash(sig.name),
                        .calls = {}};
    out.calls.reserve(static_cast<std::size_t>(
        std::count_if(sig.fields.begin(), sig.fields.end(),
                      [&](const RelocatedField& f) { return sig.is_call(f); })));
    for (std::size_t i = 0; i < sig.fields.size(); ++i) {
        if (sig.is_call(sig.fields[i]))
            out.calls.emplace_back(static_cast<std::uint32_t>(i),
                                   detail::name_hash(sig.fields[i].target));
    }
    for (std::size_t w = 0; w < SignatureDigest::HEAD_WORDS && 4 * w + 4 <= sig.size(); ++w) {
        out.head[w] = word_at(sig.bytes.data() + 4 * w);
        out.head_mask[w] = word_at(sig.mask.data() + 4 * w);
    }
    return out;
}

// The base is built first, so error_text() reads path and reason before they are moved from.
SignatureFileError::SignatureFileError(std::string path, std::size_t line, std::string reason)
    : std::runtime_error(error_text(path, line, reason)),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

}  // namespace korvelin
