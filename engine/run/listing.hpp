#pragma once

// Where a listing run's text goes. The run writes whole lines into room that its sink hands
// out: an in-memory Listing, or a PassingSink that hands the text on as it comes (to a file, to
// the library's caller).

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.hpp"

namespace korvelin {

class ListingSink {
  public:
    virtual ~ListingSink() = default;
    // The run begins with these header lines (possibly none).
    virtual void begin(std::string_view header, std::size_t header_lines) = 0;
    // Room for the next lines: at least `min` bytes. About `rest` more bytes will follow, so
    // a sink that keeps the text can size its storage.
    virtual std::span<char> room(std::size_t min, std::size_t rest) = 0;
    // The text written into the last room ends at `end`.
    virtual void used(char* end) = 0;
    // The run is complete; it wrote this many instruction and label lines after the header.
    virtual void finish(std::size_t lines) = 0;
};

// The listing of one run, kept in memory: its text, held in a few large blocks.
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

    // Lines [first, first + count) of the listing, each with its "\n".
    std::vector<std::string> lines(std::size_t first = 0,
                                   std::size_t count = static_cast<std::size_t>(-1)) const;
    // The whole listing as one text.
    std::string text() const;

    // A sink that fills this listing anew, reusing its storage.
    ListingSink& sink();

    struct Impl;  // storage, private to the engine

  private:
    std::unique_ptr<Impl> impl_;
};

// A sink that hands the text on as it comes, a buffer at a time, to put(): a listing of any
// size needs only a little memory.
class PassingSink : public ListingSink {
  public:
    PassingSink();
    ~PassingSink() override;

    void begin(std::string_view header, std::size_t header_lines) override;
    std::span<char> room(std::size_t min, std::size_t rest) override;
    void used(char* end) override;
    void finish(std::size_t lines) override;

  protected:
    // Takes the next piece of text: whole lines.
    virtual void put(std::string_view text) = 0;

  private:
    struct Free {
        void operator()(char* p) const;
    };
    std::unique_ptr<char, Free> buffer_;
    std::size_t used_ = 0;
};

// A sink that writes the text to a file as it comes. The file is complete when close()
// returns; every failure throws FileError.
class FileSink : public PassingSink {
  public:
    explicit FileSink(const std::string& path) : writer_(path) {}

    // Text outside a run, such as a kept listing's.
    void write(std::string_view text) { writer_.write(text); }
    void close() { writer_.close(); }

  protected:
    void put(std::string_view text) override { writer_.write(text); }

  private:
    TextFileWriter writer_;
};

}  // namespace korvelin
