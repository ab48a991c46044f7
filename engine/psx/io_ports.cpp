/*
 * Turns an address into the name of the I/O port that starts there. The address is first reduced
 * to an offset into the port range, then looked up by binary search in a sorted table. Offsets the
 * table lacks may still fall in the SPU voice area, where the name is computed from the offset.
 * Everything else gives an empty string.
 */
#include "io_ports.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace korvelin::ps1 {
namespace {

struct Port {
    std::uint32_t offset;  // from 0x1F801000
    std::string_view name;
};

// By offset.
constexpr std::array PORTS = std::to_array<Port>({
    {0x000, "EXP1_BASE"},
    {0x004, "EXP2_BASE"},
    {0x008, "EXP1_DELAY"},
    {0x00C, "EXP3_DELAY"},
    {0x010, "BIOS_DELAY"},
    {0x014, "SPU_DELAY"},
    {0x018, "CDROM_DELAY"},
    {0x01C, "EXP2_DELAY"},
    {0x020, "COM_DELAY"},
    {0x040, "JOY_DATA"},
    {0x044, "JOY_STAT"},
    {0x048, "JOY_MODE"},
    {0x04A, "JOY_CTRL"},
    {0x04E, "JOY_BAUD"},
    {0x050, "SIO_DATA"},
    {0x054, "SIO_STAT"},
    {0x058, "SIO_MODE"},
    {0x05A, "SIO_CTRL"},
    {0x05C, "SIO_MISC"},
    {0x05E, "SIO_BAUD"},
    {0x060, "RAM_SIZE"},
    {0x070, "I_STAT"},
    {0x074, "I_MASK"},
    {0x080, "D0_MADR"},
    {0x084, "D0_BCR"},
    {0x088, "D0_CHCR"},
    {0x090, "D1_MADR"},
    {0x094, "D1_BCR"},
    {0x098, "D1_CHCR"},
    {0x0A0, "D2_MADR"},
    {0x0A4, "D2_BCR"},
    {0x0A8, "D2_CHCR"},
    {0x0B0, "D3_MADR"},
    {0x0B4, "D3_BCR"},
    {0x0B8, "D3_CHCR"},
    {0x0C0, "D4_MADR"},
    {0x0C4, "D4_BCR"},
    {0x0C8, "D4_CHCR"},
    {0x0D0, "D5_MADR"},
    {0x0D4, "D5_BCR"},
    {0x0D8, "D5_CHCR"},
    {0x0E0, "D6_MADR"},
    {0x0E4, "D6_BCR"},
    {0x0E8, "D6_CHCR"},
    {0x0F0, "DPCR"},
    {0x0F4, "DICR"},
    {0x100, "T0_COUNT"},
    {0x104, "T0_MODE"},
    {0x108, "T0_TARGET"},
    {0x110, "T1_COUNT"},
    {0x114, "T1_MODE"},
    {0x118, "T1_TARGET"},
    {0x120, "T2_COUNT"},
    {0x124, "T2_MODE"},
    {0x128, "T2_TARGET"},
    {0x800, "CD_INDEX"},
    {0x801, "CD_REG1"},
    {0x802, "CD_REG2"},
    {0x803, "CD_REG3"},
    {0x810, "GP0"},
    {0x814, "GP1"},
    {0x820, "MDEC0"},
    {0x824, "MDEC1"},
    {0xD80, "SPU_MAIN_VOL_L"},
    {0xD82, "SPU_MAIN_VOL_R"},
    {0xD84, "SPU_REVERB_VOL_L"},
    {0xD86, "SPU_REVERB_VOL_R"},
    {0xD88, "SPU_KEY_ON"},
    {0xD8C, "SPU_KEY_OFF"},
    {0xD90, "SPU_PITCH_MOD"},
    {0xD94, "SPU_NOISE_ON"},
    {0xD98, "SPU_REVERB_ON"},
    {0xD9C, "SPU_ENDX"},
    {0xDA2, "SPU_REVERB_BASE"},
    {0xDA4, "SPU_IRQ_ADDR"},
    {0xDA6, "SPU_TRANSFER_ADDR"},
    {0xDA8, "SPU_FIFO"},
    {0xDAA, "SPUCNT"},
    {0xDAC, "SPU_TRANSFER_CTRL"},
    {0xDAE, "SPUSTAT"},
    {0xDB0, "SPU_CD_VOL_L"},
    {0xDB2, "SPU_CD_VOL_R"},
    {0xDB4, "SPU_EXT_VOL_L"},
    {0xDB6, "SPU_EXT_VOL_R"},
    {0xDB8, "SPU_CUR_VOL_L"},
    {0xDBA, "SPU_CUR_VOL_R"},
});
// The lookup below is a binary search, so a new port must go in at its place by offset; a
// misplaced row stops the build here.
static_assert(std::is_sorted(PORTS.begin(), PORTS.end(),
                             [](const Port& a, const Port& b) { return a.offset < b.offset; }));

constexpr std::uint32_t IO_BASE = 0x1F801000;
constexpr std::uint32_t IO_SIZE = 0x2000;

}  // namespace

std::string io_port_name(std::uint32_t address) {
    const std::uint32_t physical = address & 0x1FFFFFFF;
    // Masking drops the top three bits, so they are checked separately: 0 is KUSEG's low part, 4
    // KSEG0, 5 KSEG1. Without this, 0x3F801070 would also be named I_STAT.
    if ((address >> 29) != 0 && (address >> 29) != 4 && (address >> 29) != 5) return {};
    // This must come before the subtraction, which would wrap around for an address below the
    // base.
    if (physical < IO_BASE || physical >= IO_BASE + IO_SIZE) return {};
    const std::uint32_t offset = physical - IO_BASE;
    const auto it = std::lower_bound(PORTS.begin(), PORTS.end(), offset,
                                     [](const Port& p, std::uint32_t o) { return p.offset < o; });
    // The offset must match exactly: 0xBF801070 gives 0x070 and "I_STAT", while 0x071, inside the
    // same register, gets no name from the table.
    if (it != PORTS.end() && it->offset == offset) return std::string(it->name);
    // The 24 voices' registers: 16 bytes each from 0x1F801C00.
    if (offset >= 0xC00 && offset < 0xD80) {
        static constexpr std::array<std::string_view, 8> VOICE = {
            "VOL_L", "VOL_R", "PITCH", "START", "ADSR_LO", "ADSR_HI", "ADSR_VOL", "REPEAT"};
        // Voices count from 0, and each halfword picks one entry of VOICE. For 0x1F801C1A the
        // offset is 0xC1A: 0x1A / 16 is voice 1, and 0xA / 2 is entry 5, so "SPU_V1_ADSR_HI". Odd
        // offsets fall through to the empty result.
        if (offset % 2 == 0)
            return fmt::format("SPU_V{}_{}", (offset - 0xC00) / 16, VOICE[(offset % 16) / 2]);
    }
    return {};
}

}  // namespace korvelin::ps1
