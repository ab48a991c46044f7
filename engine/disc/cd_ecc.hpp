#pragma once

// The error correction bytes of a CD-ROM data sector (ECMA-130 annex A): two Reed-Solomon
// product codes, P over 86 columns and Q over 52 diagonals of the sector's bytes 12 to 2075.

#include <cstdint>
#include <span>

namespace korvelin::disc {

inline constexpr std::size_t RAW_SECTOR_BYTES = 2352;
inline constexpr std::size_t ECC_P_OFFSET = 2076;  // 172 bytes of P parity
inline constexpr std::size_t ECC_Q_OFFSET = 2248;  // 104 bytes of Q parity

// The 12-byte sync pattern at the start of every data sector.
inline constexpr std::uint8_t SECTOR_SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Writes the P and Q parity of a data sector from its bytes 12 to 2075: header, data, EDC and
// the zero bytes of Mode 1; for a Mode 2 sector (mode byte 2, Form 1) the header counts as zero.
void write_sector_ecc(std::span<std::uint8_t, RAW_SECTOR_BYTES> sector);

}  // namespace korvelin::disc
