#pragma once

// The names a listing run prints: register names per register class and the names of branch
// and jump targets. Each is a table chosen per run; the built-in tables give the plain listing.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "fields.hpp"
#include "forms.hpp"

namespace korvelin {

// The classes of registers that operands name.
enum class RegClass : std::uint8_t { gpr, cop0, gte_data, gte_control };
inline constexpr std::size_t REG_CLASS_COUNT = 4;

// One register name, padded so that it is copied as one 16-byte piece; its length last.
struct alignas(16) RegisterName {
    std::array<char, 15> text{};
    std::uint8_t length = 0;

    static constexpr std::size_t MAX_LENGTH = 15;
    constexpr RegisterName() = default;
    constexpr explicit RegisterName(std::string_view name) {
        if (name.size() > MAX_LENGTH) throw "a register name has at most 15 characters";
        for (std::size_t i = 0; i < name.size(); ++i) text[i] = name[i];
        length = static_cast<std::uint8_t>(name.size());
    }
    constexpr std::string_view view() const { return {text.data(), length}; }
};
static_assert(sizeof(RegisterName) == 16);

// 32 names per register class.
struct RegisterNames {
    std::array<std::array<RegisterName, 32>, REG_CLASS_COUNT> classes{};

    // True when every name has two characters, as the general register names do: then a
    // listing writes them with no length to look up (measured: 15% of a plain run's time).
    constexpr bool two_characters() const {
        for (const auto& cls : classes)
            for (const RegisterName& n : cls)
                if (n.length != 2) return false;
        return true;
    }

    constexpr const RegisterName& name(RegClass c, unsigned number) const {
        return classes[static_cast<std::size_t>(c)][number & 31];
    }
    // A table whose every class holds these 32 names.
    static constexpr RegisterNames uniform(const std::array<std::string_view, 32>& names) {
        RegisterNames r;
        for (auto& cls : r.classes)
            for (std::size_t i = 0; i < 32; ++i) cls[i] = RegisterName(names[i]);
        return r;
    }
    // This table with one class replaced.
    constexpr RegisterNames with(RegClass c, const std::array<std::string_view, 32>& names) const {
        RegisterNames r = *this;
        for (std::size_t i = 0; i < 32; ++i)
            r.classes[static_cast<std::size_t>(c)][i] = RegisterName(names[i]);
        return r;
    }
};

// REGS in every class: coprocessor register numbers print as general register names.
inline constexpr RegisterNames PLAIN_REGISTERS = RegisterNames::uniform(REGS);

// The run's mnemonic for the all-zero word.
enum class NopStyle : std::uint8_t { nop, noop };

// What a symbol file says an address is. Plain and linker maps say nothing (any).
enum class SymbolKind : std::uint8_t { any, function, label, data };

// A named address.
struct Symbol {
    std::uint32_t address = 0;
    SymbolKind kind = SymbolKind::any;
    std::string_view name;  // held by its table
};

// Names read from symbol files (symbols.hpp). A run knows them by these two functions only.
class SymbolTable;
// Every symbol of the table, in the order read.
std::span<const Symbol> all_symbols(const SymbolTable& symbols);
// Writes the name that the table gives a target and returns its end, or returns nullptr when the
// target has none.
char* put_symbol_name(char* out, std::int64_t target, const SymbolTable& symbols);

// Targets that print as label names: those in [base, base + span), "func_0x…" when the target
// is called and "label_0x…" otherwise. calls holds the mark at span >> mark_shift, which is clear.
struct TargetNames {
    std::int64_t base = 0;
    std::uint64_t span = 0;
    const std::uint64_t* calls = nullptr;  // bit per mark: a position shifted right by mark_shift
    unsigned mark_shift = 0;
    // Names read from symbol files, ahead of the rule above: a named target prints as its name,
    // inside the range or not, and a named address of the range gets a label line; or none.
    // Set by the run from its settings.
    const SymbolTable* symbols = nullptr;

    bool called(std::uint64_t position) const {
        const std::uint64_t mark = position >> mark_shift;
        return (calls[mark / 64] >> (mark % 64)) & 1;
    }
};
inline constexpr std::uint64_t NO_CALLS[1] = {0};
inline constexpr TargetNames NO_TARGET_NAMES{0, 0, NO_CALLS, 0};

// Longest name a symbol table takes. A listing line holds the name of its target, so the
// bound keeps every line short enough for one buffer; names of compiled PS1 code stay far below
// it.
inline constexpr std::size_t MAX_NAME_LENGTH = 255;

// A label of a run: the target's address and whether it is called.
struct RunLabel {
    std::int64_t address = 0;
    bool called = false;
    friend bool operator==(const RunLabel&, const RunLabel&) = default;
};

struct RunNames;

// Writes the instruction text of a word itself, in place of its form's template: for forms
// that a run prints its own way. Returns the end of the text, or nullptr to leave the word to
// its template. The buffer holds MAX_INSTRUCTION_TEXT bytes.
using RenderHook = char* (*)(char* out, std::uint32_t word, std::int64_t pc, const RunNames& names);

// Writes the name of a label line's target, "func_0x…" when called, else "label_0x…", and
// returns its end; it may store 8 bytes past it. For a run whose names follow another rule.
using LabelNameWriter = char* (*)(char* out, std::int64_t target, bool func);

// Everything a run names: registers, targets, and the forms it renders itself.
struct RunNames {
    const RegisterNames* registers = &PLAIN_REGISTERS;
    TargetNames targets = NO_TARGET_NAMES;
    RenderHook hook = nullptr;
    std::uint32_t hooked_forms = 0;  // form_bit() of each form the hook is tried on
    // The names of label lines, none: the listing's own. (A line that starts with its address
    // names its label from the address's digits, the listing's way.)
    LabelNameWriter label_name = nullptr;
    // The all-zero word's mnemonic; set by the run from its form.
    NopStyle nop = NopStyle::nop;
};
inline constexpr RunNames PLAIN_NAMES{};

}  // namespace korvelin
