#include "cd_ecc.hpp"

#include <algorithm>
#include <array>

namespace korvelin::disc {
namespace {

// Multiplication by x in GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1, and the
// inverse of 1 + x, both as tables.
struct GaloisTables {
    std::array<std::uint8_t, 256> times_x{};
    std::array<std::uint8_t, 256> over_1_plus_x{};
};

constexpr GaloisTables make_tables() {
    GaloisTables t;
    for (unsigned i = 0; i < 256; ++i) {
        const unsigned doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
        t.times_x[i] = static_cast<std::uint8_t>(doubled);
        t.over_1_plus_x[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
    return t;
}

constexpr GaloisTables GF = make_tables();

// One of the two codes over the 2064 bytes from the header on (as 1032 two-byte words, each
// byte lane coded on its own): `vectors` code words of `length` bytes each, the byte of step
// k of vector v at ((v / 2) * vector_step + (v % 2) + k * byte_step) modulo the area. The two
// parity bytes of vector v go to parity[v] and parity[v + vectors].
void code_block(const std::uint8_t* area, unsigned vectors, unsigned length, unsigned vector_step,
                unsigned byte_step, std::uint8_t* parity) {
    const unsigned size = vectors * length;
    for (unsigned v = 0; v < vectors; ++v) {
        unsigned at = (v >> 1) * vector_step + (v & 1);
        std::uint8_t a = 0, b = 0;
        for (unsigned k = 0; k < length; ++k) {
            const std::uint8_t byte = area[at];
            at += byte_step;
            if (at >= size) at -= size;
            a = GF.times_x[a ^ byte];
            b ^= byte;
        }
        a = GF.over_1_plus_x[GF.times_x[a] ^ b];
        parity[v] = a;
        parity[v + vectors] = a ^ b;
    }
}

}  // namespace

void write_sector_ecc(std::span<std::uint8_t, RAW_SECTOR_BYTES> sector) {
    std::uint8_t* area = sector.data() + 12;
    std::array<std::uint8_t, 4> header{};
    const bool mode2 = sector[15] == 2;
    if (mode2) std::swap_ranges(header.begin(), header.end(), area);
    code_block(area, 86, 24, 2, 86, sector.data() + ECC_P_OFFSET);
    code_block(area, 52, 43, 86, 88, sector.data() + ECC_Q_OFFSET);
    if (mode2) std::swap_ranges(header.begin(), header.end(), area);
}

}  // namespace korvelin::disc
