/*
 * Reads whole files into memory up to a size limit, writes text through a buffer, and compares
 * paths by the file they lead to. Failures in reading and writing leave as FileError with the path
 * and an errno value, or 0 where no system error applies. A TextFileWriter collects text in
 * write(), hands it on through flush() and put(), and must be finished with close(): the
 * destructor only releases the stream and drops what is still buffered.
 */
#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvelin {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool CRLF = true;
#else
constexpr bool CRLF = false;
#endif

// Paths are UTF-8 text everywhere in the program.
fs::path to_path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

[[noreturn]] void fail(const std::string& path, int code) {
    throw FileError(path, code, std::strerror(code));
}

constexpr std::size_t CHUNK = std::size_t{1} << 20;

#ifndef _WIN32
// Owns one descriptor, so that each exception thrown while reading still closes it. Copying is
// barred because two owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads until the end rather than trusting the expected size, as a pipe has none and a file may
// grow meanwhile. The buffer starts at 1 MiB or more, doubles when full up to MAX_INPUT_BYTES, and
// is cut to the bytes received at the end.
void read_all(int fd, const std::string& path, std::vector<std::uint8_t>& data,
              std::size_t expected) {
    data.resize(std::max<std::size_t>(expected, CHUNK));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() >= MAX_INPUT_BYTES) fail(path, EFBIG);
            data.resize(std::min<std::uint64_t>(data.size() * 2, MAX_INPUT_BYTES));
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
}
#endif

}  // namespace

FileError::FileError(std::string path, int code, std::string message)
    : std::runtime_error(std::move(message)), path_(std::move(path)), code_(code) {}

// Without a system error the "[Errno N]" part is left out.
std::string FileError::errno_text() const {
    if (code_ == 0) return fmt::format("{}: '{}'", what(), path_);
    return fmt::format("[Errno {}] {}: '{}'", code_, what(), path_);
}

#ifndef _WIN32
std::vector<std::uint8_t> read_file(const std::string& path, SpecialFiles special) {
    if (path.empty()) fail(path, ENOENT);
    struct stat st {};
    // The type is checked before opening, because opening a device or a FIFO can itself block or
    // have effects.
    if (::stat(path.c_str(), &st) != 0) fail(path, errno);
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(pipe && special == SpecialFiles::allow_pipes)) {
        throw FileError(path, 0, "Not a regular file");
    }
    // A FIFO is opened blocking only when pipes are wanted: then it waits for its writer, as
    // any program reading a pipe does. Anything else is opened so that open() cannot block.
    const int flags = O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK);
    const Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) fail(path, errno);
    if (::fstat(fd.get(), &st) != 0) fail(path, errno);  // the file may have changed since
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    // A FIFO passes only if the path was already one at the first check, since that decided
    // whether pipes were allowed and how to open it.
    if (!S_ISREG(st.st_mode) && !(S_ISFIFO(st.st_mode) && pipe)) {
        throw FileError(path, 0, "Not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES) fail(path, EFBIG);
    std::vector<std::uint8_t> data;
    // The extra byte leaves room for the last read, which returns 0 at the end; a 3 MiB file would
    // otherwise fill the buffer and double it to 6 MiB first.
    read_all(fd.get(), path, data,
             S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 0);
    return data;
}
#else
std::vector<std::uint8_t> read_file(const std::string& path, SpecialFiles) {
    if (path.empty()) fail(path, ENOENT);
    const fs::path p = to_path(path);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (status.type() == fs::file_type::not_found) fail(path, ENOENT);
    if (status.type() == fs::file_type::directory) fail(path, EACCES);
    if (!ec && status.type() != fs::file_type::regular) {
        throw FileError(path, 0, "Not a regular file");
    }
    std::FILE* f = _wfopen(p.c_str(), L"rb");
    if (!f) fail(path, errno);
    std::vector<std::uint8_t> data;
    std::size_t used = 0;
    for (;;) {
        // Also true on the first pass, when both are 0, and then allocates the first 1 MiB.
        if (used == data.size()) {
            if (data.size() >= MAX_INPUT_BYTES) {
                std::fclose(f);
                fail(path, EFBIG);
            }
            data.resize(std::min<std::uint64_t>(std::max(data.size() * 2, CHUNK), MAX_INPUT_BYTES));
        }
        const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f);
        used += n;
        if (n == 0) break;
    }
    const bool bad = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int code = errno;
    std::fclose(f);
    if (bad) fail(path, code ? code : EIO);
    data.resize(used);
    return data;
}
#endif

// A path that does not exist or cannot be examined sets ec, and the answer is then false rather
// than an exception.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(to_path(a), to_path(b), ec) && !ec;
}

// ---- TextFileWriter --------------------------------------------------------------------------

TextFileWriter::TextFileWriter(const std::string& path) : path_(path), buffer_(CHUNK) {
    if (path.empty()) fail(path, ENOENT);
    // Cleared so that an old value is not taken for the cause; if the call fails without setting
    // errno, EIO is reported.
    errno = 0;
#ifdef _WIN32
    file_ = _wfopen(to_path(path).c_str(), L"wb");
#else
    file_ = std::fopen(path.c_str(), "wb");
#endif
    if (!file_) fail(path, errno ? errno : EIO);
    std::setvbuf(file_, nullptr, _IONBF, 0);  // our own buffer does the batching
}

TextFileWriter::~TextFileWriter() {
    if (file_) std::fclose(file_);
}

void TextFileWriter::put(const char* data, std::size_t n) {
    if (n == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, n, file_) != n) fail(path_, errno ? errno : EIO);
}

// used_ is reset only after put() has succeeded.
void TextFileWriter::flush() {
    put(buffer_.data(), used_);
    used_ = 0;
}

void TextFileWriter::write(std::string_view text) {
    if (!file_) fail(path_, EBADF);
    if constexpr (CRLF) {
        for (const char c : text) {
            // Room for two bytes is needed because a line feed becomes CR LF.
            if (used_ + 2 > buffer_.size()) flush();
            if (c == '\n') buffer_[used_++] = '\r';
            buffer_[used_++] = c;
        }
    } else {
        // Text of at least half the buffer, 512 KiB, goes straight to the file without being
        // copied.
        if (text.size() >= buffer_.size() / 2) {
            flush();  // keep the order: what is buffered goes first
            put(text.data(), text.size());
            return;
        }
        // The text is shorter than half the buffer here, so it fits after a flush.
        if (used_ + text.size() > buffer_.size()) flush();
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
}

// A second call does nothing. If the flush throws, file_ is still set and the destructor closes
// it.
void TextFileWriter::close() {
    if (!file_) return;
    flush();
    std::FILE* f = file_;
    // Cleared before fclose, which ends the stream even when it fails, so the destructor cannot
    // close it again.
    file_ = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) fail(path_, errno ? errno : EIO);
}

}  // namespace korvelin
