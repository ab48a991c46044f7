/*
 * Builds disc images for the tests by two routes. In the first, files from a map are written to a
 * folder, from which xorriso makes a plain ISO, or vcdxbuild, led by an XML description written
 * here, makes a raw BIN/CUE with a small MPEG track. The second needs no outside program: ISO
 * bytes in memory are wrapped sector by sector in sync, header and EDC, and Form 2 sectors and
 * executables are put together from bytes. Their fields go to fixed offsets in zero-filled strings
 * that already have their final size.
 */
#include "disc_maker.hpp"

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "process.hpp"
#include "sector_format.hpp"

namespace korvelin::test {

namespace fs = std::filesystem;

namespace {

// Packs two decimal digits into one byte, so 16 becomes 0x16. n must be below 100.
std::uint8_t bcd(std::uint32_t n) {
    return static_cast<std::uint8_t>((n / 10) << 4 | (n % 10));
}

// Writes over four bytes that must already exist, low byte first: 0x801FFFF0 becomes F0 FF 1F 80.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

std::uint32_t edc_of(const Bytes& b, std::size_t from, std::size_t n) {
    return disc::edc(std::span(reinterpret_cast<const std::uint8_t*>(b.data()) + from, n));
}

// Adds to what the folder already holds. A caller that needs exactly these files must empty it
// first.
void write_files(const fs::path& root, const DiscFiles& files) {
    for (const auto& [name, bytes] : files) {
        fs::create_directories((root / name).parent_path());
        write_bytes(root / name, bytes);
    }
}

// A minimal MPEG-1 system stream: one pack per 2324-byte sector, a video sequence of blank I
// pictures. vcdxbuild needs one for the MPEG track of a Video CD.
Bytes mpeg_stream() {
    Bytes es;
    const auto add = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) es += static_cast<char>(b);
    };
    for (int i = 0; i < 60; ++i) {
        if (i % 15 == 0) {
            add({0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0xC4, 0x02, 0xD0, 0x20, 0xA4});  // sequence
            // The group's time code counts 30 pictures a second: picture 45 is second 1, picture
            // 15. With the marker bit at 12 and the closed-group bit below the code, v is then
            // 0x000827C0.
            const int sec = i / 30, pic = i % 30;
            const std::uint32_t tc = (1u << 12) | (sec << 6) | pic;
            const std::uint32_t v = (tc << 7) | (1u << 6);
            add({0, 0, 1, 0xB8, int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF),
                 int(v & 0xFF)});
        }
        // The picture's number restarts at 0 in each group of 15. Picture 16 has number 1 and
        // gives 0x004FFFF8.
        const std::uint32_t p = (std::uint32_t(i % 15) << 22) | (1u << 19) | (0xFFFFu << 3);
        add({0, 0, 1, 0x00, int(p >> 24), int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
        add({0, 0, 1, 0x01, 0x0A});
        // Filler without a zero byte, so no 00 00 01 start code can appear inside a picture.
        es += Bytes(100, '\x55');
    }
    add({0, 0, 1, 0xB7});
    Bytes out;
    std::size_t pos = 0;
    std::uint64_t scr = 0;
    bool first = true;
    constexpr std::size_t PACK = 2324;
    while (pos < es.size()) {
        Bytes p = {0, 0, 1, char(0xBA)};
        const auto u16 = [](std::uint32_t v) { return Bytes{char(v >> 8), char(v & 0xFF)}; };
        // The 33-bit clock is split into 3, 15 and 15 bits, each followed by a marker bit of 1.
        // For scr = 1200 the five bytes are 21 00 01 09 61.
        p += char(0x21 | ((scr >> 29) & 0x0E));
        p += u16(((scr >> 14) & 0xFFFE) | 1) + u16(((scr << 1) & 0xFFFE) | 1);
        const std::uint32_t mux = 3528;
        p += char(0x80 | (mux >> 15));
        p += u16(((mux << 1) & 0xFFFE) | 1);
        if (first) {
            const Bytes body = {char(0x80 | (mux >> 15)),
                                char((mux >> 7) & 0xFF),
                                char(((mux << 1) & 0xFE) | 1),
                                0x07,
                                char(0xA1),
                                char(0xFF),
                                char(0xE0),
                                char(0xE0),
                                46};
            p += Bytes{0, 0, 1, char(0xBB)} + u16(static_cast<std::uint32_t>(body.size())) + body;
            first = false;
        }
        // The 7 bytes are the packet's start code, its length and one header byte. After the
        // 12-byte pack header this leaves 2305 bytes, or 2290 in the first pack, which also
        // carries the 15-byte system header. The 6864 bytes of es thus fill three packs, the last
        // with 30 bytes of padding.
        const std::size_t room = PACK - p.size() - 7;
        const Bytes chunk = es.substr(pos, room);
        pos += chunk.size();
        p += Bytes{0, 0, 1, char(0xE0)} + u16(static_cast<std::uint32_t>(chunk.size() + 1)) +
             char(0x0F) + chunk;
        if (p.size() + 6 <= PACK) {
            const std::size_t pad = PACK - p.size() - 6;
            p += Bytes{0, 0, 1, char(0xBE)} + u16(static_cast<std::uint32_t>(pad)) +
                 Bytes(pad, char(0xFF));
        }
        out += p;
        // 1200 ticks of the 90 kHz clock are one sector at 75 sectors a second.
        scr += 1200;
    }
    return out + Bytes{0, 0, 1, char(0xB9)};
}

}  // namespace

bool have_tool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// env finds the program on the PATH. args must not be empty: its first element is the program and
// also the name in the error.
std::string run_tool(const std::vector<std::string>& args, const fs::path& cwd) {
    const ProcessResult r = run_process(
        "/usr/bin/env",
        [&] {
            std::vector<std::string> a{"env"};
            a.insert(a.end(), args.begin(), args.end());
            return a;
        }(),
        cwd);
    if (r.status != 0) throw std::runtime_error(args[0] + " failed: " + r.err);
    return r.out;
}

void make_iso(const fs::path& out, const DiscFiles& files, const std::string& volume_id,
              const fs::path& work) {
    const fs::path root = work / "iso-root";
    // Emptied first, since xorriso takes the whole folder and a file left by an earlier call would
    // land on the disc.
    fs::remove_all(root);
    fs::create_directories(root);
    write_files(root, files);
    run_tool({"xorriso", "-as", "mkisofs", "-quiet", "-V", volume_id, "-sysid", "PLAYSTATION", "-o",
              out.string(), root.string()},
             work);
}

fs::path make_vcd(const fs::path& folder, const DiscFiles& files, const DiscFiles& form2) {
    const fs::path src = folder / "vcd-src";
    write_files(src, files);
    write_files(src, form2);
    write_bytes(folder / "video.mpg", mpeg_stream());
    // vcdxbuild's document type wants the folders before the files of each folder.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> by_folder;
    // The flag in each pair marks a Form 2 file. The key is the whole parent path, written later
    // as one folder name, so files belong at the root or one folder deep.
    for (const auto* set : {&files, &form2})
        for (const auto& [name, bytes] : *set) {
            const fs::path p(name);
            by_folder[p.parent_path().string()].push_back({name, set == &form2});
        }
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE videocd PUBLIC \"-//GNU//DTD VideoCD//EN\" "
        "\"http://www.gnu.org/software/vcdimager/videocd.dtd\">\n"
        "<videocd xmlns=\"http://www.gnu.org/software/vcdimager/1.0/\" class=\"vcd\" "
        "version=\"2.0\">\n"
        "<info><album-id>KORVELIN</album-id><volume-count>1</volume-count>"
        "<volume-number>1</volume-number><restriction>0</restriction></info>\n"
        "<pvd><volume-id>KORVELIN_XA</volume-id><system-id>PLAYSTATION</system-id></pvd>\n"
        "<filesystem>\n";
    const auto file_xml = [&](const std::pair<std::string, bool>& f) {
        return "<file src=\"vcd-src/" + f.first + "\"" + (f.second ? " format=\"mixed\"" : "") +
               "><name>" + fs::path(f.first).filename().string() + "</name></file>\n";
    };
    for (const auto& [dir, list] : by_folder) {
        if (dir.empty()) continue;
        xml += "<folder><name>" + dir + "</name>\n";
        for (const auto& f : list) xml += file_xml(f);
        xml += "</folder>\n";
    }
    // Root files have the empty key, which the loop above skips, so that they come after the
    // folders.
    for (const auto& f : by_folder[""]) xml += file_xml(f);
    xml +=
        "</filesystem>\n"
        "<sequence-items><sequence-item src=\"video.mpg\" id=\"seq-00\"/></sequence-items>\n"
        "</videocd>\n";
    write_bytes(folder / "disc.xml", xml);
    run_tool({"vcdxbuild", "-q", "-T", "2026-01-01 00:00:00", "-c", "vcd.cue", "-b", "vcd.bin",
              "disc.xml"},
             folder);
    return folder / "vcd.cue";
}

Bytes raw_from_iso(const Bytes& iso, RawKind kind) {
    using namespace disc;
    const std::size_t sectors = iso.size() / USER_SECTOR;
    const std::size_t size = kind == RawKind::mode2_2336 ? MODE2_SECTOR : RAW_SECTOR;
    Bytes out(sectors * size, '\0');
    for (std::size_t i = 0; i < sectors; ++i) {
        Bytes s(RAW_SECTOR, '\0');
        for (std::size_t k = 0; k < SYNC.size(); ++k) s[k] = static_cast<char>(SYNC[k]);
        // Sector 16 gives t = 166, which is 00:02:16, stored as the bytes 00 02 16.
        const std::uint32_t t = static_cast<std::uint32_t>(i) + LBA_TIME_OFFSET;
        s[12] = static_cast<char>(bcd(t / 75 / 60));
        s[13] = static_cast<char>(bcd(t / 75 % 60));
        s[14] = static_cast<char>(bcd(t % 75));
        const Bytes user = iso.substr(i * USER_SECTOR, USER_SECTOR);
        if (kind == RawKind::mode1_2352) {
            s[15] = 1;
            s.replace(16, USER_SECTOR, user);
            // In Mode 1 the EDC covers everything before it, sync and header included, so it is
            // computed last.
            put_le32(s, 16 + USER_SECTOR, edc_of(s, 0, 16 + USER_SECTOR));
        } else {
            s[15] = 2;
            // File 0, channel 0, submode: data, end of record at the volume descriptor set's end.
            const char submode = 0x08;
            for (int k : {16, 20}) s[k + 2] = submode;
            s.replace(24, USER_SECTOR, user);
            // In Mode 2 the EDC starts at the subheader and leaves out the header. It lies at byte
            // 2072.
            put_le32(s, 24 + USER_SECTOR, edc_of(s, 16, SUBHEADER + USER_SECTOR));
        }
        out.replace(i * size, size, kind == RawKind::mode2_2336 ? s.substr(16) : s);
    }
    return out;
}

Bytes form2_sectors(const std::vector<Bytes>& payloads) {
    Bytes out;
    for (const Bytes& p : payloads) {
        Bytes s(disc::MODE2_SECTOR, '\0');
        // File 1, channel 0, submode Form 2 and audio, coding 0.
        for (int k : {0, 4}) {
            s[k] = 1;
            s[k + 2] = 0x64;
        }
        // The payload takes the place of as many zeros, so the sector stays 2336 bytes long. Its
        // last four bytes, where the EDC goes, stay zero.
        s.replace(disc::SUBHEADER, std::min<std::size_t>(p.size(), disc::FORM2_USER), p);
        out += s;
    }
    return out;
}

Bytes make_exe(std::uint32_t t_addr, std::uint32_t code_size, std::uint32_t seed) {
    Bytes h(2048, '\0');
    // The counts 8 and 23 equal the lengths of the texts put in. Otherwise the header would change
    // its length and the code would no longer start at byte 2048.
    h.replace(0, 8, "PS-X EXE");
    put_le32(h, 0x10, t_addr);  // pc0
    put_le32(h, 0x18, t_addr);
    put_le32(h, 0x1C, code_size);
    put_le32(h, 0x30, 0x801FFFF0);
    h.replace(0x4C, 23, "Sony Computer Entertain");
    Bytes code(code_size, '\0');
    // The + 1 lets seed 0 work: a xorshift state of zero would stay zero for ever. Seed 0 starts
    // at 1, and its first word is 0x24042021.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i + 4 <= code.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Mostly ADDIU and LW words, with a JAL now and then.
        const std::uint32_t op =
            (x & 7) == 0 ? 0x0C000000 | (((t_addr >> 2) + (x >> 8) % (code_size / 4)) & 0x03FFFFFF)
            : (x & 1)    ? 0x24000000 | (x & 0x03FFFFFF)
                         : 0x8C000000 | (x & 0x03FFFFFF);
        // A JAL's target is a word address picked inside the code: at 0x80010000 the first word is
        // target 0x4000 after the mask. The modulo is never by zero, as an empty code skips the
        // loop.
        put_le32(code, i, op);
    }
    return h + code;
}

}  // namespace korvelin::test
