#pragma once

// The PlayStation names as choices of a listing run: what --cop-names and --bios-calls (and the
// window's switches of the same names) add to a run's settings. Both front ends go through here.

#include "listing_form.hpp"

namespace korvelin {

// COP0 and GTE registers by their PS1 names (MFC0/MTC0, MFC2/MTC2/CFC2/CTC2, LWC2/SWC2), and GTE
// command words as their commands with the fields they read; a word that names no command keeps
// its "COP2 0x…" text.
void use_cop_names(RunSettings& settings);

// The register names that use_cop_names() gives a run: the PS1 names of the COP0 and GTE
// registers, the general registers as in the plain listing.
const RegisterNames& ps1_registers();

// A comment naming the kernel function on each call stub and SYSCALL that kernel::find_calls()
// recognises, in the form's comment syntax.
void use_bios_calls(RunSettings& settings);

}  // namespace korvelin
