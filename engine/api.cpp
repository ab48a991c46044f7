// The library's interface (include/korvelin/korvelin.hpp) over the engine. Every call into the
// engine's own classes is in this file, so the engine can change beneath a stable interface.

#include <korvelin/korvelin.hpp>

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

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

// A date of the calendar with a four-digit year, as the PSIG header shows it; else throws
// std::invalid_argument, before anything reaches the sink.
void check_date(const Date& date) {
    const bool ok =
        date.year >= 1 && date.year <= 9999 && date.month >= 1 && date.month <= 12 &&
        date.day >= 1 && date.day <= 31 &&
        std::chrono::year_month_day{std::chrono::year{date.year},
                                    std::chrono::month{static_cast<unsigned>(date.month)},
                                    std::chrono::day{static_cast<unsigned>(date.day)}}
            .ok();
    if (!ok) {
        throw std::invalid_argument(
            fmt::format("ListingOptions::date: year {}, month {}, day {} is no date from year 1 "
                        "to 9999",
                        date.year, date.month, date.day));
    }
}

// The listing of the disassembler's range in the options' form, its text given to the sink.
void run(PSXDisassembler& dis, const ListingOptions& options, const Sink& sink) {
    if (options.date) {
        check_date(*options.date);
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
    return ExeHeader{h.id,     h.text,   h.data,   h.pc0,    h.gp0,    h.t_addr, h.t_size,
                     h.d_addr, h.d_size, h.b_addr, h.b_size, h.s_addr, h.s_size, h.sp,
                     h.fp,     h.gp,     h.ret,    h.base,   h.marker};
}

}  // namespace korvelin::api
