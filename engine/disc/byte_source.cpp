/*
 * Serves reads at any offset from a vector in memory or from a file, with one factory for each,
 * both hiding their class behind ByteSource.
 */
#include "byte_source.hpp"

#include <cstring>

#include "random_access_file.hpp"

namespace korvelin::disc {
namespace {

class MemoryBytes final : public ByteSource {
  public:
    explicit MemoryBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // Testing the offset first keeps the subtraction from wrapping. With 10 bytes, 3 bytes at
        // offset 8 fail because only 2 are left, while an empty read at 10 succeeds.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        // An empty vector or span may have a null pointer, which memcpy does not allow even for
        // zero bytes.
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A disc image file, read where asked.
class FileBytes final : public ByteSource {
  public:
    explicit FileBytes(const std::string& path) : file_(path) {}
    std::uint64_t size() const override { return file_.size(); }
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset > file_.size() || out.size() > file_.size() - offset) return false;
        file_.read(offset, out);
        return true;
    }

  private:
    RandomAccessFile file_;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_bytes(const std::string& path) {
    return std::make_unique<FileBytes>(path);
}

std::unique_ptr<ByteSource> memory_bytes(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryBytes>(std::move(bytes));
}

}  // namespace korvelin::disc
