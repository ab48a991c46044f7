#pragma once

// SYSTEM.CNF, the text file in a PlayStation disc's root that names the executable the console
// boots ("BOOT = cdrom:\SLUS_012.34;1").

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::disc {

struct BootLine {
    std::string line;  // the value as written after "=", blanks around it removed
    std::string path;  // what it names on the disc: "\SLUS_012.34;1"
};

// The BOOT line of a SYSTEM.CNF, read as the console does: the key in any case, blanks or tabs
// around "=", lines ending in CR LF, LF or CR, the device "cdrom:" or "cdrom0:" in any case,
// with or without a backslash after it, the version ";1" optional, and anything after the path
// (arguments after a blank, NUL padding, an end-of-file byte) left out. Nothing when there is no
// BOOT line.
std::optional<BootLine> parse_boot_line(std::string_view system_cnf);

}  // namespace korvelin::disc
