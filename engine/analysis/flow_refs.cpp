#include "flow_refs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "fields.hpp"
#include "instruction_facts.hpp"

namespace korvelin::analysis {
namespace {

// What the registers hold at a point: bit r of `live` set when register r holds hi[r], an
// upper half from a LUI.
struct Halves {
    std::uint32_t live = 0;
    std::array<std::uint32_t, 32> hi{};

    // Keeps what both hold alike; true when this changed.
    bool meet(const Halves& other) {
        std::uint32_t same = live & other.live;
        for (std::uint32_t m = same; m != 0; m &= m - 1) {
            const int r = std::countr_zero(m);
            if (hi[static_cast<std::size_t>(r)] != other.hi[static_cast<std::size_t>(r)])
                same &= ~(std::uint32_t{1} << r);
        }
        const bool changed = same != live;
        live = same;
        return changed;
    }
};

// The registers a call may change: at, v0-v1, a0-a3, t0-t9, k0-k1, ra.
constexpr std::uint32_t CALL_CLOBBERS = 0x0000FFFE | 0x0F000000 | 0x80000000;

class FunctionFlow {
  public:
    FunctionFlow(std::span<const std::uint8_t> bytes, std::int64_t first_pc, std::size_t begin,
                 std::size_t end, const std::vector<std::size_t>& extra_targets,
                 std::vector<FlowRef>& out)
        : bytes_(bytes),
          first_pc_(first_pc),
          begin_(begin),
          end_(end),
          in_(end - begin),
          starts_(end - begin, 0),
          seen_(end - begin, 0),
          out_(out) {
        enter(begin, Halves{});
        for (const std::size_t t : extra_targets) enter(t, Halves{});
    }

    void run() {
        // To the fixed point, then once more to record what the final states make.
        while (!queue_.empty()) {
            const std::size_t at = queue_.back();
            queue_.pop_back();
            simulate(at);
        }
        // Words no path reached start with nothing known, and tell the blocks they run into
        // nothing: no path comes from them.
        unreached_ = true;
        for (std::size_t i = begin_; i < end_; ++i)
            if (!seen_[i - begin_]) {
                enter(i, Halves{});
                while (!queue_.empty()) {
                    const std::size_t at = queue_.back();
                    queue_.pop_back();
                    simulate(at);
                }
            }
        unreached_ = false;
        std::fill(seen_.begin(), seen_.end(), 0);
        recording_ = true;
        for (std::size_t i = begin_; i < end_; ++i)
            if (starts_[i - begin_]) simulate(i);
    }

  private:
    std::uint32_t word(std::size_t i) const { return word_at(bytes_.data() + 4 * i); }
    std::int64_t pc(std::size_t i) const { return add_wrap(first_pc_, 4 * std::int64_t(i)); }

    // Brings a state to the start of a block at i.
    void enter(std::size_t i, const Halves& h) {
        if (i < begin_ || i >= end_) return;
        const std::size_t k = i - begin_;
        if (!starts_[k]) {
            starts_[k] = 1;
            in_[k] = h;
            queue_.push_back(i);
        } else if (!unreached_ && in_[k].meet(h)) {
            queue_.push_back(i);
        }
    }

    // One instruction's effect on the state, and the reference it makes.
    void step(std::size_t i, const InstructionFacts& f, Halves& h) {
        const std::uint32_t w = f.word;
        const unsigned rs = field::rs(w);
        const bool from_live = (h.live >> rs) & 1;
        std::uint32_t copied = 0;
        bool copy = false;
        if (from_live && f.known) {
            std::optional<std::uint32_t> address;
            if (f.memory.kind != Access::none && f.memory.base == rs) {
                address = h.hi[rs] + static_cast<std::uint32_t>(std::int32_t{f.memory.offset});
            } else if (f.facts.arithmetic == Arithmetic::add &&
                       f.facts.immediate == Immediate::sign && !f.facts.overflow_trap) {
                address = h.hi[rs] + f.immediate;
            } else if (f.facts.arithmetic == Arithmetic::bitwise_or &&
                       f.facts.immediate == Immediate::zero) {
                address = h.hi[rs] | f.immediate;
            } else if ((f.facts.arithmetic == Arithmetic::add ||
                        f.facts.arithmetic == Arithmetic::bitwise_or) &&
                       f.facts.immediate == Immediate::none && field::rt(w) == 0) {
                copy = true;  // ADDU/OR rd, r, zr
                copied = h.hi[rs];
            }
            if (address && recording_ && is_memory_address(*address, first_pc_, bytes_.size()))
                out_.push_back({i, *address});
        }
        h.live &= ~f.writes;
        if (f.facts.arithmetic == Arithmetic::upper) {
            const unsigned rt = field::rt(w);
            if (rt != 0) {
                h.hi[rt] = f.immediate;
                h.live |= std::uint32_t{1} << rt;
            }
        } else if (copy) {
            const unsigned rd = field::rd(w);
            if (rd != 0) {
                h.hi[rd] = copied;
                h.live |= std::uint32_t{1} << rd;
            }
        }
    }

    // Runs the block from `at` to its end, bringing its state to the blocks it leads to.
    void simulate(std::size_t at) {
        Halves h = in_[at - begin_];
        for (std::size_t i = at; i < end_; ++i) {
            if (i != at && starts_[i - begin_]) {
                enter(i, h);  // falls into the next block
                return;
            }
            if (recording_ && seen_[i - begin_]) return;
            seen_[i - begin_] = 1;
            const InstructionFacts f = facts_of(word(i));
            if (!f.known || f.flow == ControlFlow::none || f.flow == ControlFlow::trap ||
                f.flow == ControlFlow::system_call) {
                step(i, f, h);
                continue;
            }
            // A branch or jump: its delay slot runs, then control passes on.
            step(i, f, h);
            if (i + 1 < end_) {
                seen_[i + 1 - begin_] = 1;
                step(i + 1, facts_of(word(i + 1)), h);
            }
            const auto target = f.target(pc(i));
            switch (f.flow) {
                case ControlFlow::branch:
                    if (target) enter(index(*target), h);
                    enter(i + 2, h);
                    return;
                case ControlFlow::jump:
                    if (target) enter(index(*target), h);
                    return;
                case ControlFlow::call:
                    h.live &= ~CALL_CLOBBERS;
                    enter(i + 2, h);
                    return;
                default:
                    return;  // a return or a jump through a register: the tables' targets
                             // start with nothing known
            }
        }
    }

    std::size_t index(std::int64_t address) const {
        const std::int64_t d = sub_wrap(address, first_pc_);
        if (d < 0 || d % 4 != 0) return end_;
        return static_cast<std::size_t>(d / 4);
    }

    std::span<const std::uint8_t> bytes_;
    std::int64_t first_pc_;
    std::size_t begin_, end_;
    std::vector<Halves> in_;  // per word of the function: the state at a block's start
    std::vector<std::uint8_t> starts_;
    std::vector<std::uint8_t> seen_;
    std::vector<std::size_t> queue_;
    bool recording_ = false;
    bool unreached_ = false;
    std::vector<FlowRef>& out_;
};

}  // namespace

bool is_memory_address(std::uint32_t address, std::int64_t first, std::size_t size) {
    const std::int64_t d = sub_wrap(address, first);
    if (d >= 0 && static_cast<std::uint64_t>(d) < size) return true;
    const std::uint32_t segment = address >> 29;
    const std::uint32_t physical = address & 0x1FFFFFFF;
    const bool cached = segment == 4 || segment == 5;  // KSEG0, KSEG1
    if (cached && physical < 0x00800000) return true;  // RAM and its mirrors
    if ((segment == 0 || segment == 4) && physical >= 0x1F800000 && physical < 0x1F800400)
        return true;  // the scratchpad
    if ((segment == 0 || cached) && physical >= 0x1F801000 && physical < 0x1F803000)
        return true;  // the I/O ports
    if ((segment == 0 || cached) && physical >= 0x1FC00000 && physical < 0x1FC80000)
        return true;  // the BIOS
    return false;
}

std::vector<FlowRef> find_flow_refs(std::span<const std::uint8_t> bytes,
                                    const ProgramStructure& structure) {
    std::vector<FlowRef> out;
    const auto index = [&](std::int64_t address) {
        return static_cast<std::size_t>(sub_wrap(address, structure.first_pc) / 4);
    };
    std::vector<std::size_t> targets;
    for (const Function& f : structure.functions) {
        const std::size_t begin = index(f.start);
        const std::size_t end =
            std::min(begin + static_cast<std::size_t>(f.size / 4), bytes.size() / 4);
        targets.clear();
        for (const JumpTable& j : structure.jump_tables)
            if (const std::int64_t at = sub_wrap(j.jump, f.start); at >= 0 && at < f.size)
                for (const std::int64_t t : j.targets) targets.push_back(index(t));
        FunctionFlow(bytes, structure.first_pc, begin, end, targets, out).run();
    }
    std::sort(out.begin(), out.end(),
              [](const FlowRef& a, const FlowRef& b) { return a.index < b.index; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace korvelin::analysis
