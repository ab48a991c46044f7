// The library's interface (include/korvelin/korvelin.hpp) over the engine. Every call into the
// engine's own classes is in this file, so the engine can change beneath a stable interface.

#include <korvelin/korvelin.hpp>

#include <ctime>
#include <vector>

#include "decoder.hpp"
#include "disassembler.hpp"
#include "listing.hpp"
#include "listing_form.hpp"
#include "ps1_settings.hpp"
#include "psx_header.hpp"
#include "version.hpp"

namespace korvelin::api {

namespace {

// Passes a run's text on to the caller's sink a buffer at a time, so that no listing is held
// whole.
class ForwardingSink : public PassingSink {
  public:
    explicit ForwardingSink(const Sink& sink) : sink_(sink) {}

  protected:
    void put(std::string_view text) override { sink_(text); }

  private:
    const Sink& sink_;
};

ListingForm form_of(Form form) {
    switch (form) {
        case Form::psig:
            return PSIG_FORM;
        case Form::words:
            return WORDS_FORM;
        case Form::plain:
            break;
    }
    return PLAIN_FORM;
}

// The listing of the disassembler's range in the options' form, its text given to the sink.
void run(PSXDisassembler& dis, const ListingOptions& options, const Sink& sink) {
    if (options.date) {
        std::tm tm{};
        tm.tm_year = options.date->year - 1900;
        tm.tm_mon = options.date->month - 1;
        tm.tm_mday = options.date->day;
        dis.set_date_override(tm);
    }
    RunSettings settings;
    settings.form = with_labels(form_of(options.form), options.labels);
    settings.input_path = options.input_name;
    if (options.cop_names) use_cop_names(settings);
    if (options.bios_calls) use_bios_calls(settings);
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
static_assert(std::size(API_FIELDS) == std::size(EXE_FIELDS));

std::string collected(const auto& list_into) {
    std::string text;
    list_into([&](std::string_view piece) { text += piece; });
    return text;
}

}  // namespace

std::string_view version() noexcept {
    return VERSION;
}

std::string decode_word(std::uint32_t word, std::int64_t address, Form form) {
    DecodeState state;
    state.pc = address;
    return decode(word, state, form == Form::psig ? NopStyle::noop : NopStyle::nop);
}

void list(std::span<const std::uint8_t> code, std::int64_t address, const ListingOptions& options,
          const Sink& sink) {
    PSXDisassembler dis({code.begin(), code.end()});
    // The whole of the bytes, even when they begin as an executable does.
    dis.set_start_pc(address);
    dis.set_start(std::int64_t{0});
    dis.set_end(static_cast<std::int64_t>(code.size()));
    run(dis, options, sink);
}

std::string list(std::span<const std::uint8_t> code, std::int64_t address,
                 const ListingOptions& options) {
    return collected([&](const Sink& sink) { list(code, address, options, sink); });
}

void list_file(std::span<const std::uint8_t> file, const ListingOptions& options,
               const Sink& sink) {
    // The disassembler's range on new bytes is the one the program lists given no range.
    PSXDisassembler dis({file.begin(), file.end()});
    run(dis, options, sink);
}

std::string list_file(std::span<const std::uint8_t> file, const ListingOptions& options) {
    return collected([&](const Sink& sink) { list_file(file, options, sink); });
}

std::optional<ExeHeader> read_header(std::span<const std::uint8_t> file) {
    if (!PSXHeader::is_executable(file)) return std::nullopt;
    const PSXHeader h = PSXHeader::parse(file);
    ExeHeader exe{.id = h.id, .marker = h.marker};
    for (std::size_t i = 0; i < std::size(EXE_FIELDS); ++i)
        exe.*API_FIELDS[i] = h.*EXE_FIELDS[i].member;
    return exe;
}

}  // namespace korvelin::api
