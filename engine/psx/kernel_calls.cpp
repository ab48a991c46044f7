/*
 * Finds calls to the PlayStation's kernel in MIPS code and words a comment for each, such as
 * "A0:3Fh printf". A matcher walks the words once, stopping at jumps through t2 and at SYSCALLs,
 * and looks at the neighbouring words for the constants that choose the table and the function
 * number. A match counts when its words run in a straight line, with no label or earlier delay
 * slot breaking in. The number is then looked up in sorted tables, and one without a name is shown
 * as a bare number.
 */
#include "kernel_calls.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <fmt/format.h>

#include "decoder.hpp"
#include "instruction_facts.hpp"

namespace korvelin::kernel {
namespace {

// One named entry of a kernel table. Numbers may have gaps, so the position in the array is not
// the function number.
struct Function {
    std::uint32_t number;
    std::string_view name;
};

// A(nnh) from "A-Functions (Call 00A0h with function number in R9 Register)". Where a function
// has two numbers (A(54h) and A(71h) _96_init, …) both are listed.
constexpr Function A0_FUNCTIONS[] = {
    {0x00, "open"},
    {0x01, "lseek"},
    {0x02, "read"},
    {0x03, "write"},
    {0x04, "close"},
    {0x05, "ioctl"},
    {0x06, "exit"},
    {0x07, "isatty"},
    {0x08, "getc"},
    {0x09, "putc"},
    {0x0A, "todigit"},
    {0x0B, "atof"},
    {0x0C, "strtoul"},
    {0x0D, "strtol"},
    {0x0E, "abs"},
    {0x0F, "labs"},
    {0x10, "atoi"},
    {0x11, "atol"},
    {0x12, "atob"},
    {0x13, "setjmp"},
    {0x14, "longjmp"},
    {0x15, "strcat"},
    {0x16, "strncat"},
    {0x17, "strcmp"},
    {0x18, "strncmp"},
    {0x19, "strcpy"},
    {0x1A, "strncpy"},
    {0x1B, "strlen"},
    {0x1C, "index"},
    {0x1D, "rindex"},
    {0x1E, "strchr"},
    {0x1F, "strrchr"},
    {0x20, "strpbrk"},
    {0x21, "strspn"},
    {0x22, "strcspn"},
    {0x23, "strtok"},
    {0x24, "strstr"},
    {0x25, "toupper"},
    {0x26, "tolower"},
    {0x27, "bcopy"},
    {0x28, "bzero"},
    {0x29, "bcmp"},
    {0x2A, "memcpy"},
    {0x2B, "memset"},
    {0x2C, "memmove"},
    {0x2D, "memcmp"},
    {0x2E, "memchr"},
    {0x2F, "rand"},
    {0x30, "srand"},
    {0x31, "qsort"},
    {0x32, "strtod"},
    {0x33, "malloc"},
    {0x34, "free"},
    {0x35, "lsearch"},
    {0x36, "bsearch"},
    {0x37, "calloc"},
    {0x38, "realloc"},
    {0x39, "InitHeap"},
    {0x3A, "_exit"},
    {0x3B, "getchar"},
    {0x3C, "putchar"},
    {0x3D, "gets"},
    {0x3E, "puts"},
    {0x3F, "printf"},
    {0x40, "SystemErrorUnresolvedException"},
    {0x41, "LoadTest"},
    {0x42, "Load"},
    {0x43, "Exec"},
    {0x44, "FlushCache"},
    {0x45, "init_a0_b0_c0_vectors"},
    {0x46, "GPU_dw"},
    {0x47, "gpu_send_dma"},
    {0x48, "SendGP1Command"},
    {0x49, "GPU_cw"},
    {0x4A, "GPU_cwp"},
    {0x4B, "send_gpu_linked_list"},
    {0x4C, "gpu_abort_dma"},
    {0x4D, "GetGPUStatus"},
    {0x4E, "gpu_sync"},
    {0x51, "LoadExec"},
    {0x52, "GetSysSp"},
    {0x54, "_96_init"},
    {0x55, "_bu_init"},
    {0x56, "_96_remove"},
    {0x5B, "dev_tty_init"},
    {0x5C, "dev_tty_open"},
    {0x5D, "dev_tty_in_out"},
    {0x5E, "dev_tty_ioctl"},
    {0x5F, "dev_cd_open"},
    {0x60, "dev_cd_read"},
    {0x61, "dev_cd_close"},
    {0x62, "dev_cd_firstfile"},
    {0x63, "dev_cd_nextfile"},
    {0x64, "dev_cd_chdir"},
    {0x65, "dev_card_open"},
    {0x66, "dev_card_read"},
    {0x67, "dev_card_write"},
    {0x68, "dev_card_close"},
    {0x69, "dev_card_firstfile"},
    {0x6A, "dev_card_nextfile"},
    {0x6B, "dev_card_erase"},
    {0x6C, "dev_card_undelete"},
    {0x6D, "dev_card_format"},
    {0x6E, "dev_card_rename"},
    {0x70, "_bu_init"},
    {0x71, "_96_init"},
    {0x72, "_96_remove"},
    {0x78, "CdAsyncSeekL"},
    {0x7C, "CdAsyncGetStatus"},
    {0x7E, "CdAsyncReadSector"},
    {0x81, "CdAsyncSetMode"},
    {0x90, "CdromIoIrqFunc1"},
    {0x91, "CdromDmaIrqFunc1"},
    {0x92, "CdromIoIrqFunc2"},
    {0x93, "CdromDmaIrqFunc2"},
    {0x94, "CdromGetInt5errCode"},
    {0x95, "CdInitSubFunc"},
    {0x96, "AddCDROMDevice"},
    {0x97, "AddMemCardDevice"},
    {0x98, "AddDuartTtyDevice"},
    {0x99, "add_nullcon_driver"},
    {0x9C, "SetConf"},
    {0x9D, "GetConf"},
    {0x9E, "SetCdromIrqAutoAbort"},
    {0x9F, "SetMem"},
    {0xA0, "_boot"},
    {0xA1, "SystemError"},
    {0xA2, "EnqueueCdIntr"},
    {0xA3, "DequeueCdIntr"},
    {0xA4, "CdGetLbn"},
    {0xA5, "CdReadSector"},
    {0xA6, "CdGetStatus"},
    {0xA7, "bufs_cb_0"},
    {0xA8, "bufs_cb_1"},
    {0xA9, "bufs_cb_2"},
    {0xAA, "bufs_cb_3"},
    {0xAB, "_card_info"},
    {0xAC, "_card_load"},
    {0xAD, "_card_auto"},
    {0xAE, "bufs_cb_4"},
    {0xAF, "card_write_test"},
    {0xB2, "ioabort_raw"},
    {0xB4, "GetSystemInfo"},
};

// B(nnh) from "B-Functions (Call 00B0h with function number in R9 Register)".
constexpr Function B0_FUNCTIONS[] = {
    {0x00, "alloc_kernel_memory"},
    {0x01, "free_kernel_memory"},
    {0x02, "init_timer"},
    {0x03, "get_timer"},
    {0x04, "enable_timer_irq"},
    {0x05, "disable_timer_irq"},
    {0x06, "restart_timer"},
    {0x07, "DeliverEvent"},
    {0x08, "OpenEvent"},
    {0x09, "CloseEvent"},
    {0x0A, "WaitEvent"},
    {0x0B, "TestEvent"},
    {0x0C, "EnableEvent"},
    {0x0D, "DisableEvent"},
    {0x0E, "OpenTh"},
    {0x0F, "CloseTh"},
    {0x10, "ChangeTh"},
    {0x12, "InitPAD2"},
    {0x13, "StartPAD2"},
    {0x14, "StopPAD2"},
    {0x15, "PAD_init2"},
    {0x16, "PAD_dr"},
    {0x17, "ReturnFromException"},
    {0x18, "ResetEntryInt"},
    {0x19, "HookEntryInt"},
    {0x20, "UnDeliverEvent"},
    {0x32, "open"},
    {0x33, "lseek"},
    {0x34, "read"},
    {0x35, "write"},
    {0x36, "close"},
    {0x37, "ioctl"},
    {0x38, "exit"},
    {0x39, "isatty"},
    {0x3A, "getc"},
    {0x3B, "putc"},
    {0x3C, "getchar"},
    {0x3D, "putchar"},
    {0x3E, "gets"},
    {0x3F, "puts"},
    {0x40, "cd"},
    {0x41, "format"},
    {0x42, "firstfile2"},
    {0x43, "nextfile"},
    {0x44, "rename"},
    {0x45, "erase"},
    {0x46, "undelete"},
    {0x47, "AddDrv"},
    {0x48, "DelDrv"},
    {0x49, "PrintInstalledDevices"},
    {0x4A, "InitCARD2"},
    {0x4B, "StartCARD2"},
    {0x4C, "StopCARD2"},
    {0x4D, "_card_info_subfunc"},
    {0x4E, "_card_write"},
    {0x4F, "_card_read"},
    {0x50, "_new_card"},
    {0x51, "Krom2RawAdd"},
    {0x53, "Krom2Offset"},
    {0x54, "_get_errno"},
    {0x55, "_get_error"},
    {0x56, "GetC0Table"},
    {0x57, "GetB0Table"},
    {0x58, "_card_chan"},
    {0x59, "testdevice"},
    {0x5B, "ChangeClearPAD"},
    {0x5C, "_card_status"},
    {0x5D, "_card_wait"},
};

// C(nnh) from "C-Functions (Call 00C0h with function number in R9 Register)". C(80h) and up
// mirror the B table; they are shown as numbers.
constexpr Function C0_FUNCTIONS[] = {
    {0x00, "EnqueueTimerAndVblankIrqs"},
    {0x01, "EnqueueSyscallHandler"},
    {0x02, "SysEnqIntRP"},
    {0x03, "SysDeqIntRP"},
    {0x04, "get_free_EvCB_slot"},
    {0x05, "get_free_TCB_slot"},
    {0x06, "ExceptionHandler"},
    {0x07, "InstallExceptionHandlers"},
    {0x08, "SysInitMemory"},
    {0x09, "SysInitKernelVariables"},
    {0x0A, "ChangeClearRCnt"},
    {0x0C, "InitDefInt"},
    {0x0D, "SetIrqAutoAck"},
    {0x12, "InstallDevices"},
    {0x13, "FlushStdInOutPut"},
    {0x15, "_cdevinput"},
    {0x16, "_cdevscan"},
    {0x17, "_circgetc"},
    {0x18, "_circputc"},
    {0x19, "_ioabort"},
    {0x1A, "set_card_find_mode"},
    {0x1B, "KernelRedirect"},
    {0x1C, "AdjustA0Table"},
    {0x1D, "get_card_find_mode"},
};

// SYS(nnh) from "SYS-Functions (Syscall opcode with function number in R4 aka A0 Register)".
// SYS(04h) and up all deliver one event; they are shown as numbers.
constexpr Function SYSCALL_FUNCTIONS[] = {
    {0x00, "NoFunction"},
    {0x01, "EnterCriticalSection"},
    {0x02, "ExitCriticalSection"},
    {0x03, "ChangeThreadSubFunction"},
};

template <std::size_t N>
constexpr bool sorted(const Function (&table)[N]) {
    // The comparison is strict, so a number listed twice in one table fails the build just as a
    // misplaced one does. function_name needs this order for its binary search.
    for (std::size_t i = 1; i < N; ++i) {
        if (table[i].number <= table[i - 1].number) return false;
    }
    return true;
}
static_assert(sorted(A0_FUNCTIONS) && sorted(B0_FUNCTIONS) && sorted(C0_FUNCTIONS) &&
              sorted(SYSCALL_FUNCTIONS));

// Ties a table's functions to the prefix its comments carry. The span points at the constant
// arrays above and owns nothing.
struct TableInfo {
    std::string_view prefix;
    std::span<const Function> functions;
};
// By Table.
constexpr TableInfo TABLES[] = {
    {"A0", A0_FUNCTIONS},
    {"B0", B0_FUNCTIONS},
    {"C0", C0_FUNCTIONS},
    {"SYS", SYSCALL_FUNCTIONS},
};
// TABLES is indexed by the value of Table, so it needs one row per enumerator, in the same order.
// This checks the count, with syscall as the last one; the order has to be kept by hand.
static_assert(std::size(TABLES) == static_cast<std::size_t>(Table::syscall) + 1);

// ---- The words of the patterns ---------------------------------------------------------------

constexpr std::uint32_t ZR = 0, A0 = 4, T1 = 9, T2 = 10, RA = 31;
constexpr std::uint32_t ADDIU = 9, ORI = 13;

// "op rt, zr, imm": the immediate form with rs zero and the given rt.
constexpr bool sets_from_zero(std::uint32_t w, std::uint32_t opcode, std::uint32_t reg) {
    // With rs zero the result depends on the immediate alone, so the value is known from this one
    // word. "addiu t1, t1, 1" is turned down because it builds on an earlier t1.
    return field::opcode(w) == opcode && field::rs(w) == ZR && field::rt(w) == reg;
}
// The value ADDIU gives: the immediate sign-extended; ORI's: zero-extended.
constexpr std::uint32_t addiu_value(std::uint32_t w) {
    // An immediate of 0xFFFF becomes 0xFFFFFFFF here, while ORI would leave 0x0000FFFF.
    return static_cast<std::uint32_t>(field::simm16(w));
}

// Packs the fields without masking them, so each must fit its width: an immediate above 0xFFFF
// would spill into the t field.
constexpr std::uint32_t itype(std::uint32_t opcode, std::uint32_t s, std::uint32_t t,
                              std::uint32_t imm) {
    return opcode << 26 | s << 21 | t << 16 | imm;
}
// These are whole instruction words, compared for equality. JALR is therefore recognised with ra
// as its link register and no other.
constexpr std::uint32_t JR_T2 = T2 << 21 | 8;
constexpr std::uint32_t JALR_RA_T2 = T2 << 21 | RA << 11 | 9;

// The table whose entry point t2 is set to by this word, if any.
constexpr bool entry_of(std::uint32_t w, Table& table) {
    for (const Table t : {Table::a0, Table::b0, Table::c0}) {
        // The entry points are 0x10 apart, so Table::b0, with value 1, gives 0xA0 + 0x10 = 0xB0
        // and the word 0x240A00B0. The SYS table has no entry address and is left out of the loop.
        // When nothing matches, the caller's table is left unchanged.
        if (w == itype(ADDIU, ZR, T2, 0xA0 + 0x10 * static_cast<std::uint32_t>(t))) {
            table = t;
            return true;
        }
    }
    return false;
}
static_assert(JR_T2 == 0x01400008 && JALR_RA_T2 == 0x0140F809);
static_assert(itype(ADDIU, ZR, T2, 0xB0) == 0x240A00B0);

// Whether the word writes general register r.
bool writes(std::uint32_t w, std::uint32_t r) {
    // registers_of gives a mask with one bit per register; bit r answers the question.
    return (registers_of(row_facts(w).writes, w) >> r) & 1;
}

// The row of SYSCALL in the decode tree: a test of two bits masks per word finds it.
const DecodeRow& syscall_row() {
    // The search runs on the first call and the copy is kept for the rest of the program, which
    // lets each matcher hold a reference to it. If the search throws, the static stays
    // uninitialised and the next call tries again.
    static const DecodeRow row = [] {
        for (const DecodeRow& r : decode_rows())
            if (r.node->facts.flow == ControlFlow::system_call) return r;
        throw std::logic_error("the decode tree has no SYSCALL");
    }();
    return row;
}

// ---- The matcher -----------------------------------------------------------------------------

// The words of a span, as a matcher reads them.
struct WordSpan {
    // A view of the caller's words, which must stay alive while the matcher runs.
    std::span<const std::uint32_t> words;
    std::size_t size() const { return words.size(); }
    // There is no bounds check here, so the matcher tests an index against size() before it reads.
    std::uint32_t word(std::size_t i) const { return words[i]; }
};

// Words is WordSpan or RunWords: size() and word(i).
template <typename Words>
class Matcher {
  public:
    // Keeps references to words and label_before, so both must outlive the matcher. The find_calls
    // functions meet this by building and running it in a single expression.
    Matcher(const Words& words, const LabelBefore& label_before,
            std::optional<std::uint32_t> word_before)
        : words_(words),
          label_before_(label_before),
          word_before_(word_before),
          syscall_(syscall_row()) {}

    std::vector<CallComment> run() const {
        std::vector<CallComment> found;
        // Each index adds at most one comment, so the results come out in ascending order of
        // index.
        for (std::size_t i = 0; i < words_.size(); ++i) {
            const std::uint32_t w = words_.word(i);
            // Both forms are needed: JR leaves ra alone, as in a stub that passes the call on,
            // while JALR calls the kernel directly from the code.
            if (w == JR_T2 || w == JALR_RA_T2) {
                stub_at(i, found);
            } else if ((w & syscall_.mask) == syscall_.value) {
                syscall_at(i, found);
            }
        }
        return found;
    }

  private:
    // The words first..last lie in the run, no label line stands between them, and the first
    // one is not in a delay slot (of the word before the run, for the first word of the run).
    bool whole(std::size_t first, std::size_t last) const {
        // A pattern cut off by the end of the run is refused here, before any of its words are
        // read through this range.
        if (first > last || last >= words_.size()) return false;
        // The loop starts after the first word because a label on that one does no harm: code
        // arriving there still runs the entire pattern. A label further in would let code enter
        // with t1, t2 or a0 set elsewhere.
        for (std::size_t k = first + 1; k <= last; ++k) {
            if (label_before_(k)) return false;
        }
        const std::optional<std::uint32_t> before =
            first == 0 ? word_before_ : std::optional(words_.word(first - 1));
        // A first word in a delay slot runs as the earlier jump leaves, so the following words
        // need not run after it. If nothing is known about the word before the run, the pattern is
        // accepted.
        return !before || !row_facts(*before).delay_slot;
    }

    bool sets_t1(std::size_t k) const {
        // The bounds test comes first because stub_at asks about j + 1, which is past the end when
        // the jump is the run's last word.
        return k < words_.size() && sets_from_zero(words_.word(k), ADDIU, T1);
    }

    // A jump through t2 at j.
    void stub_at(std::size_t j, std::vector<CallComment>& found) const {
        // The starting value is a placeholder: entry_of fills it in before call_text uses it.
        Table table{};
        // t2 just before the jump, t1 in its delay slot.
        if (j >= 1 && entry_of(words_.word(j - 1), table) && sets_t1(j + 1) &&
            whole(j - 1, j + 1)) {
            // The delay slot runs before the jump lands, so its t1 reaches the kernel. For example
            // "addiu t2, zr, 0xB0", "jr t2", "addiu t1, zr, 0x3D" gives "B0:3Dh putchar" at the
            // jump's index.
            found.push_back({j, call_text(table, addiu_value(words_.word(j + 1)))});
            return;
        }
        // t2 and t1 in the two words before the jump, in either order; the delay slot keeps t1.
        if (j < 2 || j + 1 >= words_.size() || writes(words_.word(j + 1), T1)) return;
        // Each pair names where t2 and t1 are expected, and at most one can match, since a word
        // sets just one of them. With "addiu t1, zr, 0x33", "addiu t2, zr, 0xA0", "jr t2", "nop",
        // the second pair matches and gives "A0:33h malloc".
        for (const auto& [t2_at, t1_at] : {std::pair{j - 2, j - 1}, std::pair{j - 1, j - 2}}) {
            // The checked range runs through the delay slot at j + 1, so a label there also rules
            // the match out.
            if (entry_of(words_.word(t2_at), table) && sets_t1(t1_at) && whole(j - 2, j + 1)) {
                found.push_back({j, call_text(table, addiu_value(words_.word(t1_at)))});
                return;
            }
        }
    }

    // A SYSCALL at i with a0 set by the word before.
    void syscall_at(std::size_t i, std::vector<CallComment>& found) const {
        // Without a word before it in the run, the SYSCALL gets no comment: word_before serves the
        // delay slot test and is not read for a number.
        if (i == 0 || !whole(i - 1, i)) return;
        const std::uint32_t w = words_.word(i - 1);
        if (sets_from_zero(w, ADDIU, A0)) {
            // The number is widened as the instruction does it, here with the sign. "addiu a0, zr,
            // 1" gives "SYS:01h EnterCriticalSection".
            found.push_back({i, call_text(Table::syscall, addiu_value(w))});
        } else if (sets_from_zero(w, ORI, A0)) {
            // ORI extends with zeros, so an immediate of 0x8000 stays 8000h, where ADDIU would
            // make it FFFF8000h.
            found.push_back({i, call_text(Table::syscall, field::imm16(w))});
        }
    }

    const Words& words_;
    const LabelBefore& label_before_;
    std::optional<std::uint32_t> word_before_;
    // Refers to the static row in syscall_row, so it stays valid and the search is not repeated
    // for each run.
    const DecodeRow& syscall_;
};

}  // namespace

std::string_view function_name(Table table, std::uint32_t number) {
    // The table value is used directly as an index, so it must be one of the four enumerators.
    const std::span<const Function> functions = TABLES[static_cast<std::size_t>(table)].functions;
    const auto it =
        std::lower_bound(functions.begin(), functions.end(), number,
                         [](const Function& f, std::uint32_t n) { return f.number < n; });
    // lower_bound stops at the first number not below the one asked for, so equality must still be
    // tested. A0 number 0x4F lands on 0x51 and returns an empty view. A name found points at a
    // string literal and stays valid.
    return it != functions.end() && it->number == number ? it->name : std::string_view{};
}

std::string call_text(Table table, std::uint32_t number) {
    const std::string_view prefix = TABLES[static_cast<std::size_t>(table)].prefix;
    const std::string_view name = function_name(table, number);
    // Numbers are padded to at least two hex digits, and larger ones are written in full. A gap in
    // a table still yields a comment, for example "A0:4Fh".
    if (name.empty()) return fmt::format("{}:{:02X}h", prefix, number);
    return fmt::format("{}:{:02X}h {}", prefix, number, name);
}

std::vector<CallComment> find_calls(std::span<const std::uint32_t> words,
                                    const LabelBefore& label_before,
                                    std::optional<std::uint32_t> word_before) {
    // The wrapper is a named local so that the matcher's reference to it holds until run()
    // returns.
    const WordSpan span{words};
    return Matcher<WordSpan>(span, label_before, word_before).run();
}

std::vector<CallComment> find_calls(const RunWords& words) {
    // RunWords brings its own label test and preceding word, so nothing else has to be passed in.
    return Matcher<RunWords>(words, words.label_before, words.word_before).run();
}

void add_call_comments(const RunWords& words, std::vector<LineComment>& comments) {
    // Appends after the comments already present, keeping the index order among the new ones. The
    // loop variable is a non-const reference so that each text can be moved out of the temporary
    // result.
    for (CallComment& c : find_calls(words)) comments.push_back({c.index, std::move(c.text)});
}

}  // namespace korvelin::kernel
