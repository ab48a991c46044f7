// Writes samples/hello.exe: a tiny PlayStation program assembled by hand, wrapped as a PS-X EXE.
//
//   make_hello OUTPUT
//
// The program greets three times through the BIOS printf (A-function 3Fh), divides two numbers
// in a subroutine that traps on a zero divisor, touches an I/O register and the COP0/COP2
// control registers, enters a critical section and returns to its caller.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "word_encoders.hpp"

namespace {

constexpr std::uint32_t T_ADDR = 0x80010000;
constexpr std::uint32_t STACK_TOP = 0x801FFFF0;
constexpr std::size_t HEADER_SIZE = 2048;
constexpr std::size_t SECTOR = 2048;  // the BIOS loads whole CD sectors
constexpr std::string_view MARKER = "Sony Computer Entertainment Inc. for North America area";

using namespace korvelin::encode;

// Opcodes and function codes used below.
constexpr std::uint32_t BNE = 5, ADDIU = 9, ORI = 13, LUI = 15, LW = 35, SW = 43;
constexpr std::uint32_t JR = 8, SYSCALL = 12, BREAK = 13, MFLO = 18, DIV = 26;
constexpr std::uint32_t NOP = 0;

// A two-pass assembler for the handful of instruction forms the program needs.
class Assembler {
  public:
    std::uint32_t here() const { return T_ADDR + static_cast<std::uint32_t>(4 * words_.size()); }
    void label(const std::string& name) { labels_[name] = here(); }

    void r_type(std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                std::uint32_t funct) {
        emit(rtype(rs, rt, rd, funct, sa));
    }
    void i_type(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
        emit(itype(op, rs, rt, static_cast<std::uint32_t>(imm)));
    }
    void branch(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, const std::string& to) {
        fixups_.push_back({words_.size(), to, Fix::branch});
        i_type(op, rs, rt, 0);
    }
    void jal(const std::string& to) {
        fixups_.push_back({words_.size(), to, Fix::jump});
        emit(3u << 26);
    }
    // lui rt, %hi(to) and ori rt, rt, %lo(to).
    void lui_hi(std::uint32_t rt, const std::string& to) {
        fixups_.push_back({words_.size(), to, Fix::hi});
        i_type(LUI, zr, rt, 0);
    }
    void ori_lo(std::uint32_t rt, const std::string& to) {
        fixups_.push_back({words_.size(), to, Fix::lo});
        i_type(ORI, rt, rt, 0);
    }
    void cop_move(std::uint32_t cop, std::uint32_t func, std::uint32_t rt, std::uint32_t rd) {
        emit((16 + cop) << 26 | func << 21 | rt << 16 | rd << 11);
    }
    void ascii(std::string_view text) {
        std::string bytes(text);
        bytes.push_back('\0');
        while (bytes.size() % 4 != 0) bytes.push_back('\0');
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            std::uint32_t w = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                w |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])) << 8 * k;
            }
            emit(w);
        }
    }
    std::vector<std::uint32_t> finish() const {
        std::vector<std::uint32_t> out = words_;
        for (const Fixup& f : fixups_) {
            const std::uint32_t target = labels_.at(f.label);
            const std::uint32_t at = T_ADDR + static_cast<std::uint32_t>(4 * f.index);
            switch (f.kind) {
                case Fix::branch:
                    out[f.index] |= ((target - (at + 4)) >> 2) & 0xFFFF;
                    break;
                case Fix::jump:
                    out[f.index] |= (target >> 2) & 0x3FFFFFF;
                    break;
                case Fix::hi:
                    out[f.index] |= target >> 16;
                    break;
                case Fix::lo:
                    out[f.index] |= target & 0xFFFF;
                    break;
            }
        }
        return out;
    }

  private:
    enum class Fix { branch, jump, hi, lo };
    struct Fixup {
        std::size_t index;
        std::string label;
        Fix kind;
    };
    void emit(std::uint32_t w) { words_.push_back(w); }

    std::vector<std::uint32_t> words_;
    std::map<std::string, std::uint32_t> labels_;
    std::vector<Fixup> fixups_;
};

std::vector<std::uint32_t> assemble() {
    Assembler a;
    a.label("main");
    a.i_type(ADDIU, sp, sp, -24);
    a.i_type(SW, sp, ra, 16);
    a.i_type(SW, sp, s0, 20);
    a.i_type(ADDIU, zr, s0, 3);  // greet three times
    a.label("loop");
    a.lui_hi(a0, "message");
    a.jal("print");
    a.ori_lo(a0, "message");  // delay slot
    a.i_type(ADDIU, s0, s0, -1);
    a.branch(BNE, s0, zr, "loop");
    a.r_type(0, 0, 0, 0, NOP);
    a.i_type(ADDIU, zr, a0, 100);
    a.jal("divide");
    a.i_type(ADDIU, zr, a1, 7);     // delay slot
    a.i_type(LUI, zr, t0, 0x1F80);  // I/O base
    a.i_type(LW, t0, t1, 0x1070);   // I_STAT
    a.i_type(SW, t0, zr, 0x1070);   // acknowledge all interrupts
    a.cop_move(0, 0, t1, 12);       // MFC0 t1, SR
    a.cop_move(2, 2, t2, 31);       // CFC2 t2, FLAG
    a.i_type(ADDIU, zr, a0, 1);
    a.r_type(0, 0, 0, 0, SYSCALL);  // EnterCriticalSection
    a.i_type(LW, sp, ra, 16);
    a.i_type(LW, sp, s0, 20);
    a.r_type(ra, 0, 0, 0, JR);
    a.i_type(ADDIU, sp, sp, 24);  // delay slot

    a.label("print");  // the BIOS A-function table is reached through 0xA0 with t1 = number
    a.i_type(ADDIU, zr, t2, 0xA0);
    a.r_type(t2, 0, 0, 0, JR);
    a.i_type(ADDIU, zr, t1, 0x3F);  // printf, in the delay slot

    a.label("divide");  // v0 = a0 / a1, trapping on a zero divisor as compilers emit it
    a.branch(BNE, a1, zr, "divide_ok");
    a.r_type(a0, a1, 0, 0, DIV);  // delay slot
    a.r_type(0, 7, 0, 0, BREAK);  // break 7: division by zero
    a.label("divide_ok");
    a.r_type(0, 0, v0, 0, MFLO);
    a.r_type(ra, 0, 0, 0, JR);
    a.r_type(0, 0, 0, 0, NOP);

    a.label("message");
    a.ascii("Hello, PlayStation!\n");
    return a.finish();
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> 8 * k);
}

std::vector<std::uint8_t> build_exe() {
    const std::vector<std::uint32_t> words = assemble();
    const std::size_t code_size = (4 * words.size() + SECTOR - 1) / SECTOR * SECTOR;
    std::vector<std::uint8_t> exe(HEADER_SIZE + code_size, 0);
    const std::string_view magic = "PS-X EXE";
    for (std::size_t i = 0; i < magic.size(); ++i) exe[i] = static_cast<std::uint8_t>(magic[i]);
    put32(exe, 16, T_ADDR);                                 // pc0: the entry point is main
    put32(exe, 24, T_ADDR);                                 // t_addr
    put32(exe, 28, static_cast<std::uint32_t>(code_size));  // t_size
    put32(exe, 48, STACK_TOP);                              // s_addr
    for (std::size_t i = 0; i < MARKER.size(); ++i) {
        exe[76 + i] = static_cast<std::uint8_t>(MARKER[i]);
    }
    for (std::size_t i = 0; i < words.size(); ++i) put32(exe, HEADER_SIZE + 4 * i, words[i]);
    return exe;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hello OUTPUT\n");
        return 2;
    }
    const std::vector<std::uint8_t> exe = build_exe();
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(exe.data(), 1, exe.size(), f) == exe.size();
    if (std::fclose(f) != 0 || !ok) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
