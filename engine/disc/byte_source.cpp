#include "byte_source.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "sector_source.hpp"

#ifdef _WIN32
#include <cstdio>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvelin::disc {
namespace {

class MemoryBytes final : public ByteSource {
  public:
    explicit MemoryBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

std::string open_failure(const std::string& path, int error) {
    return fmt::format("cannot open '{}': {}", path, std::strerror(error));
}

#ifdef _WIN32
// Windows has no pread in its C library: one stream, one reader at a time.
class FileBytes final : public ByteSource {
  public:
    explicit FileBytes(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
        if (!file_) throw DiscError(open_failure(path, errno));
        if (_fseeki64(file_, 0, SEEK_END) != 0) throw DiscError(open_failure(path, errno));
        size_ = static_cast<std::uint64_t>(_ftelli64(file_));
    }
    ~FileBytes() override { std::fclose(file_); }
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) return false;
        const std::lock_guard lock(mutex_);
        if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) return false;
        return std::fread(out.data(), 1, out.size(), file_) == out.size();
    }

  private:
    std::FILE* file_;
    std::uint64_t size_ = 0;
    mutable std::mutex mutex_;
};
#else
class FileBytes final : public ByteSource {
  public:
    explicit FileBytes(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        if (fd_ < 0) throw DiscError(open_failure(path, errno));
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            ::close(fd_);
            throw DiscError(open_failure(path, error));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw DiscError(fmt::format("'{}' is not a regular file", path));
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileBytes() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) return false;
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_ = 0;
};
#endif

}  // namespace

std::unique_ptr<ByteSource> open_file_bytes(const std::string& path) {
    return std::make_unique<FileBytes>(path);
}

std::unique_ptr<ByteSource> memory_bytes(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryBytes>(std::move(bytes));
}

}  // namespace korvelin::disc
