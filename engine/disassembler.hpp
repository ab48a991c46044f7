#pragma once

// PSXDisassembler: input data, executable header, address map, range, listing and writing.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing.hpp"
#include "listing_form.hpp"
#include "psx_header.hpp"
#include "version.hpp"

namespace korvelin {

// Input bytes that several disassemblers read, none writes: a window's runs on other threads
// share the loaded file instead of copying it.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class PSXDisassembler {
  public:
    explicit PSXDisassembler(std::vector<std::uint8_t> data = {});
    explicit PSXDisassembler(SharedBytes data);

    void set_bytes(std::vector<std::uint8_t> data);
    void set_bytes(SharedBytes data);

    // Each setter reads number text and throws NumberTextError without changing anything when
    // the text is not number text. Afterwards size == end - start.
    void set_start_pc(std::optional<std::string_view> text = std::nullopt);
    void set_start(std::string_view text);
    void set_end(std::string_view text);
    void set_start_ram(std::string_view text);
    void set_end_ram(std::string_view text);
    void set_size(std::string_view text);

    // The same setters with a value instead of number text.
    void set_start_pc(std::int64_t value);
    void set_start(std::int64_t value);
    void set_end(std::int64_t value);
    void set_start_ram(std::int64_t value);
    void set_end_ram(std::int64_t value);
    void set_size(std::int64_t value);

    // Runs the listing over the clamped range into the sink. Every way of making a listing
    // goes through here.
    void run(const RunSettings& settings, ListingSink& sink);

    // Runs the listing and keeps it in memory: lines() afterwards.
    const Listing& process(const RunSettings& settings = {});

    // Runs the listing into a file as it is made, so a listing of any size needs only a little
    // memory; lines() is empty afterwards. Throws FileError.
    void write_listing(const std::string& output_path, const RunSettings& settings = {});

    // The labels that a run with these settings writes, lowest address first: those of the
    // targets in the range when the form makes labels, and the named addresses of the range.
    std::vector<RunLabel> labels(const RunSettings& settings);

    // Writes the listing of the last run to a file: the kept one, or, after write_listing,
    // the same run again over the same range. Throws FileError.
    void write_to_file(const std::string& output_path);

    const std::vector<std::uint8_t>& in_bytes() const { return *in_bytes_; }
    const SharedBytes& shared_bytes() const { return in_bytes_; }
    const std::optional<PSXHeader>& header() const { return header_; }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    std::int64_t size() const { return size_; }
    std::int64_t start_pc() const { return start_pc_; }
    const Listing& lines() const { return lines_; }

    // The date used in the PSIG header; the local date of the run when unset (tests inject one).
    void set_date_override(std::optional<std::tm> date) { date_override_ = date; }

  private:
    // Clamps the range to whole words of the data and returns their number.
    std::size_t clamp_range();

    // What the last run was, so that it can be made again.
    struct LastRun {
        RunSettings settings;
        std::int64_t start = 0, end = 0;
        bool kept = false;  // its text is in lines_
    };

    SharedBytes in_bytes_;  // never null
    std::optional<PSXHeader> header_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    std::int64_t size_ = 0;
    std::int64_t start_pc_ = START_ADDR;
    Listing lines_;
    std::optional<LastRun> last_run_;
    std::optional<std::tm> date_override_;
};

// The last component of a path: what follows its last / or \ or drive prefix.
std::string_view path_file_name(std::string_view path);

// The PSIG header lines for a run.
std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc);

}  // namespace korvelin
