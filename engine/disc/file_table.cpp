/*
 * Picks the PS-X EXEs out of a disc's entries and prints all entries as a table. Both jobs go
 * through executable_header(), which turns a DiscError into "no header", so a file whose start
 * cannot be read still gets its row. No header is kept between calls: each listing reads the start
 * of every entry that passes the tests on its record.
 */
#include "file_table.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "text.hpp"

namespace korvelin::disc {

namespace {

// The order of the tests decides when several bits are set: 0x3000 has both FORM2 and INTERLEAVED
// and shows as "mixed", not "2".
std::string_view form_of(const DirectoryRecord& r) {
    if (r.directory) return "dir";
    if (!r.xa) return "1";
    if (*r.xa & xa::CDDA) return "audio";
    if (*r.xa & xa::INTERLEAVED) return "mixed";
    if (*r.xa & xa::FORM2) return "2";
    return "1";
}

}  // namespace

std::optional<PSXHeader> executable_header(const Disc& disc, const DiscEntry& entry) {
    // The record alone rules these out, so no sector is read for them.
    if (entry.record.directory || entry.mode2() || entry.record.size < EXE_MAGIC.size())
        return std::nullopt;
    try {
        const std::vector<std::uint8_t> start = disc.read_start(entry, 2048);
        if (!PSXHeader::is_executable(start)) return std::nullopt;
        return PSXHeader::parse(start);
    } catch (const DiscError&) {
        return std::nullopt;  // the table shows the file; reading it names what is wrong
    }
}

std::vector<const DiscEntry*> executables(const Disc& disc) {
    std::vector<const DiscEntry*> found;
    const DiscEntry* boot = disc.boot_entry();
    // A boot file that is no PS-X EXE is left out altogether, since the loop below skips it too.
    if (boot && executable_header(disc, *boot)) found.push_back(boot);
    for (const DiscEntry& e : disc.files())
        if (&e != boot && executable_header(disc, e)) found.push_back(&e);
    return found;
}

std::string file_table_text(const Disc& disc, std::string_view image_name) {
    const Volume& v = disc.volume();
    std::string out = fmt::format("# {}: volume {}, system {}, ", escape_controls(image_name),
                                  v.volume_id.empty() ? "(none)" : escape_text(v.volume_id),
                                  v.system_id.empty() ? "(none)" : escape_text(v.system_id));
    out += disc.boot_line() ? fmt::format("BOOT {}\n", escape_text(disc.boot_line()->line))
                            : std::string("no BOOT line\n");
    const auto row = std::back_inserter(out);
    fmt::format_to(row, "{:>8}  {:>10}  {:<5}  {:<4}  {:<8}  {:<8}  {:<8}  {:<4}  {}\n", "LBA",
                   "SIZE", "FORM", "XA", "T_ADDR", "T_SIZE", "PC0", "BOOT", "PATH");
    for (const DiscEntry& e : disc.files()) {
        const DirectoryRecord& r = e.record;
        const std::optional<PSXHeader> h = executable_header(disc, e);
        // Takes a pointer to member so that one lambda fills all three header columns.
        const auto hex = [&](std::uint32_t PSXHeader::*field) {
            return h ? fmt::format("{:08X}", (*h).*field) : std::string("-");
        };
        // The widths repeat those of the heading row; change both together.
        fmt::format_to(row, "{:>8}  {:>10}  {:<5}  {:<4}  {:<8}  {:<8}  {:<8}  {:<4}  {}\n", r.lba,
                       r.size, form_of(r), r.xa ? fmt::format("{:04X}", *r.xa) : "-",
                       hex(&PSXHeader::t_addr), hex(&PSXHeader::t_size), hex(&PSXHeader::pc0),
                       &e == disc.boot_entry() ? "*" : "", escape_text(e.path));
    }
    return out;
}

}  // namespace korvelin::disc
