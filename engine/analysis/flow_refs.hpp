#pragma once

// The LUI pairs of a program along the control flow of its functions, as the analysis finds
// it: the upper half that "LUI r, hi" puts in r reaches every instruction that a path from the
// LUI leads to while r keeps it, across branches and labels (where every path that comes in
// carries the same upper half), into and out of delay slots, across calls in the registers a
// call keeps (s0-s7, gp, sp, fp), and through copies (ADDU/OR rd, r, zr). An instruction that
// completes an address from r (ADDIU, ORI, a load or a store) makes a reference when the
// address is one that a program reaches: RAM (KSEG0, KSEG1), the scratchpad, the I/O ports,
// the BIOS, or the range itself; other values (0x7FFFFFFF, 0xEDB88320) are constants.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "program_structure.hpp"

namespace korvelin::analysis {

struct FlowRef {
    std::size_t index = 0;  // the completing word, as an index in the range
    std::uint32_t address = 0;
    friend bool operator==(const FlowRef&, const FlowRef&) = default;
};

// The references of the code of `structure`, whose words are `bytes`, by ascending index.
std::vector<FlowRef> find_flow_refs(std::span<const std::uint8_t> bytes,
                                    const ProgramStructure& structure);

// Whether a program reaches memory at the address: RAM, the scratchpad, the I/O ports, the
// BIOS, or [first, first + size).
bool is_memory_address(std::uint32_t address, std::int64_t first, std::size_t size);

}  // namespace korvelin::analysis
