#include "find_structure.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "detail/decode.hpp"
#include "detail/label_pass.hpp"
#include "detail/symbol_index.hpp"
#include "fields.hpp"
#include "forms.hpp"
#include "instruction_facts.hpp"
#include "symbols.hpp"

namespace korvelin::analysis {
namespace {

// ---- What the analysis asks of each word ------------------------------------------------------

// How a word passes control on.
enum class Flow : std::uint8_t {
    none,      // to the next word
    branch,    // conditional, to the target or on, after the delay slot
    always,    // unconditional branch (BEQ r, r; BGEZ zr)
    jump,      // J
    call,      // JAL, BLTZAL, BGEZAL
    call_reg,  // JALR
    ret,       // JR ra
    jump_reg,  // JR of another register
};

struct Step {
    Flow flow = Flow::none;
    std::int64_t target = 0;
};

constexpr unsigned RS = 21, RT = 16;
constexpr unsigned SP = 29;

unsigned reg(std::uint32_t w, unsigned at) {
    return (w >> at) & 31;
}

Flow flow_of(ControlFlow flow, TargetRule target) {
    switch (flow) {
        case ControlFlow::branch:
            return Flow::branch;
        case ControlFlow::jump:
            return target == TargetRule::region ? Flow::jump : Flow::always;
        case ControlFlow::call:
            return target == TargetRule::reg ? Flow::call_reg : Flow::call;
        case ControlFlow::register_jump:
            return Flow::jump_reg;
        case ControlFlow::ret:
            return Flow::ret;
        case ControlFlow::none:
        case ControlFlow::trap:
        case ControlFlow::system_call:
            break;
    }
    return Flow::none;
}

// What the walk asks of a word, found once per word: whether it is code (an instruction that
// decodes, with no bit set that no field covers, which the assembler could not write back),
// how it passes control on and whether its target is relative. The walk adds its own marks
// (START: a function starts there; TABLE: an entry of a jump table), so that one byte per word
// holds all that it reads of a word but its owner. Against an array for each mark, measured
// with callgrind on bench/out/game.exe: 4.6 million instructions fewer, and 1 MiB less memory.
enum : std::uint8_t { FLOW_BITS = 7, START = 8, TABLE = 16, RELATIVE = 64, CODE = 128 };

// Per entry of the decoder's shortcut table, what word_info() needs of the words that end there
// with no control flow (most words): whether an instruction decodes, and the bits that no field
// covers; the other words find their row and its facts. Against finding the row per word and
// all the facts (facts_of()) of the words with control flow, measured with callgrind on
// bench/out/game.exe: 14.7 million instructions fewer of the 118 million that --analyze adds,
// 2026-12-19.
struct EntryInfo {
    std::uint32_t uncovered = 0;
    bool known = false;   // an instruction decodes from its words
    bool simple = false;  // its words end there and none passes control on
};
using EntryInfos =
    std::array<EntryInfo, std::tuple_size_v<decltype(detail::ShortcutTable::entries)>>;

const EntryInfos& entry_infos() {
    static const EntryInfos infos = [] {
        EntryInfos e{};
        for (std::size_t i = 0; i < e.size(); ++i) {
            const DecodeNode* node = detail::SHORTCUTS.nodes[i];
            if (!node) continue;
            e[i].known = node->formatter != OperandForm::Unknown;
            e[i].uncovered = detail::uncovered(*node, detail::SHORTCUTS.selected[i]);
            e[i].simple =
                !detail::SHORTCUTS.entries[i].walk_on && node->facts.flow == ControlFlow::none;
        }
        return e;
    }();
    return infos;
}

std::uint8_t word_info(std::uint32_t w, const EntryInfos& entries) {
    const EntryInfo& e = entries[detail::shortcut_of(w, NopStyle::nop)];
    if (e.simple) [[likely]]
        return e.known && (w & e.uncovered) == 0 ? CODE : 0;
    const detail::RowOf r = detail::row_of(w);
    const bool code = r.node->formatter != OperandForm::Unknown &&
                      (w & detail::uncovered(*r.node, r.selected)) == 0;
    std::uint8_t info = code ? CODE : 0;
    const RowFacts& x = r.node->facts;
    if (x.flow == ControlFlow::none) return info;
    info |= static_cast<std::uint8_t>(flow_of(control_flow(x, w), x.target));
    if (x.target == TargetRule::relative) info |= RELATIVE;
    return info;
}

Step step_of(std::uint8_t info, std::uint32_t w, std::int64_t pc) {
    const auto flow = static_cast<Flow>(info & FLOW_BITS);
    if (flow == Flow::none) return {};
    return {flow, (info & RELATIVE) ? offset_to_addr(pc, w) : jump_target(pc, w)};
}

// ADDIU sp, sp, -N: a function's first instruction in compiled code.
bool is_prologue(std::uint32_t w) {
    return (w >> 26) == 9 && reg(w, RS) == SP && reg(w, RT) == SP && int_to_s16(w) < 0;
}

bool printable(std::uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r';
}

bool sjis_lead(std::uint8_t c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool sjis_trail(std::uint8_t c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// ---- The walk ---------------------------------------------------------------------------------

constexpr std::int32_t NOBODY = -1;

// What a walk from one start found; kept only when the walk is.
struct Trace {
    std::vector<std::size_t> words;  // in the order reached, when tentative
    bool tentative = false;          // the walk may be refused
    std::vector<std::size_t> calls;  // starts that it calls or tail-jumps to
    std::vector<std::size_t> labels;
    std::vector<JumpTable> tables;
    bool returns = false;
    std::int32_t met = NOBODY;  // the function whose words a path ran into, the last one
    bool bad = false;           // a word that is no code on a path
};

class Walker {
  public:
    Walker(std::span<const std::uint8_t> bytes, std::int64_t first_pc)
        : bytes_(bytes), first_pc_(first_pc), n_(bytes.size() / 4), info_(n_) {
        // The owners, the analysis's largest array, on huge pages (pages.hpp) when they take
        // half a huge page or more: their room rounded up to whole huge pages, so that all of
        // it is backed by them. Against malloc, measured on bench/out/game.exe: 485 of the
        // analysis's 936 page faults fewer, its first run in a process 13.3 against 12.2 ms.
        constexpr std::size_t PER_HUGE_PAGE = HUGE_PAGE / sizeof(std::int32_t);
        if (n_ >= PER_HUGE_PAGE / 2)
            owner_.reserve((n_ + PER_HUGE_PAGE - 1) / PER_HUGE_PAGE * PER_HUGE_PAGE);
        owner_.assign(n_, NOBODY);
        const EntryInfos& entries = entry_infos();
        for (std::size_t i = 0; i < n_; ++i) {
            const std::uint32_t x = word(i);
            info_[i] = word_info(x, entries);
            // ADDIU t2, zr, 0x80 to 0xF0: what add_kernel_stubs() looks at, found in this pass
            // rather than in one of its own. Measured with callgrind on bench/out/game.exe:
            // 4.9 million instructions fewer.
            if ((x | 0x70) == 0x240A00F0) [[unlikely]]
                stub_candidates_.push_back(i);
        }
    }

    // The words, ascending, that may be the first of a kernel call stub.
    const std::vector<std::size_t>& stub_candidates() const { return stub_candidates_; }

    Step step(std::size_t i) const { return step_of(info_[i], word(i), pc(i)); }

    std::size_t size() const { return n_; }
    std::uint32_t word(std::size_t i) const { return word_at(bytes_.data() + 4 * i); }
    std::int64_t pc(std::size_t i) const { return add_wrap(first_pc_, 4 * std::int64_t(i)); }
    // The word index of an address, or n_ when it is not a word of the range.
    std::size_t index(std::int64_t address) const {
        const std::int64_t d = sub_wrap(address, first_pc_);
        if (d < 0 || d % 4 != 0 || static_cast<std::uint64_t>(d) / 4 >= n_) return n_;
        return static_cast<std::size_t>(d / 4);
    }
    bool owned(std::size_t i) const { return owner_[i] != NOBODY; }
    bool in_table(std::size_t i) const { return (info_[i] & TABLE) != 0; }
    bool is_start(std::size_t i) const { return (info_[i] & START) != 0; }

    // Adds a start to walk; true when it is new.
    bool add_start(std::size_t i) {
        if (i >= n_ || is_start(i)) return false;
        info_[i] |= START;
        pending_.push_back(i);
        return true;
    }

    // Walks every pending start, and the starts their calls add.
    void walk_pending(std::vector<std::size_t>& starts, std::vector<std::size_t>& labels,
                      std::vector<JumpTable>& tables) {
        while (!pending_.empty()) {
            const std::size_t s = pending_.back();
            pending_.pop_back();
            if (owned(s)) {
                starts.push_back(s);  // reached by another walk: a function all the same
                continue;
            }
            Trace& t = walk(s, false);
            keep(s, t, starts, labels, tables);
        }
    }

    // Walks from s and keeps the walk when it looks like a function: it reaches a return and
    // meets no word that is not code.
    // Walks from s, a word after the end of a function (the one that starts at `before`, or
    // NOBODY), and keeps the walk when it meets no word that is not code and either
    //   - joins the function before: a path goes on in its words, as the blocks do that only a
    //     jump through a register reaches (the cases of a switch whose table is not in the
    //     range); the walk is then more of that function;
    //   - or looks like a function: it reaches a return, or s is a prologue.
    bool try_after(std::size_t s, std::int32_t before, std::vector<std::size_t>& starts,
                   std::vector<std::size_t>& labels, std::vector<JumpTable>& tables) {
        info_[s] |= START;
        Trace& t = walk(s, true);
        const bool joins = before != NOBODY && t.met == before;
        if (t.bad || !(joins || t.returns || is_prologue(word(s)))) {
            for (const std::size_t i : t.words) owner_[i] = NOBODY;
            info_[s] &= ~START;
            return false;
        }
        if (!joins) {
            keep(s, t, starts, labels, tables);
            return true;
        }
        info_[s] &= ~START;
        for (const std::size_t i : t.words) owner_[i] = before;
        keep(t, labels, tables);
        return true;
    }

    std::int32_t owner(std::size_t i) const { return owner_[i]; }

  private:
    void keep(std::size_t s, Trace& t, std::vector<std::size_t>& starts,
              std::vector<std::size_t>& labels, std::vector<JumpTable>& tables) {
        starts.push_back(s);
        keep(t, labels, tables);
    }

    void keep(Trace& t, std::vector<std::size_t>& labels, std::vector<JumpTable>& tables) {
        for (const std::size_t c : t.calls) add_start(c);
        labels.insert(labels.end(), t.labels.begin(), t.labels.end());
        for (JumpTable& j : t.tables) {
            const std::size_t first = index(j.start);
            for (std::size_t k = 0; k < j.targets.size(); ++k) info_[first + k] |= TABLE;
            tables.push_back(std::move(j));
        }
    }

    // Takes word i into the walk of function f; false when it cannot be code.
    bool take(std::size_t i, std::int32_t f, Trace& t) {
        if (i >= n_) {
            t.returns = true;  // the path goes on beyond the range, in code
            return false;
        }
        if ((info_[i] & (TABLE | CODE)) != CODE) {
            t.bad = true;
            return false;
        }
        if (owner_[i] == NOBODY) {
            owner_[i] = f;
            if (t.tentative) t.words.push_back(i);  // to undo when the walk is refused
        }
        return true;
    }

    // Walks from s as the function that starts there; a tentative walk keeps the words it
    // takes, so that it can be undone. The trace is the walker's, emptied for each walk: its
    // vectors keep their room. Against a new trace per walk, measured with callgrind on
    // bench/out/game.exe: 68,000 allocations and 15.1 million instructions fewer.
    Trace& walk(std::size_t s, bool tentative) {
        Trace& t = trace_;
        t.words.clear();
        t.calls.clear();
        t.labels.clear();
        t.tables.clear();
        t.tentative = tentative;
        t.returns = t.bad = false;
        t.met = NOBODY;
        const auto f = static_cast<std::int32_t>(s);
        std::vector<std::size_t>& stack = stack_;
        stack.assign(1, s);
        std::size_t high = s;  // the highest word reached so far
        while (!stack.empty()) {
            std::size_t i = stack.back();
            stack.pop_back();
            while (i < n_) {
                if (const std::int32_t o = owner_[i]; o != NOBODY) {
                    if (o != f) t.met = o;  // another function's words, else reached already
                    break;
                }
                // Code that passes control on to the next word, no start, no table: taken at
                // once. Against the tests below for every word, measured with callgrind on
                // bench/out/game.exe: 3.8 million instructions fewer.
                if ((info_[i] & (FLOW_BITS | CODE | START | TABLE)) == CODE) [[likely]] {
                    owner_[i] = f;
                    if (t.tentative) t.words.push_back(i);
                    high = std::max(high, i);
                    ++i;
                    continue;
                }
                if (i != s && is_start(i)) break;  // another function
                if (!take(i, f, t)) break;
                high = std::max(high, i);
                const Step st = step_of(info_[i], word(i), pc(i));
                if (st.flow == Flow::none) {
                    ++i;
                    continue;
                }
                const std::size_t target = index(st.target);
                const bool slot = take(i + 1, f, t);  // the delay slot runs on every path
                high = std::max(high, i + 1);
                bool on = false;
                switch (st.flow) {
                    case Flow::branch:
                        follow(target, stack);
                        on = true;
                        break;
                    case Flow::always:
                        follow(target, stack);
                        break;
                    case Flow::jump:
                        // Backwards within the function reached so far: a jump of its own;
                        // anywhere else: a tail call.
                        if (target < n_ && target >= s && target <= high && !is_start(target))
                            follow(target, stack);
                        else if (target < n_)
                            t.calls.push_back(target);
                        t.returns = true;  // a tail call returns for the function
                        break;
                    case Flow::call:
                        if (target < n_) t.calls.push_back(target);
                        // After a call that does not return, the next function may begin.
                        on = !(i + 2 < n_ && is_prologue(word(i + 2)));
                        break;
                    case Flow::call_reg:
                        on = true;
                        break;
                    case Flow::ret:
                        t.returns = true;
                        break;
                    case Flow::jump_reg:
                        if (!jump_table(i, s, f, stack, t)) t.returns = true;
                        break;
                    case Flow::none:
                        break;
                }
                if (!on || !slot) break;
                i += 2;
            }
            // A path that leaves the range goes on in code beyond it.
            if (i >= n_ && !t.bad) t.returns = true;
        }
        return t;
    }

    // The branch targets of code are labelled from the code's words once it is found; the
    // targets of jump tables are kept here.
    void follow(std::size_t target, std::vector<std::size_t>& stack) {
        if (target < n_) stack.push_back(target);
    }

    // The word before `from` (down to `low`) that writes register r, or n_.
    std::size_t definition(unsigned r, std::size_t from, std::size_t low) const {
        for (std::size_t j = from; j-- > low;)
            if ((facts_of(word(j)).writes >> r) & 1) return j;
        return n_;
    }

    // The address a register holds from "LUI r, hi" with an optional "ADDIU r, r, lo".
    std::optional<std::uint32_t> upper_pair(unsigned r, std::size_t from, std::size_t low) const {
        const std::size_t d = definition(r, from, low);
        if (d == n_) return std::nullopt;
        const std::uint32_t w = word(d);
        if ((w >> 26) == 15) return (w & 0xFFFF) << 16;
        if ((w >> 26) == 9 && reg(w, RS) == r) {
            const auto hi = upper_pair(r, d, low);
            if (hi) return *hi + static_cast<std::uint32_t>(int_to_s16(w));
        }
        return std::nullopt;
    }

    // The switch shape before "JR r" at i: LUI (ADDIU) for the table, SLL by 2 of the index,
    // ADDU of the two, LW of the entry; its bounds from the SLTIU that the BEQ/BNE before it
    // tests. Follows the entries when it is one.
    bool jump_table(std::size_t i, std::size_t s, std::int32_t f, std::vector<std::size_t>& stack,
                    Trace& t) {
        constexpr std::size_t LOOK_BACK = 48;
        const std::size_t low = i > s + LOOK_BACK ? i - LOOK_BACK : s;
        const std::size_t load = definition(reg(word(i), RS), i, low);
        if (load == n_ || (word(load) >> 26) != 35) return false;
        const std::uint32_t lw = word(load);
        const std::size_t sum = definition(reg(lw, RS), load, low);
        if (sum == n_ || (word(sum) >> 26) != 0 || (word(sum) & 63) != 33) return false;
        const std::uint32_t addu = word(sum);
        std::optional<std::uint32_t> base;
        for (const unsigned r : {reg(addu, RS), reg(addu, RT)}) {
            if (!base) base = upper_pair(r, sum, low);
        }
        if (!base) return false;
        const std::uint32_t table_address = *base + static_cast<std::uint32_t>(int_to_s16(lw));
        const std::size_t first = index(table_address);
        if (first >= n_) return false;
        std::size_t count = 0;
        for (std::size_t j = i; j-- > low && count == 0;) {
            const std::uint32_t w = word(j);
            if ((w >> 26) == 11) count = w & 0xFFFF;  // SLTIU rt, index, N
        }
        const std::size_t limit = count ? count : 1024;
        JumpTable jt{pc(first), pc(i), {}};
        for (std::size_t k = 0; k < limit && first + k < n_; ++k) {
            const std::size_t e = first + k;
            const std::size_t target = index(word(e));
            const bool fits = target < n_ && target >= s && !in_table(e) && (owner_[e] == NOBODY) &&
                              (owner_[target] == NOBODY || owner_[target] == f);
            if (!fits) {
                if (count) return false;
                break;
            }
            jt.targets.push_back(pc(target));
        }
        if (jt.targets.empty()) return false;
        for (const std::int64_t target : jt.targets) {
            follow(index(target), stack);
            t.labels.push_back(index(target));
        }
        t.tables.push_back(std::move(jt));
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::int64_t first_pc_;
    std::size_t n_;
    detail::PageVector<std::int32_t> owner_;  // the start of the function that reached a word
    std::vector<std::uint8_t> info_;          // word_info() of each word, with START and TABLE
    std::vector<std::size_t> stack_;          // of a walk, kept for the next
    Trace trace_;                             // of the last walk
    std::vector<std::size_t> stub_candidates_;
    std::vector<std::size_t> pending_;
};

// The kernel call stubs: ADDIU t2, zr, 0xA0 (B0, C0) with JR t2 one or two words on.
void add_kernel_stubs(Walker& w) {
    for (const std::size_t i : w.stub_candidates()) {
        if (i + 2 >= w.size()) break;
        const std::uint32_t x = w.word(i);
        if (x != 0x240A00A0 && x != 0x240A00B0 && x != 0x240A00C0) continue;
        if (w.word(i + 1) == 0x01400008 || w.word(i + 2) == 0x01400008) w.add_start(i);
    }
}

// Finds the functions: the given starts and what they reach, then what follows each
// function's end.
struct Found {
    std::vector<std::size_t> starts;
    std::vector<std::size_t> labels;
    std::vector<JumpTable> tables;
};

void find_code(Walker& w, Found& found) {
    w.walk_pending(found.starts, found.labels, found.tables);
    bool after_end = true;
    std::size_t last = 0;  // the last word of the function that ends before i
    for (std::size_t i = 0; i < w.size();) {
        if (w.owned(i)) {
            while (i < w.size() && w.owned(i)) ++i;
            last = i - 1;
            after_end = true;
            continue;
        }
        if (w.in_table(i)) {
            after_end = false;
            ++i;
            continue;
        }
        const std::uint32_t x = w.word(i);
        const std::int32_t before = after_end && i > 0 && w.owned(last) ? w.owner(last) : NOBODY;
        if (x != 0 && (after_end || is_prologue(x)) &&
            w.try_after(i, before, found.starts, found.labels, found.tables)) {
            w.walk_pending(found.starts, found.labels, found.tables);
            continue;
        }
        if (x != 0) after_end = false;
        ++i;
    }
}

std::size_t round_up4(std::size_t x) {
    return (x + 3) / 4 * 4;
}

// The data regions of the words that are not code, with their strings and jump tables.
// `code` holds CODE_WORD for the words listed as code, else 0; the entries of the jump tables
// are marked in it too (TABLE_WORD), rather than in an array of their own. With the label bits
// of analyze(), against a byte per word for each, measured on bench/out/game.exe: 219 of the
// analysis's 1,155 page faults fewer (a fresh page costs about 3 µs on the bench machine).
enum : std::uint8_t { CODE_WORD = 1, TABLE_WORD = 2 };

void add_data(std::span<const std::uint8_t> bytes, std::int64_t first_pc,
              std::vector<std::uint8_t>& code, ProgramStructure& out) {
    const std::size_t n = code.size();
    for (const JumpTable& j : out.jump_tables) {
        const auto first = static_cast<std::size_t>(sub_wrap(j.start, first_pc) / 4);
        for (std::size_t k = 0; k < j.targets.size(); ++k) code[first + k] = TABLE_WORD;
    }
    const auto region = [&](std::size_t from, std::size_t to, DataKind k) {
        if (!out.data.empty() && out.data.back().kind == k && k != DataKind::jump_table &&
            add_wrap(out.data.back().start, out.data.back().size) ==
                add_wrap(first_pc, 4 * static_cast<std::int64_t>(from))) {
            out.data.back().size += 4 * static_cast<std::int64_t>(to - from);
            return;
        }
        out.data.push_back({add_wrap(first_pc, 4 * std::int64_t(from)),
                            4 * static_cast<std::int64_t>(to - from), k});
    };
    std::size_t i = 0;
    while (i < n) {
        if (code[i] == CODE_WORD) {
            ++i;
            continue;
        }
        if (code[i] == TABLE_WORD) {
            std::size_t e = i;
            while (e < n && code[e] == TABLE_WORD) ++e;
            region(i, e, DataKind::jump_table);
            i = e;
            continue;
        }
        // A stretch of data of no kind yet: strings in it, one after another, each padded to a
        // word or followed at once by the next; words between them.
        std::size_t e = i;
        while (e < n && code[e] == 0) ++e;
        const auto span = bytes.first(4 * e);
        while (i < e) {
            std::size_t at = 4 * i;
            while (const std::size_t len = string_length(span, at)) {
                at += len + 1;
                std::size_t pad = at;
                while (pad < round_up4(at) && pad < span.size() && span[pad] == 0) ++pad;
                if (pad == round_up4(at)) at = pad;
                if (at % 4 != 0 && !string_length(span, at)) break;
            }
            if (at > 4 * i) {
                const std::size_t end = std::min(round_up4(at), span.size()) / 4;
                region(i, end, DataKind::string);
                i = end;
            } else {
                region(i, i + 1, DataKind::words);
                ++i;
            }
        }
    }
}

}  // namespace

std::size_t string_length(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::size_t chars = 0;
    std::size_t i = at;
    while (i < bytes.size()) {
        const std::uint8_t c = bytes[i];
        if (c == 0) return chars >= 4 ? i - at : 0;
        if (printable(c)) {
            ++i;
        } else if (sjis_lead(c) && i + 1 < bytes.size() && sjis_trail(bytes[i + 1])) {
            i += 2;
        } else {
            return 0;
        }
        ++chars;
    }
    return 0;
}

ProgramStructure analyze(std::span<const std::uint8_t> bytes, std::int64_t first_pc,
                         const AnalysisInputs& inputs) {
    ProgramStructure out;
    out.first_pc = first_pc;
    out.gp = inputs.gp;
    Walker w(bytes, first_pc);
    out.words = w.size();
    if (inputs.entry) w.add_start(w.index(*inputs.entry));
    if (inputs.symbols) {
        for (const Symbol& s : inputs.symbols->all())
            if (s.kind == SymbolKind::function) w.add_start(w.index(s.address));
    }
    add_kernel_stubs(w);

    Found found;
    find_code(w, found);
    std::sort(found.starts.begin(), found.starts.end());
    found.starts.erase(std::unique(found.starts.begin(), found.starts.end()), found.starts.end());

    // A function runs from its start to the last word its paths reach, or to the next start.
    std::vector<std::uint8_t> code(w.size(), 0);
    std::vector<std::size_t> ends(found.starts.size());
    {
        for (std::size_t k = 0; k < found.starts.size(); ++k) {
            const std::size_t s = found.starts[k];
            const std::size_t next = k + 1 < found.starts.size() ? found.starts[k + 1] : w.size();
            // The last word reached, found from the next start down: most functions end just
            // before it. Against a scan of every word up from the start, measured with
            // callgrind on bench/out/game.exe: 2.9 million instructions fewer.
            std::size_t e = next;
            while (e > s && !w.owned(e - 1)) --e;
            ends[k] = std::max(e, s + 1);
            for (std::size_t i = s; i < ends[k]; ++i) code[i] = CODE_WORD;
        }
    }
    // Zero words between a function's end and the next start are its padding, code (NOP).
    for (std::size_t k = 0; k + 1 < found.starts.size(); ++k) {
        bool zeros = true;
        for (std::size_t i = ends[k]; i < found.starts[k + 1] && zeros; ++i) zeros = w.word(i) == 0;
        if (zeros)
            for (std::size_t i = ends[k]; i < found.starts[k + 1]; ++i) code[i] = CODE_WORD;
    }
    for (std::size_t k = 0; k < found.starts.size(); ++k) {
        out.functions.push_back({w.pc(found.starts[k]),
                                 4 * static_cast<std::int64_t>(ends[k] - found.starts[k]), false});
    }
    std::sort(found.tables.begin(), found.tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.start < b.start; });
    for (JumpTable& j : found.tables) {
        const std::size_t first = w.index(j.start);
        bool clear = true;
        for (std::size_t k = 0; k < j.targets.size(); ++k) clear = clear && !code[first + k];
        if (clear) out.jump_tables.push_back(std::move(j));
    }
    add_data(bytes, first_pc, code, out);

    // Every branch and jump of the code names its target, also those of words inside a
    // function that no path reached: a listing writes each such target by its label. A bit per
    // word, for fewer fresh pages (add_data() says how many).
    detail::Bitmap label(w.size());
    for (const std::size_t l : found.labels) label.set(l);
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (code[i] != CODE_WORD) continue;
        const Step st = w.step(i);
        if (st.flow == Flow::none || st.flow == Flow::ret || st.flow == Flow::jump_reg ||
            st.flow == Flow::call_reg)
            continue;
        const std::size_t t = w.index(st.target);
        if (t < w.size()) label.set(t);
    }
    for (const std::size_t s : found.starts) label.reset(s);
    out.labels.reserve(label.count());
    for (std::size_t i = label.next(0); i != detail::Bitmap::NONE; i = label.next(i + 1))
        out.labels.push_back(w.pc(i));
    return out;
}

std::shared_ptr<const ProgramStructure> find_structure(std::span<const std::uint8_t> bytes,
                                                       std::int64_t first_pc,
                                                       const AnalysisInputs& inputs) {
    return std::make_shared<const ProgramStructure>(analyze(bytes, first_pc, inputs));
}

}  // namespace korvelin::analysis
