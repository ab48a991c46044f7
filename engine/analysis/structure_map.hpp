#pragma once

// The map of a run with an analysis: every function with its size, every other label, every
// jump table (as data with its size), in either form of the emitted map (symbols.hpp); the
// symbol_addrs form, which --map reads back, carries the sizes and kinds:
//   func_0x80010000 = 0x80010000; // type:func size:0x48
//   label_0x80010030 = 0x80010030; // type:label
//   jtbl_0x80012358 = 0x80012358; // type:data size:0x14

#include <span>
#include <string>
#include <vector>

#include "names.hpp"
#include "program_structure.hpp"
#include "symbols.hpp"

namespace korvelin {
class TextFileWriter;
}

namespace korvelin::analysis {

// The entries of the map by address, the table's names (when there is one) in place of
// generated ones; `names` holds the generated names the entries point into. Labels outside 32
// bits are left out.
struct StructureMap {
    std::vector<std::string> names;
    std::vector<MapEntry> entries;
};
StructureMap structure_map(const ProgramStructure& structure, const SymbolTable* symbols,
                           std::span<const RunLabel> labels);

// Writes structure_map() to an open writer in a form, leaving closing it to the caller. Throws
// FileError.
void write_structure_map(TextFileWriter& writer, const ProgramStructure& structure,
                         const SymbolTable* symbols, std::span<const RunLabel> labels,
                         MapForm form);

}  // namespace korvelin::analysis
