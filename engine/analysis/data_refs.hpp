#pragma once

// Data addresses built by LUI pairs: "LUI r, hi" and a later instruction that completes the
// address from r ("ADDIU rt, r, lo", "ORI rt, r, lo", "LW rt, lo(r)", ...), as compilers load
// the address of a global or a hardware register.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "listing_form.hpp"

namespace korvelin {

class SymbolTable;

// The instruction that completes an address and the address it makes.
struct DataRef {
    std::size_t index;  // word index in the words scanned
    std::uint32_t address;
    friend bool operator==(const DataRef&, const DataRef&) = default;
};

// Finds the LUI pairs among code, little-endian 32-bit words (a trailing partial word is not
// read). label_before(i) tells whether a label line stands before word i; word_before is the
// word just before the code, when there is one.
//
// Within one straight run of code, a register r holds hi from "LUI r, hi" until:
//   - a label stands before a word: another path may enter there with other values;
//   - a branch or jump and its delay slot have passed (a pair in the delay slot still counts:
//     "JAL f" with "ORI a0, a0, lo" in its slot is the usual way to pass an address), the
//     first one of them when the delay slot holds another, and the one in word_before too;
//   - SYSCALL, BREAK or a word that is no instruction: the run ends after it;
//   - an instruction writes r (its written registers in the instruction facts: ALU results,
//     loads, LUI, MFHI/MFLO, MFCz/CFCz, the link register of JAL/BLTZAL/BGEZAL, the rd of JALR).
// There is no limit in words beyond that: every use of r while it holds hi pairs, so one LUI
// may complete several addresses ("LUI v0; LW a0, lo1(v0); SW a1, lo2(v0)").
//
// The pairing instructions and how they make the address:
//   - ADDIU rt, r, lo and every load and store with base r (LB ... LWR, SB ... SWR, LWC2,
//     SWC2): hi << 16 plus lo sign-extended, as the processor adds them (lo 0x8000 and above
//     subtracts, which is why compilers round hi up for such addresses);
//   - ORI rt, r, lo: hi << 16 with lo in its low half, lo not sign-extended.
// The pairing instruction reads r before it writes its own result, so "ADDIU a0, a0, lo" pairs
// and then ends a0's pair. ADDI (which traps on overflow) is not taken: compilers do not build
// addresses with it.
std::vector<DataRef> find_data_refs(std::span<const std::uint8_t> code,
                                    const std::function<bool(std::size_t)>& label_before,
                                    std::optional<std::uint32_t> word_before = std::nullopt);

// The comment text of a data address: "0x80012345" and, when the table names the address,
// " gSaveData", else when it is one of the console's I/O ports, its name: "0x1F801070 I_STAT".
// The listing puts it after its comment mark.
std::string data_ref_comment(std::uint32_t address, const SymbolTable* symbols);

// An Annotator: each pairing instruction commented with its data address, named by the run's
// symbols. With the run's structure (--analyze), only code is read, an address of a string
// gets the string too ("0x80012345 \"Hello\""), and with a value of gp, every load, store and
// ADDIU off(gp) gets the address it means.
void add_data_ref_comments(const RunWords& words, std::vector<LineComment>& comments);

}  // namespace korvelin
