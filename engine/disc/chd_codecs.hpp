#pragma once

// The CHD codecs that `chdman createcd` writes, each decoding one hunk of CD frames (2352 bytes
// of sector data and 96 of subcode each). The work is done by Debian's libraries: liblzma's raw
// LZMA1 decoder, zlib's raw inflate and libFLAC; a build without one of them says so.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace korvelin::disc {

inline constexpr std::uint32_t CD_FRAME_BYTES = 2448;
inline constexpr std::uint32_t CD_DATA_BYTES = 2352;
inline constexpr std::uint32_t CD_SUBCODE_BYTES = 96;

// A hunk whose compressed bytes do not decode; what() says how, without naming the hunk.
class CodecError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HunkDecoder {
  public:
    virtual ~HunkDecoder() = default;
    // Decodes `in` into exactly out.size() bytes (a whole hunk). Throws CodecError.
    virtual void decode(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const = 0;
};

constexpr std::uint32_t codec_tag(const char (&name)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

// "cdlz", or the tag's number when it is not four printable letters.
std::string codec_name(std::uint32_t tag);

// The decoder of a codec, or none with the reason in `why` (not a CD codec, or one this build
// was made without).
std::unique_ptr<HunkDecoder> make_hunk_decoder(std::uint32_t tag, std::uint32_t hunk_bytes,
                                               std::string& why);

}  // namespace korvelin::disc
