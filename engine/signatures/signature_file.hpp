#pragma once

// Signature files: Korvelin's own plain-text format, written and read, and the JSON format of
// the PlayStation signature collections for interactive disassemblers, read.
//
// Korvelin's format, one statement a line, '#' starting a comment line:
//
//   korvelin-signatures 1              the first line
//   library libz.a                     the library of the functions below (nothing: none)
//   object adler32.o                   their object
//   function adler32 size 0x1c8        a function of 0x1c8 bytes, then its words:
//   0000: 27bdffe0 3c02.... 8c42....   offset, then words as the CPU reads them (little-endian
//                                      in the file), 8 hex digits each, '.' a digit of a
//                                      relocated field that is left out of the comparison
//   reloc 0004 hi16 .rodata            a relocated field: offset, kind, what it refers to
//   reloc 0010 26 memcpy               (kind 26: a call to memcpy when it is a jal)
//   label 0040 adler32_combine         a further name at an offset
//   end
//
// Kinds of relocated field: see field_kind_name(). A reloc line masks its field whether or not
// the word line shows it with dots; the writer shows a digit as '.' when all its bits are
// masked, so "0c......" is a jal whose target is filled in by the linker.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"
#include "signature.hpp"

namespace korvelin {

inline constexpr std::string_view SIGNATURE_FILE_HEADING = "korvelin-signatures 1";

// What reading one or more signature files brought.
struct SignatureSet {
    std::vector<Signature> signatures;
    // digests[i] is that of signatures[i], made by the readers, which keep the two in step;
    // the matcher works them out itself where there are not as many. Whoever changes the
    // signatures otherwise clears them.
    std::vector<SignatureDigest> digests;
    std::size_t unnamed = 0;  // JSON entries with code but no name at its start, left out
};

// The signature file text of these signatures, in their order.
std::string signature_file_text(std::span<const Signature> signatures);

// Reads a signature file of either format (told apart by its first characters) and adds its
// signatures to `into`. JSON entries take the file's name without ".json" as their library.
// Throws SignatureFileError at the first fault, and for a file of another kind, saying what
// was expected.
void read_signature_file(std::string_view text, const std::string& path, SignatureSet& into);

// An ELF object or archive where a signature file is to be read: its signatures are made with
// read_object_signatures() first.
class ObjectsNotSignatures : public SignatureFileError {
  public:
    using SignatureFileError::SignatureFileError;
};

// Starts the threads that read signature files of `bytes` in all, without waiting for them:
// started while the caller reads its other input, they are ready to read when it is.
void start_signature_readers(std::uint64_t bytes);

// Reads the signature file at `path` as read_signature_file() reads its text. A large regular
// file of Korvelin's format is read by the threads that parse it, each a piece at a time, and
// is never whole in memory. Throws FileError where the file cannot be read,
// ObjectsNotSignatures for an ELF object or archive, and what read_signature_file() throws.
void read_signature_file_at(const std::string& path, SignatureSet& into,
                            SpecialFiles special = SpecialFiles::allow_pipes);

// Whether a file that starts with `start` is meant as a signature file, by the first characters
// read_signature_file tells the formats apart by: JSON ('[' or '{' first after blanks) or a
// first line that begins with "korvelin-signatures". No symbol map line starts so, which lets
// the window take both kinds of file in one list.
bool looks_like_signature_file(std::string_view start);

}  // namespace korvelin
