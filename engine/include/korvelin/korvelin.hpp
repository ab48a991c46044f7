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
// cannot be read, DiscError for a disc image that cannot be read, and what a sink throws.
//
//   #include <korvelin/korvelin.hpp>
//   std::string text = korvelin::api::decode_word(0x27BDFFE8);  // "ADDIU sp, sp, 0xFFE8"

#include <cstdint>
#include <functional>
#include <memory>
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
