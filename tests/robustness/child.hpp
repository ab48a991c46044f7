#pragma once

// Runs a program as a child process with a time limit, its standard streams captured, and
// reports how it ended and how much memory it used.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvelin::robustness {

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

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace korvelin::robustness
