#pragma once

// Finds library functions in code by their signatures and decides which names stand.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "signature.hpp"

namespace korvelin {

class SymbolTable;
struct SignatureSet;

// Signatures too short or too uniform to mean anything are left out: they would match in
// many places of any code. The entropy is Shannon's, in bits per byte, over the bytes of the
// signature that are compared whole (no relocated bit in them).
struct MatchLimits {
    std::size_t min_bytes = 16;
    double min_entropy = 2.5;
};
inline constexpr MatchLimits DEFAULT_MATCH_LIMITS{};

// A name that a matched signature gives an address.
struct LibraryName {
    std::uint32_t address = 0;
    std::string_view name;  // held by the signature
    // The match; for a further label, the signature that holds it; for a name given by a call,
    // the caller.
    const Signature* sig;
    bool by_call = false;  // the target of a matched call, without a match of its own
};

// Candidates that the matching could not decide between: the signatures matching at one
// address, or the addresses one signature matches.
struct AmbiguousPlace {
    std::uint32_t address = 0;
    std::vector<const Signature*> candidates;
};
struct AmbiguousSignature {
    const Signature* sig;
    std::vector<std::uint32_t> addresses;
};

struct MatchResult {
    std::vector<LibraryName> names;                        // by address
    std::vector<AmbiguousPlace> ambiguous_places;          // by address
    std::vector<AmbiguousSignature> ambiguous_signatures;  // by name
    // Matches that would stand alone but whose calls contradict each other, by address.
    std::vector<AmbiguousPlace> contradicted;
    std::size_t used = 0;         // signatures matched against the code
    std::size_t too_short = 0;    // left out: fewer than min_bytes bytes
    std::size_t too_uniform = 0;  // left out: entropy below min_entropy
    std::size_t twins = 0;        // used signatures equal to another once masked
};

// Matches every usable signature against `code`, whose first byte is at address `base`, on
// word boundaries. A signature matches where every bit its mask keeps is equal. The names
// stand by these rules, applied until nothing changes:
//   - a candidate (a signature at an address) falls when the address already has another
//     name (from `fixed`, the names given by the user, or from a decided match), when its name
//     is already at another address, when it starts inside a decided function, or when one of
//     its calls lands on an address named otherwise or names a function that is elsewhere;
//   - a decided function's calls name their targets: other candidates there, and other
//     places of those names, fall;
//   - a candidate is decided when it is the only name left at its address and its name is
//     left nowhere else.
// What is left undecided is reported as ambiguous. The target of a decided function's call
// that nothing else names takes the name the call gives it (a function too short for a
// signature of its own, or one without any). Linear in the code and the signatures.
// `digests`: those of the signatures, one each, as the readers of signature files give them;
// worked out here where there are not as many as signatures.
MatchResult match_signatures(std::span<const Signature> signatures,
                             std::span<const std::uint8_t> code, std::uint32_t base,
                             const SymbolTable* fixed, const MatchLimits& limits = {},
                             std::span<const SignatureDigest> digests = {});
// The same for the signatures of a set read from signature files, with the digests the readers
// made of them.
MatchResult match_signatures(const SignatureSet& set, std::span<const std::uint8_t> code,
                             std::uint32_t base, const SymbolTable* fixed,
                             const MatchLimits& limits = {});

}  // namespace korvelin
