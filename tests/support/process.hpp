#pragma once

// Helpers for the tests that run the built program: a temporary folder, and a run of a program
// in it with its standard streams captured, a time limit and its peak memory.

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace korvelin::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

struct ChildResult {
    bool timed_out = false;
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if any
    long max_rss_kib = 0;
    std::string out;
    std::string err;
};

// Runs program with args (args[0] is passed as its path) in the folder cwd, standard input
// from /dev/null. A child still running after `limit` is killed and reported as timed out.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::chrono::milliseconds limit);

struct ProcessResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// run_child with a limit no healthy run comes near, for tests that only look at the outcome.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd);

// Shows a case of a parameterised test by its name in test listings instead of as bytes; a
// test file brings it in with "using test::PrintTo;" beside its case types.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Names the cases of a parameterised test after their name member.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvelin::test
