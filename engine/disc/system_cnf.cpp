#include "system_cnf.hpp"

#include <algorithm>
#include <cctype>

namespace korvelin::disc {

namespace {

constexpr std::string_view BLANKS = " \t\r";

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(BLANKS) - first + 1);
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
    value = value.substr(0, value.find_first_of(" \t"));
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
        std::size_t end = text.find('\n', start);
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
