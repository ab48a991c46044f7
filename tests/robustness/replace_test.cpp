// A listing replaces OUTPUT whole or not at all, seen from outside the program: runs stopped
// by a signal, two runs on one OUTPUT, a full file system, OUTPUT as standard output into a
// pipe, and a start without a display.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"

namespace korvelin::robustness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string OLD = "an earlier listing\n";

// Words of many kinds (a simple generator's), so that the listing has labels and takes a
// while: about 8 bytes of listing per input byte.
std::string code_words(std::size_t words, std::uint32_t seed) {
    std::string bytes(words * 4, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".korvelin-")) found.push_back(e.path());
    }
    return found;
}

// A run of the program that goes on while the test acts on it. Standard input is /dev/null,
// the standard streams go nowhere, and the signals the test sends have their default action,
// as for a program started from a terminal (a background job may inherit them ignored).
class Running {
  public:
    explicit Running(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>(KORVELIN_EXE)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
            const struct rlimit no_core { 0, 0 };  // SIGQUIT's default action dumps a core
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::execv(KORVELIN_EXE, argv.data());
            ::_exit(127);
        }
    }
    ~Running() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    void signal(int sig) const { ::kill(pid_, sig); }
    // The wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        done_ = true;
        return status;
    }
    bool running() const {
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// One input for the long runs of all tests here: 12 MiB, about 100 MB of listing.
class Replace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        input_dir_ = new ScratchDir;
        write_bytes(input(), code_words(3 << 20, 1));
    }
    static void TearDownTestSuite() {
        delete input_dir_;
        input_dir_ = nullptr;
    }
    static std::string input() { return (input_dir_->path() / "long.bin").string(); }

    static ScratchDir* input_dir_;
};
ScratchDir* Replace::input_dir_ = nullptr;

TEST_F(Replace, EachSignalLeavesOutputAsItWasAndNoNewFile) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(sig));
        ScratchDir dir;
        const fs::path out = dir / "out.txt";
        write_bytes(out, OLD);
        Running run({input(), out.string()});
        // The signal comes while the new file is being written.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (leftovers(dir.path()).empty() && run.running() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200us);
        }
        ASSERT_FALSE(leftovers(dir.path()).empty()) << "the run ended before it was signalled";
        run.signal(sig);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;
        EXPECT_EQ(read_bytes(out), OLD);
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

TEST_F(Replace, OfTwoRunsOnOneOutputTheLastToFinishWinsWhole) {
    ScratchDir dir;
    const fs::path other = dir / "other.bin";
    write_bytes(other, code_words(3 << 20, 2));
    const fs::path out = dir / "out.txt";
    // Each listing on its own, to compare with.
    ASSERT_EQ(test::run_process(KORVELIN_EXE, {KORVELIN_EXE, input(), "a.txt"}, dir.path()).status,
              0);
    ASSERT_EQ(test::run_process(KORVELIN_EXE, {KORVELIN_EXE, other, "b.txt"}, dir.path()).status,
              0);
    const std::string a = read_bytes(dir / "a.txt");
    const std::string b = read_bytes(dir / "b.txt");

    write_bytes(out, OLD);
    Running first({input(), out.string()});
    Running second({other.string(), out.string()});
    const int first_status = first.wait();
    const int second_status = second.wait();
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    const std::string text = read_bytes(out);
    EXPECT_TRUE(text == a || text == b)
        << "OUTPUT is neither listing (" << text.size() << " bytes)";
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
}

// A file system that fills up while the listing is written: the earlier listing stays. A small
// tmpfs needs the right to mount, which only some test machines give.
TEST_F(Replace, FullFileSystemLeavesOutputAsItWas) {
    ScratchDir dir;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << std::strerror(errno)
                     << "; needs CAP_SYS_ADMIN); the bad-input table's file size limit row "
                        "covers a write that fails midway";
    }
    const fs::path out = small / "out.txt";
    write_bytes(out, OLD);
    const test::ProcessResult r =
        test::run_process(KORVELIN_EXE, {KORVELIN_EXE, input(), out.string()}, dir.path());
    const std::string after = read_bytes(out);
    const std::vector<std::string> left = leftovers(small);
    ::umount(small.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write the listing: [Errno 28] No space left on device: '"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'; OUTPUT is left unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(after, OLD);
    EXPECT_EQ(left, std::vector<std::string>{});
}

// OUTPUT /dev/stdout into a pipe: the header box first, then the whole listing. (Into a file,
// the bad-input table's row.)
TEST(StandardOutput, PipeGetsTheBoxThenTheListing) {
    ScratchDir dir;
    std::string exe = "PS-X EXE";
    exe.resize(2048 + 64, '\0');
    exe[24] = 0x40;  // t_size 0x40
    exe.replace(76, 5, "pipe", 5);
    write_bytes(dir / "in.exe", exe);
    const test::ProcessResult file =
        test::run_process(KORVELIN_EXE, {KORVELIN_EXE, "in.exe", "out.txt"}, dir.path());
    ASSERT_EQ(file.status, 0);
    const test::ProcessResult piped = test::run_process(
        "/bin/sh", {"/bin/sh", "-c", "\"$0\" in.exe /dev/stdout | cat", KORVELIN_EXE}, dir.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, file.out + read_bytes(dir / "out.txt"));
}

TEST(NoDisplay, WindowStartSaysSoAndEndsWithStatus1) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    ScratchDir dir;
    const ChildResult r = run_child(KORVELIN_EXE, {KORVELIN_EXE}, dir.path(), 20s);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the window needs a display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("see korvelin -h"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvelin::robustness
