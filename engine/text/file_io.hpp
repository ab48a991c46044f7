#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// A failure to read or write a file. code() is the system's errno value, or 0 when the
// failure has no system error (see what()).
class FileError : public std::runtime_error {
  public:
    // note, when given, follows the path in errno_text(), in brackets.
    FileError(std::string path, int code, std::string message, bool left_unchanged = false,
              std::string note = {});
    const std::string& path() const { return path_; }
    int code() const { return code_; }
    // True for a failed write that left the file at path() exactly as it was before.
    bool left_unchanged() const { return left_unchanged_; }
    // "[Errno N] message: 'path'", control characters of the path written as \xNN
    std::string errno_text() const;

  private:
    std::string path_;
    int code_;
    bool left_unchanged_;
    std::string note_;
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

// Reads a file a piece at a time, with the checks of read_file(): for a file that need not be
// held whole.
class FileReader {
  public:
    explicit FileReader(const std::string& path, SpecialFiles special = SpecialFiles::allow_pipes);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The size of a regular file as it was opened; nothing for a pipe.
    std::optional<std::uint64_t> size() const { return size_; }
    // Reads n bytes into out, fewer only where the file ends; past MAX_INPUT_BYTES in all, and
    // on any other failure, throws FileError.
    std::size_t read(std::uint8_t* out, std::size_t n);
#ifndef _WIN32
    // Reads n bytes at offset into out, fewer only where the file ends, without moving on what
    // read() reads next; safe on several threads at once. Throws FileError.
    std::size_t read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;
#endif

  private:
    std::string path_;
#ifdef _WIN32
    std::FILE* file_ = nullptr;
#else
    int fd_ = -1;
#endif
    std::optional<std::uint64_t> size_;
    std::uint64_t total_ = 0;
};

// A whole file in memory, for large files read once (signature files): a regular file's bytes
// are on huge pages where the system has them (see allocate_pages()), which took reading the
// 14 MB file of 10,000 signatures of the bench from 17-29 to 3-7 ms, as the pages of a vector
// are touched one by one, first to be zeroed and then by the read. Anything else is read as
// read_file() reads it. (A large file of Korvelin's signature format is not read whole at
// all: see read_signature_file_at().)
class FileText {
  public:
    FileText() = default;
    ~FileText();
    FileText(FileText&& other) noexcept;
    FileText& operator=(FileText&& other) noexcept;

    std::span<const std::uint8_t> bytes() const {
        return pages_ ? std::span<const std::uint8_t>(pages_, size_) : vector_;
    }
    std::string_view text() const {
        const auto b = bytes();
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }

  private:
    friend FileText read_file_text(const std::string& path, SpecialFiles special);
    std::uint8_t* pages_ = nullptr;  // from allocate_pages(capacity_)
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<std::uint8_t> vector_;  // where pages_ is null
};

// Reads a whole file with the checks of read_file().
FileText read_file_text(const std::string& path, SpecialFiles special = SpecialFiles::allow_pipes);

// The first n bytes of a regular file (all of it when shorter); empty for anything else and
// when it cannot be read. Never blocks.
std::vector<std::uint8_t> read_file_start(const std::string& path, std::size_t n);

// True when a TextFileWriter on path writes a new file and puts it in place of path only once
// it is complete; false where it writes path directly (see TextFileWriter).
bool replaced_whole(const std::string& path);

// Writes text to a file, "\n" as the host's line end, whole or not at all. The text goes to a
// new file beside the target, which replaces the target only in close(): a failure, an
// exception or SIGINT, SIGTERM, SIGHUP or SIGQUIT before then removes the new file and leaves the
// target as it was, and of several writers of one target the last to close wins whole. The
// target is path, or the file at the end of path's symbolic links; it keeps its permission
// bits. A path that is not a regular file (a device, a FIFO, a terminal) or that is the
// program's own standard output or error is written directly, as it is opened. Every failure
// throws FileError, with left_unchanged() set where the target is untouched; nothing is
// written until close() has returned.
class TextFileWriter {
  public:
    explicit TextFileWriter(const std::string& path);
    ~TextFileWriter();
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    void write(std::string_view text);
    void close();

  private:
    void open_direct(int stream);
    void open_new_file();
    void flush();
    void put(const char* data, std::size_t n);
    void finish();
    void put_in_place();
    void discard() noexcept;
    void close_folder() noexcept;
    [[noreturn]] void fail(int code) const;

    std::string path_;         // as given, for messages
    std::string target_;       // the file replaced at close(); empty when writing directly
    std::string temp_;         // the new file, while it exists (its name in the folder, on POSIX)
    std::string target_name_;  // the target's name in its folder (POSIX)
    int folder_fd_ = -1;       // the target's folder, open while the new file is made (POSIX)
    int fd_ = -1;
    int pending_slot_ = -1;  // where the signal handlers find temp_
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// True when both paths name the same existing file (also through links).
bool same_file(const std::string& a, const std::string& b);

// True when TextFileWriters on both paths would write the same file: same_file(), or, for a
// file not there yet, the same folder and name once links are followed (also a dangling link to
// the other path).
bool same_written_file(const std::string& a, const std::string& b);

}  // namespace korvelin
