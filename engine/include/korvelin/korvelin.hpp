#pragma once

// Korvelin's engine as a library: the PlayStation 1 (MIPS R3000A) disassembler behind the
// korvelin program.
//
// This header is the whole of the library's interface and what it promises stays as it is:
// later versions add names and enumerators, they do not change what these mean. A new setting
// comes as a new member of ListingOptions whose default keeps today's listing; a version that
// adds one changes the shared library's soname. Every listing is the text the korvelin program
// writes for the same bytes and settings, line for line. The functions are safe to call from
// several threads at once; they throw only std::bad_alloc, MapError for a symbol map that
// cannot be read, and what a sink throws.
//
//   #include <korvelin/korvelin.hpp>
//   std::string text = korvelin::api::decode_word(0x27BDFFE8);  // "ADDIU sp, sp, 0xFFE8"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32) || defined(__CYGWIN__)
#define KORVELIN_API
#else
#define KORVELIN_API __attribute__((visibility("default")))
#endif

namespace korvelin::api {

// The library's version, "MAJOR.MINOR.PATCH", the same as the program's.
KORVELIN_API std::string_view version() noexcept;

// What the lines of a listing look like.
enum class Form {
    // "0x80010000 ADDIU sp, sp, 0xFFE8": the RAM address, then the instruction.
    plain,
    // The PSIG-compatible form: a short comment header, no addresses (each line starts with a
    // blank), and NOOP for the all-zero word.
    psig,
    // "0x80010000 27BDFFE8 ADDIU sp, sp, 0xFFE8": the raw word between address and instruction.
    words,
    // GNU assembler source that assembles back into the listed bytes, as the program's --asm:
    // " addiu $sp, $sp, -0x18", after a prelude that says how to assemble it.
    assembler,
};

// The date a PSIG header shows.
struct Date {
    int year = 1970;  // e.g. 2026
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to 31
};

// A symbol map: names for addresses, in any of the formats the program's --map reads (plain
// "80010000 main" lines, symbol_addrs lines, GNU ld maps).
struct SymbolMap {
    // The file to read; with text given, only the name that messages give it.
    std::string path = {};
    // The map's text, read in place of the file.
    std::optional<std::string> text = std::nullopt;
};

// A symbol map that cannot be used: a file that cannot be read, or a line that is refused.
// what() is "File Error: reason" or "path:line: reason", as the program reports it.
class KORVELIN_API MapError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a listing is made.
struct ListingOptions {
    Form form = Form::plain;
    // Label lines (func_0x... in front of call targets, label_0x... in front of other branch
    // and jump targets) and label names in place of the targets inside the range.
    bool labels = true;
    // The input file's name, which the PSIG header shows (only its last component is used).
    std::string input_name = {};
    // The PSIG header's date; the local date of the call when unset.
    std::optional<Date> date = std::nullopt;
    // PlayStation names: COP0 and GTE registers by their names, GTE command words as their
    // commands ("RTPS sf=1, lm=0"), as the program's --cop-names.
    bool cop_names = false;
    // A comment naming the kernel function on each call stub and SYSCALL ("; A0:3Fh printf"), as
    // the program's --bios-calls.
    bool bios_calls = false;
    // A comment with the address that a LUI pair builds on the instruction that completes it
    // ("; 0x80012345"), as the program's --data-refs.
    bool data_refs = false;
    // Names from symbol maps in place of the generated ones, in order: the first name given to
    // an address wins. As the program's --map.
    std::vector<SymbolMap> maps = {};
};

// Receives a listing in order, in pieces of one or more whole lines, each line ending in "\n".
using Sink = std::function<void(std::string_view text)>;

// The instruction text of one word at RAM address `address`, as a listing line shows it after
// the address: "ADDIU sp, sp, 0xFFE8", "JAL 0x80010060", "UNKNOWN 0xFFFFFFFF". Targets are
// numbers; the all-zero word reads NOP in the plain form and NOOP in the PSIG form. In the
// assembler form the text is the one GNU as takes ("addiu $sp, $sp, -0x18", or ".word 0x…").
KORVELIN_API std::string decode_word(std::uint32_t word, std::int64_t address = 0,
                                     Form form = Form::plain);

// Lists bytes of code whose first byte lies at RAM address `address`: one line per
// little-endian 32-bit word (a partial word at the end is left out), with the label lines and
// header of the options' form.
KORVELIN_API void list(std::span<const std::uint8_t> code, std::int64_t address,
                       const ListingOptions& options, const Sink& sink);
// The same listing as one text.
KORVELIN_API std::string list(std::span<const std::uint8_t> code, std::int64_t address,
                              const ListingOptions& options = {});

// Lists a whole file as the korvelin program does when given no range: a PS-X EXE's code image
// (t_size bytes after its 2048-byte header) at its t_addr, any other file from its first byte
// at RAM address 0xF800.
KORVELIN_API void list_file(std::span<const std::uint8_t> file, const ListingOptions& options,
                            const Sink& sink);
KORVELIN_API std::string list_file(std::span<const std::uint8_t> file,
                                   const ListingOptions& options = {});

// The header of a PS-X EXE: the first 2048 bytes of the file, little-endian 32-bit fields.
struct ExeHeader {
    std::string id;  // "PS-X EXE"
    std::uint32_t text = 0, data = 0;
    std::uint32_t pc0 = 0;     // entry point
    std::uint32_t gp0 = 0;     // initial global pointer
    std::uint32_t t_addr = 0;  // RAM address of the code image
    std::uint32_t t_size = 0;  // size of the code image in bytes
    std::uint32_t d_addr = 0, d_size = 0;
    std::uint32_t b_addr = 0, b_size = 0;  // the area the loader clears
    std::uint32_t s_addr = 0, s_size = 0;  // the stack
    std::uint32_t sp = 0, fp = 0, gp = 0, ret = 0, base = 0;
    // The region marker ("Sony Computer Entertainment Inc. for North America area") as UTF-8;
    // bytes that are not UTF-8 read as U+FFFD.
    std::string marker;
};

// The header of a file that begins with "PS-X EXE", else nothing. Fields beyond the end of a
// short file read as zero.
KORVELIN_API std::optional<ExeHeader> read_header(std::span<const std::uint8_t> file);

}  // namespace korvelin::api
