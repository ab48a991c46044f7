/*
 * Opens one disc image file and reads byte ranges of it on demand, with two builds of the same
 * class. On Windows the ranges share one stream position, so a lock keeps threads apart; elsewhere
 * each call carries its own offset and needs no lock. Either way a read fills the whole span or
 * throws DiscError through fail().
 */
#include "random_access_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "psx_header.hpp"
#include "sector_source.hpp"
#include "text.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvelin::disc {

namespace {

// A code of 0 stands for a file that ended before the span was full, since the system has no error
// number for that.
[[noreturn]] void fail(const std::string& path, std::string_view what, int code) {
    throw DiscError(fmt::format("cannot {} '{}': {}", what, escape_controls(path),
                                code ? std::strerror(code) : "it ends early"));
}

}  // namespace

#ifdef _WIN32

RandomAccessFile::RandomAccessFile(const std::string& path) : path_(path) {
    const std::filesystem::path p(std::u8string(path.begin(), path.end()));
    std::error_code ec;
    // EINVAL is used where the query itself worked but found something other than a regular file.
    if (!std::filesystem::is_regular_file(p, ec)) fail(path, "read", ec ? ec.value() : EINVAL);
    std::FILE* f = _wfopen(p.c_str(), L"rb");
    if (!f) fail(path, "open", errno);
    file_ = f;
    size_ = std::filesystem::file_size(p, ec);
}

RandomAccessFile::~RandomAccessFile() {
    if (file_) std::fclose(static_cast<std::FILE*>(file_));
}

void RandomAccessFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // The lock must cover both the seek and the read, or another thread could move the position
    // between them.
    const std::lock_guard<std::mutex> hold(lock_);
    auto* f = static_cast<std::FILE*>(file_);
    if (_fseeki64(f, static_cast<long long>(offset), SEEK_SET) != 0) fail(path_, "read", errno);
    if (std::fread(out.data(), 1, out.size(), f) != out.size())
        fail(path_, "read", std::ferror(f) ? EIO : 0);
}

#else

RandomAccessFile::RandomAccessFile(const std::string& path) : path_(path) {
    // Non-blocking, so that a FIFO named by a sheet cannot hang the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) fail(path, "open", errno);
    struct stat st {};
    // The check is made on the open descriptor, so it describes the very file that later reads
    // use.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd_);
        fd_ = -1;
        fail(path, "read", code);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

RandomAccessFile::~RandomAccessFile() {
    if (fd_ >= 0) ::close(fd_);
}

// pread may return fewer bytes than asked, so the loop goes on from where it stopped: if 2000 of
// 2352 bytes arrive, the next call asks for 352 at offset + 2000.
void RandomAccessFile::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path_, "read", errno);
        // Zero bytes means the end of the file; without this test the loop would never finish.
        if (n == 0) fail(path_, "read", 0);
        done += static_cast<std::size_t>(n);
    }
}

#endif

}  // namespace korvelin::disc
