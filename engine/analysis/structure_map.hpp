#pragma once

// The map of a run with an analysis, in the symbol_addrs form of decompilation projects, which
// --map reads back: every function with its size, every other label, every jump table.
//   func_0x80010000 = 0x80010000; // type:func size:0x48
//   label_0x80010030 = 0x80010030; // type:label
//   jtbl_0x80012358 = 0x80012358; // type:jtbl size:0x14

#include <span>
#include <string>

#include "names.hpp"
#include "program_structure.hpp"

namespace korvelin {
class SymbolTable;
}

namespace korvelin::analysis {

// The map's text: the table's names (when there is one) in place of generated ones, by address;
// labels outside 32 bits are left out.
std::string structure_map(const ProgramStructure& structure, const SymbolTable* symbols,
                          std::span<const RunLabel> labels);

// Writes structure_map() to a file. Throws FileError.
void write_structure_map(const std::string& path, const ProgramStructure& structure,
                         const SymbolTable* symbols, std::span<const RunLabel> labels);

}  // namespace korvelin::analysis
