#pragma once

// Korvelin's engine as a library: the PlayStation 1 (MIPS R3000A) disassembler behind the
// korvelin program.
//
// This header is the whole of the library's interface and what it promises stays as it is:
// later versions add names and enumerators, they do not change what these mean. A new setting
// comes as a new member of ListingOptions whose default keeps today's listing. ListingOptions
// reaches the library as a list of named settings (see Setting), made by inline code in the
// calling program, so a new setting does not change the shared library's soname: a program
// built against an older header goes on running with a newer library. Every listing is the text the
// korvelin program writes for the same bytes and settings, line for line. The functions are safe to
// call from several threads at once; they throw only std::bad_alloc, MapError for a symbol map that
// cannot be read, DiscError for a disc image that cannot be read, DateError for a Date that is
// no date of the calendar, and what a sink throws.
//
//   #include <korvelin/korvelin.hpp>
//   std::string text = korvelin::api::decode_word(0x27BDFFE8);  // "ADDIU sp, sp, 0xFFE8"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The version of this header, the same as the library's version().
#define KORVELIN_VERSION_MAJOR 0
#define KORVELIN_VERSION_MINOR 7
#define KORVELIN_VERSION_PATCH 1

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

// The date a PSIG header shows: a date of the (proleptic Gregorian) calendar from year 1 to
// 9999; a listing given any other throws DateError.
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

// A ListingOptions::date that is no date of the calendar, or outside years 1 to 9999; thrown
// before the sink is given any text. what() names the three numbers.
class KORVELIN_API DateError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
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
    // The segment (overlay) whose names apply among the symbol_addrs lines that name one
    // ("// segment:ovl1"); the names of other segments are passed over. As the program's
    // --overlay.
    std::optional<std::string> overlay = std::nullopt;
    // The program's structure found and shown, as the program's --analyze: label lines before
    // the functions and the targets of the code only, and the words that are data listed as
    // data lines (".word 0x3F800000", ".asciz \"Hello\"", a jump table's entries named by
    // their case labels), which the assembler form assembles back as they are.
    bool analyze = false;
    // The value of gp for the analysis' gp-relative addresses (with data_refs); a PS-X EXE's
    // gp0 when unset and not 0. As the program's --gp.
    std::optional<std::uint32_t> gp = std::nullopt;
};

// Receives a listing in order, in pieces of one or more whole lines, each line ending in "\n".
using Sink = std::function<void(std::string_view text)>;

// The instruction text of one word at RAM address `address`, as a listing line shows it after
// the address: "ADDIU sp, sp, 0xFFE8", "JAL 0x80010060", "UNKNOWN 0xFFFFFFFF". Targets are
// numbers; the all-zero word reads NOP in the plain form and NOOP in the PSIG form. In the
// assembler form the text is the one GNU as takes ("addiu $sp, $sp, -0x18", or ".word 0x…").
KORVELIN_API std::string decode_word(std::uint32_t word, std::int64_t address = 0,
                                     Form form = Form::plain);

// One setting of a listing as it crosses into the library: its name and its value as text.
// The names are the members of ListingOptions: "form" (plain, psig, words, assembler),
// "labels" (1 or 0), "input_name", "date" (YYYY-MM-DD), "cop_names", "bios_calls", "data_refs",
// "analyze" (1 or 0), "gp" (a number, decimal or 0x hexadecimal), and "map" once for each symbol
// map (value: its path; text: its text, when given in place of the file). Settings not given keep
// their defaults; a name the library does not know throws std::invalid_argument naming it (a
// program built against a newer header, given an older library).
struct Setting {
    std::string_view name;
    std::string_view value;
    std::optional<std::string_view> text = std::nullopt;
};

// Lists `bytes` into the sink with the settings: from `address` on when whole_file is false
// (list), else as the program lists a file given no range (list_file).
KORVELIN_API void list_with(std::span<const std::uint8_t> bytes, std::int64_t address,
                            bool whole_file, std::span<const Setting> settings, const Sink& sink);

namespace detail {

// The settings of the options that differ from their defaults; the strings they point to live
// in `texts` (a deque, so that adding one leaves the others where they are) and in the options.
inline std::vector<Setting> settings_of(const ListingOptions& o, std::deque<std::string>& texts) {
    constexpr std::string_view FORMS[] = {"plain", "psig", "words", "assembler"};
    std::vector<Setting> s;
    s.push_back({"form", FORMS[static_cast<int>(o.form)]});
    if (!o.labels) s.push_back({"labels", "0"});
    if (!o.input_name.empty()) s.push_back({"input_name", o.input_name});
    if (o.date) {
        texts.push_back(std::to_string(o.date->year) + "-" + std::to_string(o.date->month) + "-" +
                        std::to_string(o.date->day));
        s.push_back({"date", texts.back()});
    }
    if (o.cop_names) s.push_back({"cop_names", "1"});
    if (o.bios_calls) s.push_back({"bios_calls", "1"});
    if (o.data_refs) s.push_back({"data_refs", "1"});
    if (o.analyze) s.push_back({"analyze", "1"});
    if (o.gp) {
        texts.push_back(std::to_string(*o.gp));
        s.push_back({"gp", texts.back()});
    }
    if (o.overlay) s.push_back({"overlay", *o.overlay});
    for (const SymbolMap& m : o.maps)
        s.push_back(
            {"map", m.path, m.text ? std::optional<std::string_view>(*m.text) : std::nullopt});
    return s;
}

inline void list_options(std::span<const std::uint8_t> bytes, std::int64_t address, bool whole_file,
                         const ListingOptions& options, const Sink& sink) {
    std::deque<std::string> texts;
    const std::vector<Setting> settings = settings_of(options, texts);
    list_with(bytes, address, whole_file, settings, sink);
}

inline std::string collected(std::span<const std::uint8_t> bytes, std::int64_t address,
                             bool whole_file, const ListingOptions& options) {
    std::string text;
    list_options(bytes, address, whole_file, options,
                 [&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace detail

// Lists bytes of code whose first byte lies at RAM address `address`: one line per
// little-endian 32-bit word (a partial word at the end is left out), with the label lines and
// header of the options' form.
inline void list(std::span<const std::uint8_t> code, std::int64_t address,
                 const ListingOptions& options, const Sink& sink) {
    detail::list_options(code, address, false, options, sink);
}
// The same listing as one text.
inline std::string list(std::span<const std::uint8_t> code, std::int64_t address,
                        const ListingOptions& options = {}) {
    return detail::collected(code, address, false, options);
}

// Lists a whole file as the korvelin program does when given no range: a PS-X EXE's code image
// (t_size bytes after its 2048-byte header) at its t_addr, any other file from its first byte
// at RAM address 0xF800.
inline void list_file(std::span<const std::uint8_t> file, const ListingOptions& options,
                      const Sink& sink) {
    detail::list_options(file, 0, true, options, sink);
}
inline std::string list_file(std::span<const std::uint8_t> file,
                             const ListingOptions& options = {}) {
    return detail::collected(file, 0, true, options);
}

// ---- The structure of a program, as data -----------------------------------------------------

// A function: where it starts and how many bytes it takes, to the end of the last word its
// paths reach, and its name: the maps' name, else "func_0x…".
struct Function {
    std::int64_t start = 0;
    std::int64_t size = 0;
    std::string name;
};

enum class DataKind {
    words,       // data of no other kind
    string,      // NUL-terminated strings, each padded with zeros to a word
    jump_table,  // the entries of a jump table
};

// A stretch of whole words that is data.
struct DataRegion {
    std::int64_t start = 0;
    std::int64_t size = 0;
    DataKind kind = DataKind::words;
};

// A jump table: its first entry's address, the JR that goes through it, the case labels.
struct JumpTable {
    std::int64_t start = 0;
    std::int64_t jump = 0;
    std::vector<std::int64_t> targets;
};

// What the analysis of a listing finds (ListingOptions::analyze); every word of the range
// that no data region holds is code.
struct ProgramStructure {
    std::vector<Function> functions;     // by start
    std::vector<DataRegion> data;        // by start
    std::vector<JumpTable> jump_tables;  // by start
};

// The structure of the bytes that list_with() lists with the same arguments and settings; of
// the settings, the maps (their functions are starts, and name them) and gp count.
KORVELIN_API ProgramStructure analyze_with(std::span<const std::uint8_t> bytes,
                                           std::int64_t address, bool whole_file,
                                           std::span<const Setting> settings);

// The structure of what list() lists with the same arguments.
inline ProgramStructure analyze(std::span<const std::uint8_t> code, std::int64_t address,
                                const ListingOptions& options = {}) {
    std::deque<std::string> texts;
    return analyze_with(code, address, false, detail::settings_of(options, texts));
}
// The structure of what list_file() lists; a PS-X EXE's pc0 is a function start.
inline ProgramStructure analyze_file(std::span<const std::uint8_t> file,
                                     const ListingOptions& options = {}) {
    std::deque<std::string> texts;
    return analyze_with(file, 0, true, detail::settings_of(options, texts));
}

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

// ---- Instruction records -----------------------------------------------------------------
// What a word is, as data: its mnemonic, its operands, what it does to the flow of control and
// to registers and memory. The facts come from the same table the listing is made from.

// What an operand is.
enum class OperandKind : std::uint8_t {
    gpr,           // a general register: reg
    cop_register,  // a coprocessor register (COP0, GTE data or GTE control): register_class, reg
    immediate,     // a number: value, as the instruction uses it; is_signed when sign-extended
    memory,        // base + offset: reg is the base register, value the signed offset
    target,        // a branch or jump target: value is the address
    code,          // the code of SYSCALL or BREAK, a GTE command's 25 bits, an unknown word
};

enum class RegisterClass : std::uint8_t { gpr, cop0, gte_data, gte_control };

struct Operand {
    OperandKind kind = OperandKind::gpr;
    RegisterClass register_class = RegisterClass::gpr;
    std::uint8_t reg = 0;
    std::int64_t value = 0;
    bool is_signed = false;
    // The register's name: "sp", or the PlayStation name of a coprocessor register ("SR",
    // "VXY0"); empty for the other kinds.
    std::string name{};
};

// How an instruction changes the flow of control.
enum class Flow : std::uint8_t {
    none,           // on to the next word
    branch,         // conditional: BEQ, BNE, BLEZ, BGTZ, BLTZ, BGEZ
    jump,           // unconditional: J, and a branch that is always taken
    call,           // links the return address: JAL, JALR, BLTZAL, BGEZAL
    register_jump,  // JR to a register other than ra
    ret,            // JR ra
    trap,           // BREAK
    system_call,    // SYSCALL
};

enum class Access : std::uint8_t { none, load, store };

struct Instruction {
    std::uint32_t word = 0;
    std::int64_t address = 0;
    bool known = false;    // an instruction decodes from the word (not UNKNOWN)
    std::string mnemonic;  // as listed: "ADDIU", "NOP", "UNKNOWN"
    std::vector<Operand> operands;
    Flow flow = Flow::none;
    bool delay_slot = false;              // the next word runs before the flow changes
    std::optional<std::int64_t> target;   // of a branch or jump, where the word alone says
    std::uint32_t reads = 0, writes = 0;  // general registers: bit r for register r
    bool reads_hi = false, reads_lo = false, writes_hi = false, writes_lo = false;
    Access access = Access::none;   // a load or store
    std::uint8_t access_width = 0;  // its bytes: 1, 2 or 4
    std::uint32_t stray_bits = 0;   // set bits that no field covers (hardware ignores them)
    std::string text;               // the plain listing's instruction text, as decode_word gives
};

// The record of one word at RAM address `address`.
KORVELIN_API Instruction decode(std::uint32_t word, std::int64_t address = 0);

// Calls visit with the record of each whole word of `code`, the first at `address`, reading
// the bytes where they are; stops early when visit returns false.
KORVELIN_API void for_each_instruction(std::span<const std::uint8_t> code, std::int64_t address,
                                       const std::function<bool(const Instruction&)>& visit);

// The header of a file that begins with "PS-X EXE", else nothing. Fields beyond the end of a
// short file read as zero.
KORVELIN_API std::optional<ExeHeader> read_header(std::span<const std::uint8_t> file);

// A disc image that cannot be read as one, or a file of it that cannot be read; what() says
// why, naming the image, the sector or the file.
class KORVELIN_API DiscError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    ~DiscError() override;
};

// A file or folder of a disc's ISO 9660 file system.
struct DiscFile {
    std::string path;        // from the root, as recorded: "\DATA\OVL.BIN;1"
    std::uint32_t lba = 0;   // disc sector of its first byte
    std::uint32_t size = 0;  // bytes, as its directory records it
    bool directory = false;
    // Read as whole Mode 2 sectors rather than as 2048 bytes of user data each: an XA Form 2,
    // interleaved or CD audio file.
    bool form2 = false;
    // The XA attribute bits of its directory record (0x0800 Form 1, 0x1000 Form 2, 0x2000
    // interleaved, 0x4000 CD audio, 0x8000 directory), where it has them.
    std::optional<std::uint16_t> xa_attributes;
};

// A PlayStation disc image: an ISO of 2048-byte sectors, a raw image of 2352-byte sectors
// (Mode 1, Mode 2 Form 1 and Form 2) or of 2336-byte sectors, or a CUE sheet over one or more
// BIN files. Only the sectors asked for are read, when they are asked for.
class KORVELIN_API Disc {
  public:
    // Opens an image by its content, whatever its name. Throws DiscError.
    static Disc open(const std::string& path);

    Disc(Disc&&) noexcept;
    Disc& operator=(Disc&&) noexcept;
    ~Disc();

    std::string volume_id() const;
    std::string system_id() const;
    // Every file and folder under the root, folders before what they hold.
    const std::vector<DiscFile>& files() const;
    // The file at a path on the disc ("\DATA\OVL.BIN;1", "data/ovl.bin"; case and version
    // do not matter), if there is one.
    std::optional<DiscFile> find(std::string_view path) const;
    // SYSTEM.CNF's BOOT line as written after "=" ("cdrom:\SLUS_012.34;1"), if there is one.
    std::optional<std::string> boot_line() const;
    // The file the console boots: what the BOOT line names, else PSX.EXE. Throws DiscError
    // when the disc has no such file.
    DiscFile boot_file() const;
    // A file's bytes: its size in user data for a Form 1 file; for a Form 2 file its whole
    // sectors, 2336 bytes each: the 8-byte subheader, 2324 bytes of data and the EDC. Throws
    // DiscError for a folder, a file not of this disc and sectors that cannot be read.
    std::vector<std::uint8_t> read(const DiscFile& file) const;
    // What the reads so far noticed and read past: a sheet that contradicts the sectors, a Form 1
    // sector whose EDC does not match.
    std::vector<std::string> warnings() const;

  private:
    struct Impl;
    explicit Disc(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvelin::api
