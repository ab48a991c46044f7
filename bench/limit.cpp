// The floor for any tool that writes one line per instruction word: reads the input, writes
// "AAAAAAAA WWWWWWWW\n" (address and raw little-endian word in upper-case hex) for every whole
// word into one buffer with a hand-written formatter, and writes that buffer with one write.
//
//   korvelin_limit INPUT OUTPUT [ADDRESS]     (ADDRESS in hex, default 80010000)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Eight address digits, a space, eight word digits and a newline: 8 + 1 + 8 + 1. The text buffer
// is sized from this and the formatter checks no bounds, so it must change together with the loop
// in main.
constexpr std::size_t LINE_BYTES = 18;

// Holds both digits of every byte value, so a byte costs one lookup and one copy: entry 0x3C is
// '3', 'C'. Entries have no terminating NUL and must be copied by length.
struct HexPairs {
    char text[256][2];
    HexPairs() {
        const char* digits = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            text[i][0] = digits[i >> 4];
            text[i][1] = digits[i & 15];
        }
    }
};

// Writes exactly eight characters, highest byte first with leading zeros kept, and returns the
// position after them so that calls can be chained.
inline char* put_hex8(char* out, std::uint32_t v, const HexPairs& hex) {
    std::memcpy(out + 0, hex.text[v >> 24], 2);
    std::memcpy(out + 2, hex.text[(v >> 16) & 0xFF], 2);
    std::memcpy(out + 4, hex.text[(v >> 8) & 0xFF], 2);
    std::memcpy(out + 6, hex.text[v & 0xFF], 2);
    return out + 8;
}

int fail(const char* what, const char* path) {
    std::fprintf(stderr, "korvelin_limit: %s %s: %s\n", what, path, std::strerror(errno));
    return 1;
}

// A read may return less than asked for, hence the loop. End of file before size bytes counts as
// failure; a size of 0 succeeds without reading.
bool read_all(int fd, unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: korvelin_limit INPUT OUTPUT [ADDRESS]\n");
        return 2;
    }
    const std::uint32_t base =
        argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 16)) : 0x80010000u;

    const int in = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) return fail("cannot read", argv[1]);
    const auto size = static_cast<std::size_t>(st.st_size);
    std::unique_ptr<unsigned char[]> data(new unsigned char[size + 1]);
    if (!read_all(in, data.get(), size)) return fail("cannot read", argv[1]);
    ::close(in);

    // The division drops a tail of one to three bytes: 10 bytes give 2 words and 36 characters.
    const std::size_t words = size / 4;
    std::unique_ptr<char[]> text(new char[words * LINE_BYTES + 1]);
    const HexPairs hex;
    char* out = text.get();
    for (std::size_t i = 0; i < words; ++i) {
        const unsigned char* b = data.get() + i * 4;
        // Shifts make the result independent of the host's byte order: bytes 08 00 E0 03 become
        // 03E00008.
        const std::uint32_t word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        out = put_hex8(out, base + static_cast<std::uint32_t>(i * 4), hex);
        *out++ = ' ';
        out = put_hex8(out, word, hex);
        *out++ = '\n';
    }

    // Opened only once all the text is ready, because O_TRUNC empties an existing file: a failed
    // read leaves it as it was.
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return fail("cannot create", argv[2]);
    if (!write_all(fd, text.get(), static_cast<std::size_t>(out - text.get())))
        return fail("cannot write", argv[2]);
    // Some file systems report a failed write only on close.
    if (::close(fd) != 0) return fail("cannot close", argv[2]);
    return 0;
}
