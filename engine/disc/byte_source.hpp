#pragma once

// Bytes read at any position without reading what lies between: a file (so a disc image of any
// size costs only what is read of it), or bytes already in memory (tests, fuzzing).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvelin::disc {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads out.size() bytes at offset; false when they are not all there. May be called from
    // several threads at once.
    virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Opens a file for reading at any position. Throws DiscError naming the path when it cannot be
// opened or read.
std::unique_ptr<ByteSource> open_file_bytes(const std::string& path);

std::unique_ptr<ByteSource> memory_bytes(std::vector<std::uint8_t> bytes);

}  // namespace korvelin::disc
