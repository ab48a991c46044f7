#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// A failure to read or write a file. code() is the system's errno value, or 0 when the
// failure has no system error (see what()).
class FileError : public std::runtime_error {
  public:
    FileError(std::string path, int code, std::string message);
    const std::string& path() const { return path_; }
    int code() const { return code_; }
    // "[Errno N] message: 'path'"
    std::string errno_text() const;

  private:
    std::string path_;
    int code_;
};

enum class SpecialFiles {
    refuse,      // only regular files; never blocks (for the window, which loads at each keystroke)
    allow_pipes  // regular files and pipes/FIFOs, read to their end
};

// Largest input read into memory; a larger regular file or a pipe that goes on is refused.
inline constexpr std::uint64_t MAX_INPUT_BYTES = std::uint64_t{4} << 30;

// Reads a whole file. Devices such as /dev/zero or a terminal are refused, as are folders.
std::vector<std::uint8_t> read_file(const std::string& path,
                                    SpecialFiles special = SpecialFiles::allow_pipes);

// Creates or truncates a file and writes text to it, "\n" as the host's line end. Every failure
// (creating, writing, a full disk, closing) throws FileError; nothing is reported as written
// until close() has returned.
class TextFileWriter {
  public:
    explicit TextFileWriter(const std::string& path);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void write(std::string_view text);
    void close();

  private:
    void flush();
    void put(const char* data, std::size_t n);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// True when both paths name the same existing file (also through links).
bool same_file(const std::string& a, const std::string& b);

}  // namespace korvelin
