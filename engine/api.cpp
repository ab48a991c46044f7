// The library's interface (include/korvelin/korvelin.hpp) over the engine. Every call into the
// engine's own classes is in this file, so the engine can change beneath a stable interface.

#include <korvelin/korvelin.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "asm_form.hpp"
#include "decoder.hpp"
#include "disassembler.hpp"
#include "disc.hpp"
#include "listing.hpp"
#include "listing_choices.hpp"
#include "program_structure.hpp"
#include "psx_header.hpp"
#include "symbols.hpp"
#include "text.hpp"
#include "version.hpp"

namespace korvelin::api {

namespace {

// Passes a run's text on to the caller's sink a buffer at a time, so that no listing is held
// whole.
class ForwardingSink : public PassingSink {
  public:
    // Holds a reference to the caller's sink, which must therefore outlive this object; run()
    // keeps both alive for the length of one listing.
    explicit ForwardingSink(const Sink& sink) : sink_(sink) {}

  protected:
    void put(std::string_view text) override { sink_(text); }

  private:
    const Sink& sink_;
};

// The switch has no default, so a compiler can warn when a Form is added without a style. Plain
// leaves the switch and shares the final return with values outside the enumeration.
ListingStyle style_of(Form form) {
    switch (form) {
        case Form::psig:
            return ListingStyle::psig;
        case Form::words:
            return ListingStyle::words;
        case Form::assembler:
            return ListingStyle::assembler;
        case Form::plain:
            break;
    }
    return ListingStyle::plain;
}

// A date of the calendar with a four-digit year, as the PSIG header shows it; else throws
// DateError, before anything reaches the sink.
void check_date(const Date& date) {
    // The ranges are tested before the chrono types are built, because those store small integers
    // and could turn an oversized number into a valid one. The calendar test then settles the
    // length of the month: 29 February passes for 2024 and fails for 2023.
    const bool ok =
        date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
        date.day >= 1 && date.day <= 31 &&
        std::chrono::year_month_day{std::chrono::year{date.year},
                                    std::chrono::month{static_cast<unsigned>(date.month)},
                                    std::chrono::day{static_cast<unsigned>(date.day)}}
            .ok();
    if (!ok) {
        throw DateError(
            fmt::format("ListingOptions::date: year {}, month {}, day {} is no date from year 1 "
                        "to 9999",
                        date.year, date.month, date.day));
    }
}

// The maps read into one table, or none when there are none. Their warnings (second names for
// an address) are left out, as the program's are from its listing.
std::shared_ptr<const SymbolTable> read_maps(const std::vector<SymbolMap>& maps,
                                             const std::optional<std::string>& overlay) {
    // With no maps the result is null rather than an empty table, and a chosen overlay has no
    // effect.
    if (maps.empty()) return nullptr;
    auto table = std::make_shared<SymbolTable>();
    if (overlay) table->choose_segment(*overlay);
    for (const SymbolMap& map : maps) {
        try {
            // What counts is whether text is present, not whether it has content: an empty string
            // is still taken as the map, and the file at the path is opened just when no text was
            // given.
            if (map.text)
                table->add_text(*map.text, map.path);
            else
                table->add_file(map.path, SpecialFiles::refuse);
        } catch (const FileError& e) {
            // The first map that fails ends the call, and the partly filled table is dropped with
            // it. Both engine errors become MapError, so a caller needs no engine type to catch
            // them; other exceptions pass through unchanged.
            throw MapError("File Error: " + e.errno_text());
        } catch (const SymbolFileError& e) {
            throw MapError(e.what());
        }
    }
    return table;
}

ListingChoices choices_of(const ListingOptions& options) {
    // Comes first so that a bad date is reported before any map file is opened.
    if (options.date) check_date(*options.date);
    ListingChoices choices{.style = style_of(options.form),
                           .labels = options.labels,
                           .cop_names = options.cop_names,
                           .bios_calls = options.bios_calls,
                           .data_refs = options.data_refs,
                           .analyze = options.analyze,
                           .gp = options.gp,
                           .symbols = read_maps(options.maps, options.overlay),
                           .input_path = options.input_name};
    if (options.date) {
        // A tm counts years from 1900 and months from 0, so 4 July 1998 becomes 98, 6 and 4. The
        // remaining fields, the weekday among them, stay zero. Without a date in the options, the
        // choice keeps its own default.
        std::tm tm{};
        tm.tm_year = options.date->year - 1900;
        tm.tm_mon = options.date->month - 1;
        tm.tm_mday = options.date->day;
        choices.date = tm;
    }
    return choices;
}

// The listing of the disassembler's range in the options' form, its text given to the sink.
void run(PSXDisassembler& dis, const ListingOptions& options, const Sink& sink) {
    // Settings are completed before the run starts, so an error in the date or the maps is thrown
    // while the sink has still received nothing.
    const RunSettings settings = run_settings(choices_of(options));
    ForwardingSink forward(sink);
    dis.run(settings, forward);
}

// The library's members of the header's fields, in the order of EXE_FIELDS.
constexpr std::uint32_t ExeHeader::*API_FIELDS[] = {
    &ExeHeader::text,   &ExeHeader::data,   &ExeHeader::pc0,    &ExeHeader::gp0,
    &ExeHeader::t_addr, &ExeHeader::t_size, &ExeHeader::d_addr, &ExeHeader::d_size,
    &ExeHeader::b_addr, &ExeHeader::b_size, &ExeHeader::s_addr, &ExeHeader::s_size,
    &ExeHeader::sp,     &ExeHeader::fp,     &ExeHeader::gp,     &ExeHeader::ret,
    &ExeHeader::base};
// Compares the lengths alone. Since the members all share one type, an exchanged pair would still
// compile and swap two values in read_header(), so the order has to be kept by hand.
static_assert(std::size(API_FIELDS) == std::size(EXE_FIELDS));

// Takes exactly "1" or "0"; words such as "true" and an empty value throw.
bool flag(const Setting& s) {
    if (s.value == "1") return true;
    if (s.value == "0") return false;
    throw std::invalid_argument(
        fmt::format("setting '{}' must be 1 or 0, not '{}'", s.name, s.value));
}

// gp's value: a decimal or 0x hexadecimal number of 32 bits.
std::uint32_t address_named(const Setting& s) {
    // strtoull needs a terminated string, which this copy guarantees.
    const std::string text(s.value);
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for a failure here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Each test covers a different case: empty text leaves end on the terminator and would read as
    // 0, "12x" stops at the x, and a number beyond 64 bits sets errno. The minus sign needs its
    // own test because strtoull accepts it and wraps the value around, which can bring it back
    // into the 32-bit range.
    if (text.empty() || *end != '\0' || errno != 0 || v > 0xFFFFFFFF || text[0] == '-')
        throw std::invalid_argument(
            fmt::format("setting '{}' must be a 32-bit number, not '{}'", s.name, s.value));
    return static_cast<std::uint32_t>(v);
}

Form form_named(const Setting& s) {
    // Names are matched exactly, case included.
    constexpr std::pair<std::string_view, Form> FORMS[] = {{"plain", Form::plain},
                                                           {"psig", Form::psig},
                                                           {"words", Form::words},
                                                           {"assembler", Form::assembler}};
    for (const auto& [name, form] : FORMS)
        if (s.value == name) return form;
    throw std::invalid_argument(fmt::format("unknown form '{}'", s.value));
}

Date date_named(const Setting& s) {
    Date d;
    // Splits the text into three numbers without judging them: 2024-02-30 gets through here and is
    // refused later by check_date(), with a DateError instead of invalid_argument.
    if (std::sscanf(std::string(s.value).c_str(), "%d-%d-%d", &d.year, &d.month, &d.day) != 3)
        throw std::invalid_argument(
            fmt::format("setting 'date' must be YYYY-MM-DD, not '{}'", s.value));
    return d;
}

// The options the settings give; what is not given keeps its default.
ListingOptions options_of(std::span<const Setting> settings) {
    ListingOptions o;
    // Settings apply in the order given. A repeated one replaces the earlier value, except for
    // "map", where each adds another map to the list. An unknown name throws, so a misspelt
    // setting is not silently ignored.
    for (const Setting& s : settings) {
        if (s.name == "form")
            o.form = form_named(s);
        else if (s.name == "labels")
            o.labels = flag(s);
        else if (s.name == "input_name")
            o.input_name = s.value;
        else if (s.name == "date")
            o.date = date_named(s);
        else if (s.name == "cop_names")
            o.cop_names = flag(s);
        else if (s.name == "bios_calls")
            o.bios_calls = flag(s);
        else if (s.name == "data_refs")
            o.data_refs = flag(s);
        else if (s.name == "analyze")
            o.analyze = flag(s);
        else if (s.name == "gp")
            o.gp = address_named(s);
        else if (s.name == "overlay")
            o.overlay = std::string(s.value);
        else if (s.name == "map")
            o.maps.push_back({.path = std::string(s.value),
                              .text = s.text ? std::optional<std::string>(*s.text) : std::nullopt});
        else
            throw std::invalid_argument(fmt::format("unknown setting '{}'", s.name));
    }
    return o;
}

}  // namespace

#define KORVELIN_TEXT(x) #x
// The second macro level is needed because # does not expand its operand. Passing the version
// macros through this one turns them into numbers first, and the adjacent literals then join, so
// 1, 2 and 3 give "1.2.3".
#define KORVELIN_VERSION_TEXT(a, b, c) KORVELIN_TEXT(a) "." KORVELIN_TEXT(b) "." KORVELIN_TEXT(c)
static_assert(VERSION == KORVELIN_VERSION_TEXT(KORVELIN_VERSION_MAJOR, KORVELIN_VERSION_MINOR,
                                               KORVELIN_VERSION_PATCH),
              "the header's version macros are the program's version");

std::string_view version() noexcept {
    return VERSION;
}

std::string decode_word(std::uint32_t word, std::int64_t address, Form form) {
    if (form == Form::assembler) {
        char text[gas::MAX_WORD_TEXT];
        // put_word() returns the length of what it wrote, and the string is built from that
        // length, so the buffer needs no terminator.
        return {text, gas::put_word(text, word, address, NO_TARGET_NAMES)};
    }
    // Form::words has no wording of its own for a single word and gives the same text as plain;
    // psig differs in how it spells a nop.
    return decode_text(word, address, form == Form::psig ? NopStyle::noop : NopStyle::nop);
}

void list_with(std::span<const std::uint8_t> bytes, std::int64_t address, bool whole_file,
               std::span<const Setting> settings, const Sink& sink) {
    // Read before the bytes are copied, so a bad setting costs nothing and leaves the sink
    // untouched.
    const ListingOptions options = options_of(settings);
    // The disassembler gets its own copy of the bytes, so memory use grows by the size of the
    // input.
    PSXDisassembler dis({bytes.begin(), bytes.end()});
    // For a whole file the address argument is not used; the range and start address are left to
    // the disassembler.
    if (!whole_file) {
        // The whole of the bytes, even when they begin as an executable does. (On new bytes
        // the range is the one the program lists given no range.)
        dis.set_start_pc(address);
        dis.set_start(std::int64_t{0});
        dis.set_end(static_cast<std::int64_t>(bytes.size()));
    }
    run(dis, options, sink);
}

namespace {

// The disassembler's range analysed, as the interface gives it.
ProgramStructure structure_of(const PSXDisassembler& dis, const ListingOptions& options) {
    ListingChoices choices = choices_of(options);
    // The analysis is the purpose of this call, so it is switched on even when the settings turn
    // it off. The other settings are still checked, and a bad date or map throws here as it does
    // for a listing.
    choices.analyze = true;
    const RunSettings settings = run_settings(choices);
    const auto found = dis.analyse(settings);
    ProgramStructure out;
    // A run without an analysis result gives an empty structure, not an error.
    if (!found) return out;
    for (const analysis::Function& f : found->functions) {
        // The range is checked before the cast, because a start of 0x180010000 would be cut to
        // 0x80010000 and take the name of another address. Such a function gets a generated name.
        const Symbol* s = settings.symbols && f.start >= 0 && f.start <= 0xFFFFFFFF
                              ? settings.symbols->find(static_cast<std::uint32_t>(f.start))
                              : nullptr;
        out.functions.push_back(
            {f.start, f.size, s ? std::string(s->name) : fmt::format("func_0x{:08X}", f.start)});
    }
    for (const analysis::DataRegion& d : found->data) {
        // A kind other than string or jump table is reported as words.
        const DataKind kind = d.kind == analysis::DataKind::string       ? DataKind::string
                              : d.kind == analysis::DataKind::jump_table ? DataKind::jump_table
                                                                         : DataKind::words;
        out.data.push_back({d.start, d.size, kind});
    }
    for (const analysis::JumpTable& j : found->jump_tables)
        out.jump_tables.push_back({j.start, j.jump, j.targets});
    return out;
}

}  // namespace

ProgramStructure analyze_with(std::span<const std::uint8_t> bytes, std::int64_t address,
                              bool whole_file, std::span<const Setting> settings) {
    const ListingOptions options = options_of(settings);
    PSXDisassembler dis({bytes.begin(), bytes.end()});
    if (!whole_file) {
        dis.set_start_pc(address);
        dis.set_start(std::int64_t{0});
        dis.set_end(static_cast<std::int64_t>(bytes.size()));
    }
    return structure_of(dis, options);
}

std::optional<ExeHeader> read_header(std::span<const std::uint8_t> file) {
    if (!PSXHeader::is_executable(file)) return std::nullopt;
    const PSXHeader h = PSXHeader::parse(file);
    // These two are copied by name because they are not in the field tables; the loop copies the
    // rest, pairing the two tables by index.
    ExeHeader exe{.id = h.id, .marker = h.marker};
    for (std::size_t i = 0; i < std::size(EXE_FIELDS); ++i)
        exe.*API_FIELDS[i] = h.*EXE_FIELDS[i].member;
    return exe;
}

// Defined out of line so that the exception's type information can have one home in the library.
DiscError::~DiscError() = default;

// Both members sit behind one pointer. The files are the interface's own copies of the disc's
// entries, made once in open(), which lets files() return a reference.
struct Disc::Impl {
    disc::Disc disc;
    std::vector<DiscFile> files;
};

namespace {

DiscFile file_of(const disc::DiscEntry& e) {
    return DiscFile{.path = e.path,
                    .lba = e.record.lba,
                    .size = e.record.size,
                    .directory = e.record.directory,
                    .form2 = e.mode2(),
                    .xa_attributes = e.record.xa};
}

// Runs a call into the disc reader, its errors as the interface's.
template <typename Call>
auto disc_call(Call&& call) {
    // Translates the disc reader's error alone; others, such as a failed allocation, pass through.
    // The auto return type drops references, so the caller receives a value of its own.
    try {
        return call();
    } catch (const disc::DiscError& e) {
        throw DiscError(e.what());
    }
}

}  // namespace

Disc::Disc(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because the unique_ptr needs the complete Impl
// to delete it. A disc that was moved from holds null and may just be assigned to or destroyed.
Disc::Disc(Disc&&) noexcept = default;
Disc& Disc::operator=(Disc&&) noexcept = default;
Disc::~Disc() = default;

Disc Disc::open(const std::string& path) {
    return disc_call([&] {
        auto impl = std::make_unique<Impl>(Impl{disc::Disc::open(path), {}});
        for (const disc::DiscEntry& e : impl->disc.files()) impl->files.push_back(file_of(e));
        return Disc(std::move(impl));
    });
}

std::string Disc::volume_id() const {
    return impl_->disc.volume().volume_id;
}

std::string Disc::system_id() const {
    return impl_->disc.volume().system_id;
}

// The reference stays good when the Disc is moved, since the list lives in the heap object that
// moves along with it.
const std::vector<DiscFile>& Disc::files() const {
    return impl_->files;
}

// An unknown path is an ordinary answer here, while read() treats it as an error.
std::optional<DiscFile> Disc::find(std::string_view path) const {
    const disc::DiscEntry* e = impl_->disc.find(path);
    if (!e) return std::nullopt;
    return file_of(*e);
}

std::optional<std::string> Disc::boot_line() const {
    if (!impl_->disc.boot_line()) return std::nullopt;
    return impl_->disc.boot_line()->line;
}

DiscFile Disc::boot_file() const {
    return disc_call([&] { return file_of(impl_->disc.boot_file()); });
}

std::vector<std::uint8_t> Disc::read(const DiscFile& file) const {
    return disc_call([&] {
        const disc::DiscEntry* e = impl_->disc.find(file.path);
        // The entry is looked up again by path, and its sector must agree too: a file listed at
        // sector 24 is refused when this disc has that path at 23. The engine's error type is
        // thrown on purpose, because disc_call() turns it into the interface's.
        if (!e || e->record.lba != file.lba)
            throw disc::DiscError("the file '" + escape_controls(file.path) +
                                  "' is not on this disc");
        // Reads by the disc's own entry, so a size altered in the caller's record has no effect.
        return impl_->disc.read(*e);
    });
}

std::vector<std::string> Disc::warnings() const {
    return impl_->disc.warnings();
}

}  // namespace korvelin::api
