#include "system_cnf.hpp"

#include <algorithm>
#include <cctype>

namespace korvelin::disc {

namespace {

// Blanks and control characters: what ends a name and what surrounds a value. A SYSTEM.CNF
// may be padded with NUL bytes or end in a DOS end-of-file byte (1Ah).
bool blank_or_control(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7F';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank_or_control(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank_or_control(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// "cdrom:\DIR\NAME.EXE;1 arg" -> "\DIR\NAME.EXE;1".
std::string boot_path(std::string_view value) {
    value = value.substr(
        0, static_cast<std::size_t>(std::find_if(value.begin(), value.end(), blank_or_control) -
                                    value.begin()));
    for (std::string_view device : {"cdrom0:", "cdrom:"}) {
        if (starts_with_nocase(value, device)) {
            value.remove_prefix(device.size());
            break;
        }
    }
    std::string path(value);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.starts_with('\\')) path.insert(path.begin(), '\\');
    return path;
}

}  // namespace

std::optional<BootLine> parse_boot_line(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Lines end in LF, CR LF or a lone CR.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        if (key.size() != 4 || !starts_with_nocase(key, "BOOT")) continue;
        const std::string_view value = trim(line.substr(eq + 1));
        if (value.empty()) continue;
        return BootLine{.line = std::string(value), .path = boot_path(value)};
    }
    return std::nullopt;
}

}  // namespace korvelin::disc
