#pragma once

// A file read at any position from several threads at once, a piece at a time: a disc image is
// never read whole.

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace korvelin::disc {

class RandomAccessFile {
  public:
    // Opens a regular file for reading. Throws DiscError naming the path and the system's
    // reason.
    explicit RandomAccessFile(const std::string& path);
    ~RandomAccessFile();
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Fills out from the byte at offset. Throws DiscError when the file ends first or the read
    // fails.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const;

  private:
    std::string path_;
    std::uint64_t size_ = 0;
#ifdef _WIN32
    void* file_ = nullptr;  // FILE*, read under the lock
    mutable std::mutex lock_;
#else
    int fd_ = -1;
#endif
};

}  // namespace korvelin::disc
