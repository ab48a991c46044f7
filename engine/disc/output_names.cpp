/*
 * Turns paths on the disc into relative output paths that file systems accept and that do not
 * collide. names_of() splits a path and cleans each part with safe_name(); output_names() then
 * joins the parts, adds the suffix and numbers repeats. Names are compared in lower case, so two
 * that differ only in ASCII case do not overwrite each other where case is ignored.
 */
#include "output_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "psx_header.hpp"
#include "text.hpp"

namespace korvelin::disc {

namespace {

constexpr std::string_view NOT_IN_NAMES = "<>:\"/\\|?*";
constexpr std::size_t LONGEST_NAME = 120;  // bytes of one name, leaving room for the suffix
constexpr std::array<std::string_view, 4> DEVICES{"CON", "PRN", "AUX", "NUL"};

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_device(std::string_view name) {
    // Only the part before the first dot counts, since Windows treats "con.txt" as the device too.
    const std::string stem = folded(name.substr(0, name.find('.')));
    for (std::string_view d : DEVICES)
        if (stem == folded(d)) return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::string safe_name(std::string_view raw) {
    // UTF-8 first, so that no byte of a broken sequence is taken for something else.
    const std::string text =
        decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    std::string name;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        name += b < 0x20 || b == 0x7F || NOT_IN_NAMES.find(c) != std::string_view::npos ? '_' : c;
    }
    if (name.size() > LONGEST_NAME) {
        // Steps back while the first byte cut off is a UTF-8 continuation byte, so that no
        // character is split.
        std::size_t cut = LONGEST_NAME;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty()) return "_";
    // Comes after the trimming, which can lay a device name bare: "CON." becomes "CON" and then
    // "_CON".
    if (is_device(name)) name.insert(name.begin(), '_');
    return name;
}

// The disc path's names, its version left out.
std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (end == path.size()) name = name.substr(0, name.find(';'));
        // The empty part before the leading backslash is dropped, but a last part is kept even
        // when empty and becomes "_". So the result is never empty, and output_names() may call
        // back() on it.
        if (!name.empty() || end == path.size()) names.push_back(safe_name(name));
    }
    return names;
}

}  // namespace

std::vector<std::string> output_names(std::span<const std::string> disc_paths,
                                      std::string_view suffix) {
    std::vector<std::vector<std::string>> split;
    std::set<std::string> taken;  // folded, folders and files alike
    // All folders are entered before the first file gets its name, so a file cannot take the path
    // of a folder that comes later in the list.
    for (const std::string& p : disc_paths) {
        split.push_back(names_of(p));
        std::string folder;
        for (std::size_t i = 0; i + 1 < split.back().size(); ++i) {
            folder += (i ? "/" : "") + split.back()[i];
            taken.insert(folded(folder));
        }
    }
    std::vector<std::string> out;
    for (const std::vector<std::string>& names : split) {
        std::string folder;
        for (std::size_t i = 0; i + 1 < names.size(); ++i) folder += names[i] + "/";
        std::string path = fmt::format("{}{}{}", folder, names.back(), suffix);
        // The insert both tests and claims the name. With the suffix ".asm", "\A.BIN;1" gives
        // "A.BIN.asm" and a following "\a.bin;1" gives "a.bin~2.asm".
        for (unsigned n = 2; !taken.insert(folded(path)).second; ++n)
            path = fmt::format("{}{}~{}{}", folder, names.back(), n, suffix);
        out.push_back(std::move(path));
    }
    return out;
}

}  // namespace korvelin::disc
