/*
 * Runs a program as a child process and returns its exit status, ending signal, peak memory and
 * output, with a temporary folder and whole-file reads and writes beside it. The child's output
 * goes to two files in its working folder; the parent polls until the child has ended, killing it
 * once the limit passes, and then reads those files back. Runs that overlap must therefore not
 * share a folder.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace korvelin::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvelin-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer.
    if (!::mkdtemp(pattern.data())) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows a symlink and could change a file outside the folder. A
        // folder gets its rights here before the iterator steps into it.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // A failed open or write also shows here, because the stream keeps its failed state.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const fs::path& cwd, std::chrono::milliseconds limit) {
    const fs::path out_path = cwd / ".child-stdout";
    const fs::path err_path = cwd / ".child-stderr";
    // The pointers borrow from args. They are collected before the fork because the child must not
    // allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The files are opened before chdir, so a relative cwd still means the parent's folder,
        // while a relative program path is looked up from cwd.
        if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = ::wait4(pid, &wstatus, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category());
        // After the kill the loop goes on until wait4 reaps the child, which also fills in usage;
        // the flag keeps the signal from being sent twice.
        if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.max_rss_kib = usage.ru_maxrss;
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& cwd) {
    ChildResult child = run_child(program, args, cwd, std::chrono::minutes(2));
    return {child.status, std::move(child.out), std::move(child.err)};
}

}  // namespace korvelin::test
