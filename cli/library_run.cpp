/*
 * Makes a signature file from object files, and uses such files to name functions in a listing.
 * Making one checks OUTPUT, reads and parses INPUT whole, and only then writes. Naming reads the
 * signature files into one set, matches it against the listed words, adds the names to the symbol
 * table and writes a report if one is asked for. The path check is a separate step, of use only
 * before the run writes its files. Failures leave as LibraryFailure with the finished message.
 */
#include "library_run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "disassembler.hpp"
#include "fields.hpp"
#include "file_io.hpp"
#include "library_names.hpp"
#include "number_text.hpp"
#include "object_reader.hpp"
#include "signature_file.hpp"
#include "signature_matcher.hpp"
#include "symbols.hpp"
#include "text.hpp"

namespace korvelin::cli {
namespace {

std::string quoted(const std::string& path) {
    return fmt::format("'{}'", escape_controls(path));
}

std::vector<std::uint8_t> read_or_fail(const std::string& path, std::string_view what) {
    try {
        return read_file(path, SpecialFiles::allow_pipes);
    } catch (const FileError& e) {
        throw LibraryFailure{
            fmt::format("cannot read {} {}: {}", what, quoted(path), e.errno_text())};
    }
}

// The suffix about an unchanged file is added only when the error itself reports it, since a write
// can fail after the file has been altered.
void write_or_fail(const std::string& path, std::string_view text, std::string_view what) {
    try {
        TextFileWriter writer(path);
        writer.write(text);
        // Closing inside the try turns a FileError thrown at this point into a LibraryFailure too.
        writer.close();
    } catch (const FileError& e) {
        throw LibraryFailure{fmt::format("cannot write {} {}: {}{}", what, quoted(path),
                                         e.errno_text(),
                                         e.left_unchanged() ? "; it is left unchanged" : "")};
    }
}

// "1 object", "3 objects".
std::string counted(std::size_t n, std::string_view noun) {
    // Zero takes the plural: 0 and "object" give "0 objects". The noun must be one that forms its
    // plural with a plain s.
    return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

}  // namespace

int make_signature_file(const Options& options, std::ostream& out) {
    if (same_file(options.input, options.output))
        throw LibraryFailure{"OUTPUT is INPUT; it is left unchanged"};
    const std::vector<std::uint8_t> start = read_file_start(options.output, 8);
    if (looks_like_objects(start) || PSXHeader::is_executable(start)) {
        throw LibraryFailure{fmt::format(
            "OUTPUT {} is an object, archive or executable and would be overwritten; it is left "
            "unchanged",
            quoted(options.output))};
    }
    // INPUT is read and parsed before OUTPUT is opened for writing, so a failure in either step
    // leaves an existing OUTPUT as it was.
    const std::vector<std::uint8_t> data = read_or_fail(options.input, "INPUT");
    ObjectSignatures made;
    try {
        made = read_object_signatures(data, options.input);
    } catch (const SignatureFileError& e) {
        throw LibraryFailure{escape_controls(e.what())};
    }
    write_or_fail(options.output, signature_file_text(made.signatures), "OUTPUT");
    out << counted(made.signatures.size(), "signature") << " from "
        << counted(made.objects, "object") << '\n';
    // Functions left out do not fail the run: they are counted on `out`, and the status is still
    // 0.
    if (made.partial_words)
        out << counted(made.partial_words, "function")
            << " left out: not a whole number of words\n";
    if (made.unusable_names)
        out << counted(made.unusable_names, "function") << " left out: no name, or blanks in it\n";
    return 0;
}

void check_library_paths(const Options& options) {
    if (options.lib_report && options.lib_sigs.empty())
        throw LibraryFailure{"--lib-report FILE needs --lib-sigs FILE"};
    for (const std::string& sigs : options.lib_sigs) {
        if (same_file(sigs, options.output)) {
            throw LibraryFailure{
                fmt::format("OUTPUT {} is the --lib-sigs file {}; it is left unchanged",
                            quoted(options.output), quoted(sigs))};
        }
    }
    // The checks above apply without a report; those below need its path.
    if (!options.lib_report) return;
    const std::string& report = *options.lib_report;
    // Throws, so the first clash found decides the message: a report that is both INPUT and OUTPUT
    // is refused as INPUT.
    const auto refuse = [&](std::string_view other, const std::string& path) {
        throw LibraryFailure{
            fmt::format("--lib-report FILE {} is the {} file {}; it is left unchanged",
                        quoted(report), other, quoted(path))};
    };
    if (same_file(report, options.input)) refuse("INPUT", options.input);
    // Looks at what the file holds now, so an executable that the run does not otherwise use is
    // refused as well.
    if (PSXHeader::is_executable(read_file_start(report, EXE_MAGIC.size()))) {
        throw LibraryFailure{fmt::format(
            "--lib-report FILE {} is a PS-X EXE executable and would be overwritten; it is left "
            "unchanged",
            quoted(report))};
    }
    // Comparing the text as well refuses two equal paths even when neither file exists yet.
    if (report == options.output || same_file(report, options.output))
        refuse("OUTPUT", options.output);
    if (options.emit_map && (report == *options.emit_map || same_file(report, *options.emit_map)))
        refuse("--emit-map", *options.emit_map);
    for (const std::string& map : options.maps)
        if (same_file(report, map)) refuse("--map", map);
    for (const std::string& sigs : options.lib_sigs)
        if (same_file(report, sigs)) refuse("--lib-sigs", sigs);
}

FreedAside name_library_functions(const Options& options, const PSXDisassembler& dis,
                                  SymbolTable& symbols) {
    // One set is filled from all the files, so matching runs once, after the last is read.
    SignatureSet set;
    for (const std::string& path : options.lib_sigs) {
        try {
            read_signature_file_at(path, set);
        } catch (const FileError& e) {
            throw LibraryFailure{
                fmt::format("cannot read --lib-sigs FILE {}: {}", quoted(path), e.errno_text())};
        } catch (const ObjectsNotSignatures&) {
            throw LibraryFailure{fmt::format(
                "{} is an ELF object or archive; make a signature file of it first with "
                "--lib-make",
                quoted(path))};
        } catch (const SignatureFileError& e) {
            throw LibraryFailure{escape_controls(e.what())};
        }
    }
    // The words the listing shows.
    const ListedRange listed = dis.listed();
    // `start` is an offset in bytes and `words` a count: 3 words give a span of 12 bytes. With no
    // words the span is empty and no pointer is formed from `start`.
    const std::span<const std::uint8_t> code =
        listed.words ? std::span(dis.in_bytes().data() + listed.start, 4 * listed.words)
                     : std::span<const std::uint8_t>();
    // The address of the first listed word: start_pc 0x80010000 and start 0x800 give 0x80010800.
    const auto base = static_cast<std::uint32_t>(add_wrap(dis.start_pc(), listed.start));
    const MatchResult result = match_signatures(set, code, base, &symbols);
    const AddedNames added = add_library_names(result, symbols);
    // Written after the names are added because it reports on `added` too. If the write fails,
    // `symbols` already holds them.
    if (options.lib_report)
        write_or_fail(*options.lib_report, library_report(set, result, added), "--lib-report FILE");
    // The set is given up last, as the report still reads it. The caller should hold the result
    // while it does other work: destroying it waits for the freeing to end.
    return FreedAside(std::move(set));
}

}  // namespace korvelin::cli
