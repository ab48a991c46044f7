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

#include "decoder.hpp"
#include "psx_header.hpp"
#include "version.hpp"

namespace korvelin {

class TextFileWriter;

// The listing of one run: its final text, held in a few large blocks.
class Listing {
  public:
    Listing();
    ~Listing();
    Listing(Listing&&) noexcept;
    Listing& operator=(Listing&&) noexcept;

    // Number of lines, header and label lines included.
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // Calls f with every line in order, each ending in "\n". With chunked set, consecutive
    // lines come as one piece.
    void for_each(const std::function<void(std::string_view)>& f, bool chunked = false) const;

    // Lines [first, first + count) of the merged listing, each with its "\n".
    std::vector<std::string> lines(std::size_t first = 0,
                                   std::size_t count = static_cast<std::size_t>(-1)) const;
    // The whole listing as one text.
    std::string text() const;
    // Writes the listing's text; throws FileError.
    void write_to(TextFileWriter& writer) const;

    struct Impl;  // storage, private to the engine

  private:
    friend class PSXDisassembler;
    std::unique_ptr<Impl> impl_;
};

class PSXDisassembler {
  public:
    explicit PSXDisassembler(std::vector<std::uint8_t> data = {});

    void set_bytes(std::vector<std::uint8_t> data);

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

    // Runs the listing over the clamped range and returns it. input_path is used only for the
    // file name in the PSIG header.
    const Listing& process(std::string_view input_path = {}, bool no_labels = false,
                           bool psig = false);

    // Writes the last listing as UTF-8 with the host's line end. Throws FileError.
    void write_to_file(const std::string& output_path) const;

    // process and write_to_file in one: the same text, written to the file as it is made, so a
    // listing of any size needs only a little memory. The listing is not kept (lines() is
    // empty afterwards). Throws FileError.
    void write_listing(const std::string& output_path, std::string_view input_path = {},
                       bool no_labels = false, bool psig = false);

    const std::vector<std::uint8_t>& in_bytes() const { return in_bytes_; }
    const std::optional<PSXHeader>& header() const { return header_; }
    std::int64_t start() const { return start_; }
    std::int64_t end() const { return end_; }
    std::int64_t size() const { return size_; }
    std::int64_t start_pc() const { return start_pc_; }
    const Listing& lines() const { return lines_; }

    // The date used in the PSIG header; the local date of the run when unset (tests inject one).
    void set_date_override(std::optional<std::tm> date) { date_override_ = date; }

  private:
    void run(std::string_view input_path, bool no_labels, bool psig, TextFileWriter* sink);

    std::vector<std::uint8_t> in_bytes_;
    std::optional<PSXHeader> header_;
    std::int64_t start_ = 0;
    std::int64_t end_ = 0;
    std::int64_t size_ = 0;
    std::int64_t start_pc_ = START_ADDR;
    Listing lines_;
    std::optional<std::tm> date_override_;
};

// The last component of a path: what follows its last / or \ or drive prefix.
std::string_view path_file_name(std::string_view path);

// The PSIG header lines for a run.
std::string psig_header(const std::tm& date, std::string_view input_path, std::int64_t code_start,
                        std::int64_t start_pc);

}  // namespace korvelin
