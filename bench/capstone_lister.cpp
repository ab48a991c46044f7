// A small MIPS lister on Capstone, the peer for a library-based disassembler: one line per
// 32-bit little-endian word, "0xADDRESS mnemonic operands", through a large stdio buffer.
// Words Capstone does not decode are listed as ".word".
//
//   korvelin_capstone_lister INPUT OUTPUT [ADDRESS]     (ADDRESS in hex, default 80010000)

#include <capstone/capstone.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvelin_capstone_lister INPUT OUTPUT [ADDRESS]\n");
        return 2;
    }
    const std::uint64_t base = argc > 3 ? std::strtoull(argv[3], nullptr, 16) : 0x80010000u;

    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(in);

    csh handle;
    if (cs_open(CS_ARCH_MIPS, static_cast<cs_mode>(CS_MODE_MIPS32 | CS_MODE_LITTLE_ENDIAN),
                &handle) != CS_ERR_OK) {
        std::fprintf(stderr, "capstone: cannot open MIPS32 little-endian\n");
        return 1;
    }
    cs_insn* insn = cs_malloc(handle);

    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

    const std::size_t words = data.size() / 4;
    for (std::size_t i = 0; i < words; ++i) {
        const std::uint8_t* code = data.data() + i * 4;
        std::size_t size = 4;
        std::uint64_t address = base + i * 4;
        if (cs_disasm_iter(handle, &code, &size, &address, insn)) {
            std::fprintf(out, "0x%08" PRIX64 " %s %s\n", insn->address, insn->mnemonic,
                         insn->op_str);
        } else {
            const std::uint8_t* b = data.data() + i * 4;
            std::fprintf(out, "0x%08" PRIX64 " .word 0x%02X%02X%02X%02X\n", base + i * 4, b[3],
                         b[2], b[1], b[0]);
        }
    }

    cs_free(insn, 1);
    cs_close(&handle);
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
