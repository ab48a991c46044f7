#pragma once

// The choices of a listing as the command line, the window and the library offer them, and the
// one function that turns them into a run's settings: every front end lists through it.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "listing_form.hpp"

namespace korvelin {

// How the lines of a listing look.
enum class ListingStyle : std::uint8_t {
    plain,      // "0x80010000 ADDIU sp, sp, 0xFFE8"
    psig,       // the PSIG-compatible form (--psig)
    words,      // the raw word after the address (--words)
    assembler,  // GNU assembler source (--asm)
};

struct ListingChoices {
    ListingStyle style = ListingStyle::plain;
    bool labels = true;       // label lines and label names (off: -n)
    bool cop_names = false;   // COP0 and GTE registers and commands by name (--cop-names)
    bool bios_calls = false;  // kernel calls commented (--bios-calls)
    bool data_refs = false;   // LUI pairs commented with their address (--data-refs)
    bool analyze = false;     // functions, code and data, strings, jump tables (--analyze)
    std::optional<std::uint32_t> gp = std::nullopt;  // gp for the analysis (--gp)
    // Names from symbol files (--map), or none.
    std::shared_ptr<const SymbolTable> symbols = nullptr;
    std::string input_path = {};  // the input as given, for the header
    std::optional<std::tm> date =
        std::nullopt;  // the PSIG header's date; the local date of the run when none
};

// The form of a style's lines, with label lines and names.
ListingForm form_of(ListingStyle style);

// The settings of a run that lists as the choices say.
RunSettings run_settings(const ListingChoices& choices);

}  // namespace korvelin
