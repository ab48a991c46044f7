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

namespace analysis {
struct ProgramStructure;
}

// A range of file positions, [start, end).
struct FileRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    friend bool operator==(const FileRange&, const FileRange&) = default;
};

// What a run lists of a range: the part that lies in the data, cut to whole words.
struct ListedRange {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::size_t words = 0;
    friend bool operator==(const ListedRange&, const ListedRange&) = default;
};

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

    // Runs the listing of a range (by default the object's) into the sink. Every way of making
    // a listing goes through here; it lists listed(range) and changes no setting.
    void run(const RunSettings& settings, ListingSink& sink, FileRange range);
    void run(const RunSettings& settings, ListingSink& sink) { run(settings, sink, range()); }

    // Runs the listing and keeps it in memory: lines() afterwards.
    const Listing& process(const RunSettings& settings = {});
    const Listing& process(const RunSettings& settings, FileRange range);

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
    FileRange range() const { return {start_, end_}; }
    // What a run lists of a range.
    ListedRange listed(FileRange range) const;
    ListedRange listed() const { return listed(range()); }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    std::int64_t size() const { return size_; }
    std::int64_t start_pc() const { return start_pc_; }
    const Listing& lines() const { return lines_; }
    // The analysis of the range's words that the settings ask for, with their inputs (the
    // header's pc0 and gp0, the settings' gp and symbols); none when they ask for none or the
    // range holds no word.
    std::shared_ptr<const analysis::ProgramStructure> analyse(const RunSettings& settings) const;
    // The program structure of the last run with an analysis (RunSettings::analysis), or none.
    const analysis::ProgramStructure* structure() const { return structure_.get(); }

  private:
    // The analysis of a listed range's words when the settings ask for one, else none.
    std::shared_ptr<const analysis::ProgramStructure> analyse(const RunSettings& settings,
                                                              const ListedRange& range) const;

    // What the last run was, so that it can be made again.
    struct LastRun {
        RunSettings settings;
        FileRange range;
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
    std::shared_ptr<const analysis::ProgramStructure> structure_;
};

// The PSIG header lines for a run.
std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc);

// The date a run's header shows: the one its settings give, else today's local date.
std::tm run_date(const RunStart& run);

}  // namespace korvelin
