#pragma once

// The layout of CD-ROM sectors: sizes, the sync pattern, the header, the XA subheader, the EDC.

#include <array>
#include <cstdint>
#include <span>

namespace korvelin::disc {

inline constexpr std::uint32_t USER_SECTOR = 2048;   // user data of Mode 1 and Form 1
inline constexpr std::uint32_t FORM2_USER = 2324;    // user data of Form 2
inline constexpr std::uint32_t MODE2_SECTOR = 2336;  // a Mode 2 sector after its header
inline constexpr std::uint32_t RAW_SECTOR = 2352;    // a whole frame
inline constexpr std::uint32_t SYNC_SIZE = 12;
inline constexpr std::uint32_t HEADER_END = 16;  // sync and the four header bytes
inline constexpr std::uint32_t SUBHEADER = 8;    // two copies of file, channel, submode, coding
inline constexpr std::uint8_t SUBMODE_FORM2 = 0x20;
// Disc sector 0 is at 00:02:00 of the disc's time: the two seconds of track 1's pregap.
inline constexpr std::uint32_t LBA_TIME_OFFSET = 150;

inline constexpr std::array<std::uint8_t, SYNC_SIZE> SYNC{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// The volume descriptors start at sector 16; each begins with its type and this.
inline constexpr std::uint32_t FIRST_DESCRIPTOR = 16;
inline constexpr std::array<std::uint8_t, 5> STANDARD_ID{'C', 'D', '0', '0', '1'};

// The sector's error detection code: the CRC-32 of polynomial 0x8001801B, bits in reverse
// order, starting from zero.
std::uint32_t edc(std::span<const std::uint8_t> bytes);

}  // namespace korvelin::disc
