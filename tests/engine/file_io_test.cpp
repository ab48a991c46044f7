// Reading and writing files: the writer's replacement of its target, and a pipe read in
// pieces.

#include "file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_bytes;

// The tests write other texts than this one, so a target that changed too early cannot pass for
// the old one.
const std::string OLD = "an earlier listing\n";

// A directory iterator gives names in no set order, so they are sorted to compare with a fixed
// list. A temporary file left behind shows as an extra name.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Where the target is and what path the writer is given.
enum class Target { absent, file, link, dangling_link };
struct ReplaceCase {
    const char* name;
    Target target;
    std::vector<std::string> files_after;  // the folder's names after a good close
};
using test::PrintTo;

// The two link cases expect both names: the link stays and the text lands in the file it points
// to, which the dangling link's case has to create.
const ReplaceCase REPLACE_CASES[] = {
    {"absent", Target::absent, {"out.txt"}},
    {"file", Target::file, {"out.txt"}},
    {"link", Target::link, {"out.txt", "real.txt"}},
    {"dangling_link", Target::dangling_link, {"out.txt", "real.txt"}},
};

// Each test gets a new fixture and so an empty folder. A test calls make() first; text() and
// old_text() then give the target's present and former contents.
class Replace : public ::testing::TestWithParam<ReplaceCase> {
  protected:
    // Makes the target; returns the path the writer gets.
    std::string make() {
        const fs::path out = dir_ / "out.txt";
        switch (GetParam().target) {
            case Target::absent:
                break;
            case Target::file:
                write_bytes(out, OLD);
                // Mode 0640 differs from the 0644 a new file gets under the usual umask of 022, so
                // a replacement that does not carry the mode over shows.
                fs::permissions(
                    out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
                break;
            case Target::link:
                write_bytes(dir_ / "real.txt", OLD);
                // A relative link is resolved from the folder that holds it, so it works wherever
                // the test runs.
                fs::create_symlink("real.txt", out);
                break;
            case Target::dangling_link:
                fs::create_symlink("real.txt", out);
                break;
        }
        return out.string();
    }
    // The target's text, or "" when absent.
    std::string text() const {
        const fs::path out = dir_ / "out.txt";
        // exists() follows links, so a link to nothing counts as absent and read_text() is not
        // called on it.
        return fs::exists(out) ? read_text(out) : "";
    }
    std::string old_text() const {
        const Target t = GetParam().target;
        return t == Target::file || t == Target::link ? OLD : "";
    }

    TempDir dir_;
};

TEST_P(Replace, CloseReplacesTheTargetWhole) {
    const std::string out = make();
    // The mode has to be taken before the writer runs, since it may put another file in the
    // target's place. An absent target has none to compare.
    const fs::perms perms = fs::exists(out) ? fs::status(out).permissions() : fs::perms::none;
    {
        TextFileWriter w(out);
        w.write("first\n");
        EXPECT_EQ(text(), old_text()) << "the target changed before close()";
        w.write(std::string(3 << 20, 'x'));  // past the buffer
        w.close();
    }
    EXPECT_EQ(text(), "first\n" + std::string(3 << 20, 'x'));
    EXPECT_EQ(names_in(dir_.path()), GetParam().files_after);
    if (GetParam().target != Target::absent && GetParam().target != Target::dangling_link) {
        EXPECT_EQ(fs::status(out).permissions(), perms);
    }
    // is_symlink() looks at the link itself, so a link replaced by a plain file of the same text
    // is caught here.
    if (GetParam().target == Target::link) {
        EXPECT_TRUE(fs::is_symlink(out));
    }
}

// An exception during the run (out of memory, a failed write) unwinds past the writer.
TEST_P(Replace, AWriterNeverClosedLeavesTheTargetAsItWas) {
    const std::string out = make();
    const std::vector<std::string> before = names_in(dir_.path());
    try {
        // The writer lives inside the try block, so its destructor has run by the time the checks
        // below look at the folder.
        TextFileWriter w(out);
        w.write(std::string(3 << 20, 'x'));
        throw std::runtime_error("the run failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(text(), old_text());
    // For the dangling link the list is out.txt alone, so this also shows that real.txt was not
    // created.
    EXPECT_EQ(names_in(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, Replace, ::testing::ValuesIn(REPLACE_CASES), test::CaseName{});

TEST(WriteFailure, SaysWhetherTheTargetIsUnchanged) {
    TempDir dir;
    try {
        // The constructor has to throw, as nothing is written or closed here.
        TextFileWriter w((dir / "no-folder" / "out.txt").string());
        ADD_FAILURE() << "opened a file in a missing folder";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        EXPECT_TRUE(e.left_unchanged());
    }
    // A device is written directly, so what it got is not taken back.
    try {
        // The device opens normally and fails writes with ENOSPC. Both write() and close() stand
        // in the try block because buffered text may reach the device only at the close.
        TextFileWriter w("/dev/full");
        w.write("text\n");
        w.close();
        ADD_FAILURE() << "wrote to /dev/full";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOSPC);
        EXPECT_FALSE(e.left_unchanged());
    }
    EXPECT_FALSE(replaced_whole("/dev/null"));
    EXPECT_TRUE(replaced_whole((dir / "new.txt").string()));
}

TEST(ErrorText, EscapesControlCharactersOfThePath) {
    // ESC and the line end become \x and two hex digits, which keeps the message on one line. The
    // last b of the expected text is the path's own letter after \x0a.
    const FileError e("a\x1b[2J\nb", 2, "No such file or directory");
    EXPECT_EQ(e.errno_text(), "[Errno 2] No such file or directory: 'a\\x1b[2J\\x0ab'");
}

// More than one piece of the pipe reader, ending inside a piece, comes back byte for byte.
TEST(ReadPipe, ManyPiecesJoinInOrder) {
    TempDir dir;
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string data((std::size_t{8} << 20) * 2 + 12345, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts each block against its neighbour, so
    // byte 0 is 0 and byte 4096 is 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
    // Opening a pipe for writing waits for a reader and the other way round, so one thread doing
    // both would hang.
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t done = 0; fd >= 0 && done < data.size();) {
            // write() may take fewer bytes than it is offered, so the loop goes on from the count
            // it returned.
            const ssize_t n =
                ::write(fd, data.data() + done, std::min<std::size_t>(data.size() - done, 65536));
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Closing the only writing end is what gives the reader its end of file.
        if (fd >= 0) ::close(fd);
    });
    const std::vector<std::uint8_t> got = read_file(fifo.string());
    // Joined before the assertions: one that returned early with the thread still joinable would
    // end the whole program.
    writer.join();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), data);
}

// Files below and above the size read in parts on several threads come back byte for byte, and
// stay so when the text is moved.
TEST(ReadFileText, EverySizeComesBackWhole) {
    TempDir dir;
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, (std::size_t{4} << 20) - 1,
                                   std::size_t{4} << 20, (std::size_t{9} << 20) + 12345}) {
        std::string data(size, '\0');
        // i / 65536 reaches 144 in the largest file and so never wraps round a byte: each 64 KiB
        // block begins with a different value, and swapped blocks would show.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + i / 65536);
        write_bytes(dir / "text", data);
        FileText text = read_file_text((dir / "text").string());
        const FileText moved = std::move(text);
        ASSERT_EQ(moved.text().size(), size);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
        EXPECT_TRUE(moved.text() == data) << size << " bytes";
    }
}

TEST(ReadFileStart, RegularFilesOnly) {
    TempDir dir;
    write_bytes(dir / "exe", "PS-X EXE and more");
    write_bytes(dir / "short", "PS");
    EXPECT_EQ(read_file_start((dir / "exe").string(), 8),
              std::vector<std::uint8_t>({'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'}));
    EXPECT_EQ(read_file_start((dir / "short").string(), 8), std::vector<std::uint8_t>({'P', 'S'}));
    EXPECT_TRUE(read_file_start((dir / "missing").string(), 8).empty());
    EXPECT_TRUE(read_file_start(dir.path().string(), 8).empty());
    // This device would supply all eight bytes, so the empty result comes from its not being a
    // regular file, not from a lack of data.
    EXPECT_TRUE(read_file_start("/dev/zero", 8).empty());
}

}  // namespace
}  // namespace korvelin
