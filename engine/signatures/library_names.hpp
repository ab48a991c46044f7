#pragma once

// The names that signatures found, put into a run's symbol table, and the report of them.

#include <cstddef>
#include <string>

#include "signature_file.hpp"
#include "signature_matcher.hpp"

namespace korvelin {

class SymbolTable;

struct AddedNames {
    std::size_t added = 0;
    std::size_t taken = 0;       // left out: the address or the name already in the table
    std::size_t not_labels = 0;  // left out: the name cannot stand as a label
};

// Adds the matched names to `table` as function names, after the names already in it, which
// win: a name is left out where its address is named or its name is used already, or where it
// cannot be a label of the listing.
AddedNames add_library_names(const MatchResult& result, SymbolTable& table);

// The report of a match, as text: what was read and left out, the libraries and objects found
// with their functions, and the ambiguous places and signatures.
std::string library_report(const SignatureSet& set, const MatchResult& result,
                           const AddedNames& added, const MatchLimits& limits = {});

}  // namespace korvelin
