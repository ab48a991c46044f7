#pragma once

// Signatures made from compiled code: ELF relocatable objects for little-endian MIPS, alone or
// in an `ar` archive, as GCC-based PlayStation SDKs and converted libraries give them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signature.hpp"

namespace korvelin {

struct ObjectSignatures {
    std::vector<Signature> signatures;  // archive member order, then address order
    std::size_t objects = 0;            // ELF objects read
    std::size_t other_members = 0;      // archive members that are no ELF file (indexes, text)
    std::size_t partial_words = 0;   // functions left out: their size is no whole number of words
    std::size_t unusable_names = 0;  // functions left out: an empty name, or blanks in it
};

// One signature per sized function symbol (STT_FUNC) of an executable section: its bytes with
// every relocated field masked, its relocated fields with their symbols. A local jump26 field
// (against a section) is named after the function it lands on. `path` names the input in
// messages, and its file name is the library of an archive's signatures. Throws
// SignatureFileError for anything but an archive or an object, and for an object or member
// that is not a 32-bit little-endian MIPS relocatable ELF file or whose tables run out of it.
ObjectSignatures read_object_signatures(std::span<const std::uint8_t> data,
                                        const std::string& path);

// True when data begins as an `ar` archive or an ELF file does.
bool looks_like_objects(std::span<const std::uint8_t> data);

}  // namespace korvelin
