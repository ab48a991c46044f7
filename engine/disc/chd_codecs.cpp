/*
 * Turns the compressed bytes of one CD hunk back into frames. make_hunk_decoder picks a decoder by
 * the codec's tag, or says in why that there is none. Both decoders unpack the sector data into
 * one buffer and the subcode into another, then join_frames interleaves them in the caller's
 * output. They differ in how the sector data is packed and in how the start of the subcode is
 * found. Neither keeps anything from one decode to the next, and data that does not decode is
 * reported as a CodecError.
 */
#include "chd_codecs.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cd_ecc.hpp"

#ifdef KORVELIN_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef KORVELIN_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef KORVELIN_HAVE_FLAC
#include <FLAC/stream_decoder.h>
#endif

namespace korvelin::disc {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Out = std::span<std::uint8_t>;

#ifdef KORVELIN_HAVE_ZLIB
// Raw deflate data (no zlib header), as CHD stores it.
void inflate_raw(Bytes in, Out out, const char* what) {
    z_stream z{};
    // Negative window bits make zlib expect bare deflate with no checksum, so damage that still
    // inflates to the right length is left to the CRC check in ChdFile.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw CodecError("zlib cannot start inflating");
    z.next_in = const_cast<Bytef*>(in.data());  // zlib's interface; it does not write there
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const std::size_t got = z.total_out;
    inflateEnd(&z);
    // Both tests are needed: a stream can end with too few bytes, or fill the output without
    // reaching its end. zlib's state is freed above so that the throw does not leak it.
    if (result != Z_STREAM_END || got != out.size())
        throw CodecError(fmt::format(
            "its {} does not inflate to {} bytes ({})", what, out.size(),
            result == Z_STREAM_END ? fmt::format("{} bytes", got) : "broken deflate data"));
}
#endif

#ifdef KORVELIN_HAVE_LZMA
// The dictionary size that the LZMA SDK chooses at level 8 for data of hunk_bytes: the
// smallest 2 << i or 3 << i that holds it.
std::uint32_t lzma_dictionary(std::uint32_t hunk_bytes) {
    // For 19584 bytes (8 frames) the sizes tried are 4096, 6144, 8192, 12288, 16384 and 24576, and
    // the last is returned. Even 3 << 30 still fits in 32 bits.
    for (unsigned i = 11; i <= 30; ++i) {
        if (hunk_bytes <= (std::uint32_t{2} << i)) return std::uint32_t{2} << i;
        if (hunk_bytes <= (std::uint32_t{3} << i)) return std::uint32_t{3} << i;
    }
    return std::uint32_t{1} << 26;
}

// Raw LZMA1 data with CHD's properties (lc 3, lp 0, pb 2) and no end marker: it ends where
// the output is full.
void lzma_raw(Bytes in, Out out, std::uint32_t hunk_bytes) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 8)) throw CodecError("liblzma has no preset 8");
    // Raw LZMA has no header to carry these settings, so they must equal the encoder's. The
    // dictionary follows the size of the whole hunk, subcode included, which is larger than out.
    options.dict_size = lzma_dictionary(hunk_bytes);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) throw CodecError("liblzma cannot start");
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret result = lzma_code(&s, LZMA_FINISH);
    const std::size_t got = s.total_out;
    lzma_end(&s);
    // Without an end marker a full decode stops at LZMA_OK, which input that ran out can give too;
    // the byte count tells them apart.
    if ((result != LZMA_OK && result != LZMA_STREAM_END) || got != out.size())
        throw CodecError(fmt::format("its sector data does not decode to {} bytes ({})", out.size(),
                                     result == LZMA_OK || result == LZMA_STREAM_END
                                         ? fmt::format("{} bytes", got)
                                         : "broken LZMA data"));
}
#endif

// Puts a hunk together from its frames' sector data and subcode, which the CD codecs keep
// apart, so that each part compresses on its own.
void join_frames(Bytes data, Bytes subcode, Out out) {
    // Frame 2, for example, takes data from 4704 and subcode from 192 and puts them at 4896 and
    // 7248. Both inputs must cover as many frames as out.
    const std::size_t frames = out.size() / CD_FRAME_BYTES;
    for (std::size_t f = 0; f < frames; ++f) {
        std::memcpy(out.data() + f * CD_FRAME_BYTES, data.data() + f * CD_DATA_BYTES,
                    CD_DATA_BYTES);
        std::memcpy(out.data() + f * CD_FRAME_BYTES + CD_DATA_BYTES,
                    subcode.data() + f * CD_SUBCODE_BYTES, CD_SUBCODE_BYTES);
    }
}

enum class BaseCodec { lzma, deflate };

// cdlz and cdzl: a bit per frame whose sync and error correction were left out (to be made
// again), the length of the compressed sector data (2 bytes, 3 for hunks of 64 KiB and more),
// the sector data, then the subcode deflated.
class CdDecoder final : public HunkDecoder {
  public:
    CdDecoder(BaseCodec base, std::uint32_t hunk_bytes) : base_(base), hunk_bytes_(hunk_bytes) {}

    void decode(Bytes in, Out out) const override {
        const std::size_t frames = out.size() / CD_FRAME_BYTES;
        // 8 frames (19584 bytes) need 1 flag byte and 2 length bytes, so the sector data starts at
        // 3; 27 frames (66096 bytes) need 4 and 3, so it starts at 7.
        const std::size_t flag_bytes = (frames + 7) / 8;
        const std::size_t length_bytes = out.size() < 65536 ? 2 : 3;
        if (in.size() < flag_bytes + length_bytes)
            throw CodecError("it is shorter than its header");
        std::size_t base_length = 0;
        for (std::size_t i = 0; i < length_bytes; ++i)
            base_length = base_length << 8 | in[flag_bytes + i];
        const std::size_t start = flag_bytes + length_bytes;
        // The check above keeps this subtraction from wrapping below zero.
        if (base_length > in.size() - start)
            throw CodecError(
                fmt::format("its sector data ({} bytes) runs past its end", base_length));
        std::vector<std::uint8_t> data(frames * CD_DATA_BYTES);
        std::vector<std::uint8_t> subcode(frames * CD_SUBCODE_BYTES);
        decode_base(in.subspan(start, base_length), data);
        // No length is stored for the subcode: it gets the bytes left after the sector data.
        decode_subcode(in.subspan(start + base_length), subcode);
        join_frames(data, subcode, out);
        for (std::size_t f = 0; f < frames; ++f) {
            // Flags run from the lowest bit up: frame 10 is bit 2 of byte 1. This loop has to
            // follow join_frames, which would overwrite the rebuilt bytes.
            if ((in[f / 8] >> (f % 8) & 1) == 0) continue;
            const std::span<std::uint8_t, RAW_SECTOR_BYTES> sector(out.data() + f * CD_FRAME_BYTES,
                                                                   RAW_SECTOR_BYTES);
            std::memcpy(sector.data(), SECTOR_SYNC, sizeof SECTOR_SYNC);
            write_sector_ecc(sector);
        }
    }

  private:
    void decode_base(Bytes in, Out out) const {
#ifdef KORVELIN_HAVE_LZMA
        if (base_ == BaseCodec::lzma) return lzma_raw(in, out, hunk_bytes_);
#endif
#ifdef KORVELIN_HAVE_ZLIB
        if (base_ == BaseCodec::deflate) return inflate_raw(in, out, "sector data");
#endif
        (void)in;
        (void)out;
        (void)hunk_bytes_;
        // make_hunk_decoder does not build a CdDecoder whose libraries are missing, so this only
        // backs up that choice.
        throw CodecError("this build cannot decode it");
    }

    static void decode_subcode(Bytes in, Out out) {
#ifdef KORVELIN_HAVE_ZLIB
        inflate_raw(in, out, "subcode");
#else
        (void)in;
        (void)out;
        throw CodecError("this build cannot inflate its subcode");
#endif
    }

    BaseCodec base_;
    std::uint32_t hunk_bytes_;
};

#if defined(KORVELIN_HAVE_FLAC) && defined(KORVELIN_HAVE_ZLIB)
// cdfl: the sector data as 16-bit big-endian stereo samples in FLAC frames (with no stream
// header: CHD leaves it out, so one is made here), then the subcode deflated.
class CdFlacDecoder final : public HunkDecoder {
  public:
    // There is no length field here, so the subcode's start is known only once the FLAC part is
    // decoded, and the two steps cannot change places.
    void decode(Bytes in, Out out) const override {
        const std::size_t frames = out.size() / CD_FRAME_BYTES;
        std::vector<std::uint8_t> data(frames * CD_DATA_BYTES);
        const std::size_t used = decode_flac(in, data);
        std::vector<std::uint8_t> subcode(frames * CD_SUBCODE_BYTES);
        inflate_raw(in.subspan(used), subcode, "subcode");
        join_frames(data, subcode, out);
    }

  private:
    // The state that libFLAC hands back to the callbacks through their client pointer. It presents
    // the made header and the hunk's bytes as one input, and carries broken from the callbacks to
    // decode_flac.
    struct Stream {
        std::array<std::uint8_t, 42> header{};
        Bytes data;
        std::size_t position = 0;  // in header, then data
        Out out;
        std::size_t written = 0;
        bool broken = false;
    };

    // The block size chdman's encoder uses for `bytes` of sector data: a quarter of the
    // samples, halved down to at most 2048.
    static std::uint32_t block_size(std::size_t bytes) {
        // A stereo sample takes 4 bytes. 8 frames hold 18816 bytes, so 4704 samples, halved to
        // 2352 and then to 1176.
        auto samples = static_cast<std::uint32_t>(bytes / 4);
        while (samples > 2048) samples /= 2;
        return samples;
    }

    // A STREAMINFO block for 44.1 kHz, 2 channels, 16 bits and the given block size.
    static void write_header(Stream& s, std::uint32_t block) {
        static constexpr std::uint8_t TEMPLATE[42] = {
            'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0,    0, 0, 0, 0,
            0,   0,   0,   0,   0,    0x0A, 0xC4, 0x42, 0xF0, 0, 0, 0, 0};
        std::copy(std::begin(TEMPLATE), std::end(TEMPLATE), s.header.begin());
        // The smallest and the largest block size, set to the same value, high byte first: 1176 is
        // 0x0498, stored as 04 98.
        s.header[8] = s.header[10] = static_cast<std::uint8_t>(block >> 8);
        s.header[9] = s.header[11] = static_cast<std::uint8_t>(block);
    }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              std::size_t* bytes, void* client) {
        Stream& s = *static_cast<Stream*>(client);
        std::size_t n = 0;
        // One request may span the end of the header and the start of the data. A short read still
        // continues; only a read that yields nothing reports the end.
        while (n < *bytes) {
            const std::size_t p = s.position;
            if (p < s.header.size()) {
                buffer[n++] = s.header[p];
            } else if (p - s.header.size() < s.data.size()) {
                buffer[n++] = s.data[p - s.header.size()];
            } else {
                break;
            }
            ++s.position;
        }
        *bytes = n;
        return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    // libFLAC works out its decode position from this by taking off the bytes it has read but not
    // used; without it decode_flac could not find where the FLAC data ends.
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* at,
                                              void* client) {
        *at = static_cast<Stream*>(client)->position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const channels[], void* client) {
        Stream& s = *static_cast<Stream*>(client);
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
            s.broken = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        for (unsigned i = 0; i < frame->header.blocksize; ++i) {
            for (unsigned c = 0; c < 2; ++c) {
                // Checked for each sample, so a block longer than the room left marks the stream
                // broken instead of writing past out.
                if (s.written + 2 > s.out.size()) {
                    s.broken = true;
                    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
                }
                // Going through an unsigned type keeps the two's complement bits: -2 is written as
                // FF FE.
                const auto sample = static_cast<std::uint32_t>(channels[c][i]);
                s.out[s.written++] = static_cast<std::uint8_t>(sample >> 8);
                s.out[s.written++] = static_cast<std::uint8_t>(sample);
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        // libFLAC can look for the next frame and go on after damage; the flag makes decode_flac
        // stop.
        static_cast<Stream*>(client)->broken = true;
    }

    // Decodes the FLAC part into out; returns how many bytes of `in` it took.
    static std::size_t decode_flac(Bytes in, Out out) {
        Stream s;
        write_header(s, block_size(out.size()));
        s.data = in;
        s.out = out;
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        if (!decoder) throw CodecError("libFLAC cannot start");
        std::uint64_t position = 0;
        const bool started = FLAC__stream_decoder_init_stream(decoder, read, nullptr, tell, nullptr,
                                                              nullptr, write, nullptr, error, &s) ==
                             FLAC__STREAM_DECODER_INIT_STATUS_OK;
        if (started) {
            // Each call handles one metadata block or one audio frame. Stopping as soon as out is
            // full matters, since the bytes that follow are deflated subcode and not FLAC.
            while (!s.broken && s.written < out.size() &&
                   FLAC__stream_decoder_process_single(decoder) &&
                   FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM) {
            }
            // The position has to be asked for before finish, which resets the decoder.
            FLAC__uint64 at = 0;
            if (FLAC__stream_decoder_get_decode_position(decoder, &at)) position = at;
            FLAC__stream_decoder_finish(decoder);
        }
        FLAC__stream_decoder_delete(decoder);
        if (!started) throw CodecError("libFLAC cannot start");
        if (s.broken || s.written != out.size())
            throw CodecError(fmt::format("its FLAC data does not decode to {} bytes", out.size()));
        // position also counts the 42 header bytes, which are not in the input: 5042 means that
        // 5000 bytes of it were used. The range test keeps the caller's subspan valid.
        if (position < s.header.size() || position - s.header.size() > in.size())
            throw CodecError("its FLAC data has no end");
        return static_cast<std::size_t>(position - s.header.size());
    }
};
#endif

}  // namespace

std::string codec_name(std::uint32_t tag) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift & 0xFF);
        // Bytes from 0x80 up fail one of these tests whether char is signed or not. A space fails
        // too, and a tag of 5 gives 0x00000005.
        if (c < 0x21 || c > 0x7E) return fmt::format("0x{:08X}", tag);
        name += c;
    }
    return name;
}

// why is written only when the result is null; ChdFile keeps it and reports it when a hunk needs
// the codec.
std::unique_ptr<HunkDecoder> make_hunk_decoder(std::uint32_t tag, std::uint32_t hunk_bytes,
                                               std::string& why) {
    const std::string name = codec_name(tag);
    [[maybe_unused]] const auto missing = [&](const char* library) {
        why = fmt::format("codec {} needs {}, which this build of Korvelin was made without", name,
                          library);
        return nullptr;
    };
    // zlib is needed as well because the subcode is deflated whatever packs the sector data.
    if (tag == codec_tag("cdlz")) {
#if defined(KORVELIN_HAVE_LZMA) && defined(KORVELIN_HAVE_ZLIB)
        return std::make_unique<CdDecoder>(BaseCodec::lzma, hunk_bytes);
#else
        return missing("liblzma and zlib");
#endif
    }
    if (tag == codec_tag("cdzl")) {
#ifdef KORVELIN_HAVE_ZLIB
        return std::make_unique<CdDecoder>(BaseCodec::deflate, hunk_bytes);
#else
        return missing("zlib");
#endif
    }
    if (tag == codec_tag("cdfl")) {
#if defined(KORVELIN_HAVE_FLAC) && defined(KORVELIN_HAVE_ZLIB)
        return std::make_unique<CdFlacDecoder>();
#else
        return missing("libFLAC and zlib");
#endif
    }
    (void)hunk_bytes;
    if (tag == codec_tag("cdzs"))
        why =
            "codec cdzs (zstd) is not read by Korvelin; chdman can write the image again with "
            "-c cdlz,cdzl,cdfl";
    else
        why = fmt::format("codec {} is not one of the CD codecs (cdlz, cdzl, cdfl)", name);
    return nullptr;
}

}  // namespace korvelin::disc
