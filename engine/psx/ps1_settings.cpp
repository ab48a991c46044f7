#include "ps1_settings.hpp"

#include <fmt/format.h>

#include "detail/render.hpp"
#include "kernel_calls.hpp"
#include "ps1_names.hpp"

namespace korvelin {
namespace {

constexpr RegisterNames PS1_REGISTERS =
    PLAIN_REGISTERS.with(RegClass::cop0, ps1::COP0_REGISTERS)
        .with(RegClass::gte_data, ps1::GTE_DATA_REGISTERS)
        .with(RegClass::gte_control, ps1::GTE_CONTROL_REGISTERS);

// The command, and the bits the hardware ignores in a comment after it (the comment mark of
// the forms this hook serves; the assembler form has its own).
char* gte_command_hook(char* out, std::uint32_t word, std::int64_t, const RunNames&) {
    char* end = ps1::put_gte_command(out, word);
    if (end == nullptr) return end;
    if (const std::uint32_t ignored = ps1::gte_ignored_bits(word)) {
        const auto text = fmt::format_to_n(end, MAX_INSTRUCTION_TEXT - ps1::MAX_GTE_TEXT,
                                           " ; ignored bits 0x{:08X}", ignored);
        end = text.out;
    }
    return end;
}
static_assert(ps1::MAX_GTE_TEXT + 32 <= MAX_INSTRUCTION_TEXT);

}  // namespace

const RegisterNames& ps1_registers() {
    return PS1_REGISTERS;
}

void use_cop_names(RunSettings& settings) {
    settings.names.registers = &PS1_REGISTERS;
    settings.names.hook = gte_command_hook;
    settings.names.hooked_forms = form_bit(OperandForm::COP);
}

void use_bios_calls(RunSettings& settings) {
    settings.annotators.push_back(kernel::add_call_comments);
}

}  // namespace korvelin
