#pragma once

// The PlayStation's I/O ports by name, for the comments on the addresses code makes.
//
// Source: psx-spx (github.com/psx-spx/psx-spx.github.io), docs/ps1/memorymap.md, "I/O Map";
// each name is the one the reference gives its port (the interrupt, DMA, timer, CD-ROM, GPU,
// MDEC, controller and serial, memory control and SPU control registers). The ports sit at
// 0x1F801000..0x1F802FFF of the physical map and are seen there through KUSEG, KSEG0
// (0x9F80…) and KSEG1 (0xBF80…).

#include <cstdint>
#include <string>

namespace korvelin::ps1 {

// The name of the port at an address, or "" when none starts there.
std::string io_port_name(std::uint32_t address);

}  // namespace korvelin::ps1
