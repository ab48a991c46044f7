#include "file_io.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "pages.hpp"
#include "text.hpp"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvelin {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool CRLF = true;
#else
constexpr bool CRLF = false;
#endif

// Paths are UTF-8 text everywhere in the program.
fs::path to_path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

[[noreturn]] void fail(const std::string& path, int code) {
    throw FileError(path, code, std::strerror(code));
}

constexpr std::size_t CHUNK = std::size_t{1} << 20;

#ifndef _WIN32
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

void read_all(int fd, const std::string& path, std::vector<std::uint8_t>& data,
              std::size_t expected) {
    data.resize(std::max<std::size_t>(expected, CHUNK));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() >= MAX_INPUT_BYTES) fail(path, EFBIG);
            data.resize(std::min<std::uint64_t>(data.size() * 2, MAX_INPUT_BYTES));
        }
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, errno);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
}

// A pipe's data, read into pieces that each have a mapping of their own, so that a piece's
// memory goes back to the system as soon as it is copied into the result: the peak is the data
// read plus one piece, where a vector grown by doubling peaks at three times the data.
class PipePieces {
  public:
    static constexpr std::size_t PIECE = std::size_t{8} << 20;
    static_assert(MAX_INPUT_BYTES % PIECE == 0, "the size limit falls on a piece's end");

    PipePieces() = default;
    ~PipePieces() {
        for (const Piece& p : pieces_) ::munmap(p.bytes, PIECE);
    }
    PipePieces(const PipePieces&) = delete;
    PipePieces& operator=(const PipePieces&) = delete;

    // Reads the pipe to its end.
    void read(int fd, const std::string& path) {
        for (;;) {
            if (pieces_.empty() || pieces_.back().used == PIECE) add_piece(path);
            Piece& last = pieces_.back();
            const ssize_t n = ::read(fd, last.bytes + last.used, PIECE - last.used);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(path, errno);
            }
            if (n == 0) return;
            last.used += static_cast<std::size_t>(n);
            total_ += static_cast<std::size_t>(n);
        }
    }

    // Moves the data into `data`, which is only reserved first, so that its pages are touched
    // no sooner than the pieces they are copied from are given back.
    void move_to(std::vector<std::uint8_t>& data) {
        data.clear();
        data.reserve(total_);
        for (const Piece& p : pieces_) {
            data.insert(data.end(), p.bytes, p.bytes + p.used);
            ::munmap(p.bytes, PIECE);
        }
        pieces_.clear();
    }

  private:
    struct Piece {
        std::uint8_t* bytes;
        std::size_t used;
    };

    void add_piece(const std::string& path) {
        if (total_ >= MAX_INPUT_BYTES) fail(path, EFBIG);
        pieces_.reserve(pieces_.size() + 1);  // so that a new mapping is never lost
        void* p =
            ::mmap(nullptr, PIECE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        pieces_.push_back({static_cast<std::uint8_t*>(p), 0});
    }

    std::vector<Piece> pieces_;
    std::size_t total_ = 0;
};
#endif

}  // namespace

FileError::FileError(std::string path, int code, std::string message, bool left_unchanged,
                     std::string note)
    : std::runtime_error(std::move(message)),
      path_(std::move(path)),
      code_(code),
      left_unchanged_(left_unchanged),
      note_(std::move(note)) {}

std::string FileError::errno_text() const {
    const std::string path = escape_controls(path_);
    const std::string note = note_.empty() ? "" : fmt::format(" ({})", note_);
    if (code_ == 0) return fmt::format("{}: '{}'{}", what(), path, note);
    return fmt::format("[Errno {}] {}: '{}'{}", code_, what(), path, note);
}

#ifndef _WIN32
namespace {

// The file at path opened for reading, with its status, once the checks of read_file() pass.
int open_checked(const std::string& path, SpecialFiles special, struct stat& st) {
    if (path.empty()) fail(path, ENOENT);
    if (::stat(path.c_str(), &st) != 0) fail(path, errno);
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !(pipe && special == SpecialFiles::allow_pipes)) {
        throw FileError(path, 0, "Not a regular file");
    }
    // A FIFO is opened blocking only when pipes are wanted: then it waits for its writer, as
    // any program reading a pipe does. Anything else is opened so that open() cannot block.
    const int flags = O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK);
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) fail(path, errno);
    if (::fstat(fd.get(), &st) != 0) fail(path, errno);  // the file may have changed since
    if (S_ISDIR(st.st_mode)) fail(path, EISDIR);
    if (!S_ISREG(st.st_mode) && !(S_ISFIFO(st.st_mode) && pipe)) {
        throw FileError(path, 0, "Not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_INPUT_BYTES) fail(path, EFBIG);
    return fd.release();
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path, SpecialFiles special) {
    struct stat st {};
    const Fd fd(open_checked(path, special, st));
    std::vector<std::uint8_t> data;
    if (S_ISREG(st.st_mode)) {
        read_all(fd.get(), path, data, static_cast<std::size_t>(st.st_size) + 1);
    } else {
        PipePieces pieces;
        pieces.read(fd.get(), path);
        pieces.move_to(data);
    }
    return data;
}

FileReader::FileReader(const std::string& path, SpecialFiles special) : path_(path) {
    struct stat st {};
    fd_ = open_checked(path, special, st);
    if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(std::uint8_t* out, std::size_t n) {
    std::size_t used = 0;
    while (used < n) {
        const ssize_t got = ::read(fd_, out + used, n - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    total_ += used;
    if (total_ > MAX_INPUT_BYTES) fail(path_, EFBIG);
    return used;
}

std::size_t FileReader::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    std::size_t used = 0;
    while (used < n) {
        const ssize_t got = ::pread(fd_, out + used, n - used, static_cast<off_t>(offset + used));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    return used;
}
#else
std::vector<std::uint8_t> read_file(const std::string& path, SpecialFiles) {
    if (path.empty()) fail(path, ENOENT);
    const fs::path p = to_path(path);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (status.type() == fs::file_type::not_found) fail(path, ENOENT);
    if (status.type() == fs::file_type::directory) fail(path, EACCES);
    if (!ec && status.type() != fs::file_type::regular) {
        throw FileError(path, 0, "Not a regular file");
    }
    std::FILE* f = _wfopen(p.c_str(), L"rb");
    if (!f) fail(path, errno);
    std::vector<std::uint8_t> data;
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (data.size() >= MAX_INPUT_BYTES) {
                std::fclose(f);
                fail(path, EFBIG);
            }
            data.resize(std::min<std::uint64_t>(std::max(data.size() * 2, CHUNK), MAX_INPUT_BYTES));
        }
        const std::size_t n = std::fread(data.data() + used, 1, data.size() - used, f);
        used += n;
        if (n == 0) break;
    }
    const bool bad = std::ferror(f) != 0;
    const int code = errno;
    std::fclose(f);
    if (bad) fail(path, code ? code : EIO);
    data.resize(used);
    return data;
}

FileReader::FileReader(const std::string& path, SpecialFiles) : path_(path) {
    if (path.empty()) fail(path, ENOENT);
    const fs::path p = to_path(path);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (status.type() == fs::file_type::not_found) fail(path, ENOENT);
    if (status.type() == fs::file_type::directory) fail(path, EACCES);
    if (!ec && status.type() != fs::file_type::regular) {
        throw FileError(path, 0, "Not a regular file");
    }
    file_ = _wfopen(p.c_str(), L"rb");
    if (!file_) fail(path, errno);
    if (const std::uintmax_t bytes = fs::file_size(p, ec); !ec) {
        if (bytes > MAX_INPUT_BYTES) fail(path, EFBIG);
        size_ = bytes;
    }
}

FileReader::~FileReader() {
    if (file_) std::fclose(file_);
}

std::size_t FileReader::read(std::uint8_t* out, std::size_t n) {
    const std::size_t used = std::fread(out, 1, n, file_);
    if (used < n && std::ferror(file_)) fail(path_, errno ? errno : EIO);
    total_ += used;
    if (total_ > MAX_INPUT_BYTES) fail(path_, EFBIG);
    return used;
}
#endif

FileText::~FileText() {
    if (pages_) free_pages(pages_, capacity_);
}

FileText::FileText(FileText&& other) noexcept
    : pages_(std::exchange(other.pages_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      vector_(std::move(other.vector_)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
    if (this != &other) {
        if (pages_) free_pages(pages_, capacity_);
        pages_ = std::exchange(other.pages_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        size_ = std::exchange(other.size_, 0);
        vector_ = std::move(other.vector_);
    }
    return *this;
}

FileText read_file_text(const std::string& path, SpecialFiles special) {
    std::error_code ec;
    if (!fs::is_regular_file(to_path(path), ec) || ec) {
        FileText text;
        text.vector_ = read_file(path, special);
        return text;
    }
    FileReader reader(path, special);
    FileText text;
    // A byte more than the file's size, to see whether it grew since; what is beyond (and
    // a pipe in the file's place by now) is read on into a vector.
    text.capacity_ = static_cast<std::size_t>(reader.size().value_or(0)) + 1;
    text.pages_ = static_cast<std::uint8_t*>(allocate_pages(text.capacity_));
    text.size_ = reader.read(text.pages_, text.capacity_);
    if (text.size_ < text.capacity_ && reader.size()) return text;
    text.vector_.assign(text.pages_, text.pages_ + text.size_);
    free_pages(std::exchange(text.pages_, nullptr), text.capacity_);
    constexpr std::size_t MORE = std::size_t{1} << 20;
    for (std::size_t got = MORE; got == MORE;) {
        const std::size_t used = text.vector_.size();
        text.vector_.resize(used + MORE);
        got = reader.read(text.vector_.data() + used, MORE);
        text.vector_.resize(used + got);
    }
    return text;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(to_path(a), to_path(b), ec) && !ec;
}

namespace {

std::string from_path(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

// ---- Where a writer writes ---------------------------------------------------------------------

// A regular file is replaced whole; anything else, and the program's own standard output or
// error (which may be a regular file the shell opened, and must go on after what the program
// printed there), is written as it is opened.
struct Destination {
    bool replace = true;
    int stream = -1;  // 1 or 2 when path is that standard stream's open file
};

Destination destination(const std::string& path) {
#ifdef _WIN32
    struct _stat64 st {};
    if (_wstat64(to_path(path).c_str(), &st) != 0) return {};  // absent: a new file
    if ((st.st_mode & _S_IFMT) != _S_IFREG) return {false, -1};
    return {};
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};  // absent: a new file
    if (!S_ISREG(st.st_mode)) return {false, -1};
    for (const int stream : {1, 2}) {
        struct stat s {};
        if (::fstat(stream, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) {
            return {false, stream};
        }
    }
    return {};
#endif
}

// The file at the end of path's symbolic links: replacing it keeps the links pointing at the
// new text.
std::string link_target(const std::string& path) {
    fs::path p = to_path(path);
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec || !fs::is_symlink(st)) return from_path(p);
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) fail(path, ec.default_error_condition().value());
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    fail(path, ELOOP);
}

}  // namespace

bool same_written_file(const std::string& a, const std::string& b) {
    if (same_file(a, b)) return true;
    // The file a writer of path replaces, spelled one way: its links followed, its folder made
    // absolute and free of links and of "." and "..".
    const auto written = [](const std::string& path) {
        const fs::path target = to_path(link_target(path));
        std::error_code ec;
        fs::path folder = fs::absolute(target, ec).parent_path();
        folder = fs::weakly_canonical(folder, ec);
        return (folder / target.filename()).lexically_normal();
    };
    try {
        return written(a) == written(b);
    } catch (const FileError&) {
        return false;  // a loop of links: neither can be written
    }
}

namespace {

// A name for the new file, unique to this process and writer; O_EXCL catches the rest.
std::string new_file_name() {
    static std::atomic<unsigned> count{0};
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = static_cast<int>(::getpid());
#endif
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return fmt::format(".korvelin-{}-{}-{:08x}.tmp", pid, count++, static_cast<std::uint32_t>(now));
}

#ifdef _WIN32
// The new file's path, beside the target.
std::string new_file_path(const std::string& target) {
    const std::string name = new_file_name();
    const fs::path folder = to_path(target).parent_path();
    return folder.empty() ? name : from_path(folder / to_path(name));
}
#else
// The folder of a path, as given ("." for a bare name).
std::string folder_of(const std::string& path) {
    const std::string folder = from_path(to_path(path).parent_path());
    return folder.empty() ? "." : folder;
}
#endif

// ---- New files removed on a signal ------------------------------------------------------------

#ifndef _WIN32
// The new files not yet in place, for the signal handler. A slot is claimed by a
// compare-and-swap and its path written before it is marked set, so the handler, which only
// reads set slots, needs no lock and calls nothing but unlink and raise.
struct PendingFile {
    std::atomic<int> state{0};
    int folder = -1;  // the new file's folder, open
    char name[NAME_MAX + 1];
};
constexpr int SLOT_FREE = 0, SLOT_CLAIMED = 1, SLOT_SET = 2;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
PendingFile pending_files[16];

void remove_pending_and_die(int sig) {
    for (PendingFile& f : pending_files) {
        if (f.state.load() == SLOT_SET) ::unlinkat(f.folder, f.name, 0);
    }
    // SA_RESETHAND made the default action current again and SA_NODEFER lets it act at once:
    // the program ends by this signal, as it would have without the handler.
    ::raise(sig);
}

// Installed with the first writer, for the signals that end a run from outside. A signal the
// program was started with ignored (nohup) or that someone else handles is left alone.
void install_signal_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction old {};
            if (::sigaction(sig, nullptr, &old) != 0) continue;
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction act {};
            act.sa_handler = remove_pending_and_die;
            sigemptyset(&act.sa_mask);
            act.sa_flags = SA_RESETHAND | SA_NODEFER;
            ::sigaction(sig, &act, nullptr);
        }
        // Past a file size limit (ulimit -f) a write then fails with EFBIG and the new file is
        // removed like after any other failure, instead of SIGXFSZ ending the program with the
        // new file left behind.
        struct sigaction old {};
        if (::sigaction(SIGXFSZ, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL) {
            ::signal(SIGXFSZ, SIG_IGN);
        }
    });
}

// The slot now holding the file name in folder, or -1 when none is free: the file is then
// written all the same, only not removed on a signal.
int claim_pending(int folder, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending_files)); ++i) {
        PendingFile& f = pending_files[i];
        int expected = SLOT_FREE;
        if (!f.state.compare_exchange_strong(expected, SLOT_CLAIMED)) continue;
        f.folder = folder;
        std::memcpy(f.name, name.c_str(), name.size() + 1);
        f.state.store(SLOT_SET);
        return i;
    }
    return -1;
}

void release_pending(int slot) {
    if (slot >= 0) pending_files[slot].state.store(SLOT_FREE);
}
#else
// Windows has no such signals to clean up after.
void release_pending(int) {}

int errno_of_last_error() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}
#endif

}  // namespace

std::vector<std::uint8_t> read_file_start(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::size_t used = 0;
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(to_path(path), ec)) return {};
    std::FILE* f = _wfopen(to_path(path).c_str(), L"rb");
    if (!f) return {};
    used = std::fread(bytes.data(), 1, n, f);
    std::fclose(f);
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    while (used < n) {
        const ssize_t got = ::read(fd.get(), bytes.data() + used, n - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
#endif
    bytes.resize(used);
    return bytes;
}

bool replaced_whole(const std::string& path) {
    return destination(path).replace;
}

// ---- TextFileWriter --------------------------------------------------------------------------

TextFileWriter::TextFileWriter(const std::string& path) : path_(path), buffer_(CHUNK) {
    if (path.empty()) fail(ENOENT);
    const Destination where = destination(path);
    if (!where.replace) {
        open_direct(where.stream);
        return;
    }
    try {
        open_new_file();
    } catch (...) {
        discard();  // a constructor that throws runs no destructor
        throw;
    }
}

TextFileWriter::~TextFileWriter() {
    discard();
}

void TextFileWriter::fail(int code) const {
    throw FileError(path_, code, std::strerror(code), !target_.empty());
}

void TextFileWriter::open_direct(int stream) {
#ifdef _WIN32
    (void)stream;
    fd_ = _wopen(to_path(path_).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                 _S_IREAD | _S_IWRITE);
#else
    // The program's own standard stream goes on where the program's output stands.
    fd_ = stream >= 0 ? ::fcntl(stream, F_DUPFD_CLOEXEC, 0)
                      : ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    // Nothing was written yet, so the target is as it was.
    const int code = fd_ < 0 ? (errno ? errno : EIO) : 0;
    if (code) throw FileError(path_, code, std::strerror(code), true);
}

void TextFileWriter::open_new_file() {
    target_ = link_target(path_);
#ifdef _WIN32
    // A file that may not be written is refused, as when files were written in place.
    if (_waccess(to_path(target_).c_str(), 2) != 0 && errno == EACCES) fail(EACCES);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const std::string temp = new_file_path(target_);
        fd_ =
            _wopen(to_path(temp).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
        if (fd_ >= 0) temp_ = temp;
        if (fd_ < 0 && (errno != EEXIST || attempt == 100)) fail(errno);
    }
#else
    // The new file is made in the target's folder by a name relative to it, so that an OUTPUT
    // path as long as the system allows still has room for it.
    const std::string folder = folder_of(target_);
#ifdef O_PATH
    constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;  // needs no right to list it
#else
    constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    folder_fd_ = ::open(folder.c_str(), FOLDER_FLAGS);
    if (folder_fd_ < 0) fail(errno);
    target_name_ = from_path(to_path(target_).filename());
    struct stat old {};
    const bool exists = ::fstatat(folder_fd_, target_name_.c_str(), &old, 0) == 0;
    // A file that may not be written is refused, as when files were written in place.
    if (exists && ::faccessat(folder_fd_, target_name_.c_str(), W_OK, 0) != 0) fail(errno);
    install_signal_handlers();
    for (int attempt = 0; fd_ < 0; ++attempt) {
        const std::string temp = new_file_name();
        // Claimed before the file exists, so that no signal misses it.
        pending_slot_ = claim_pending(folder_fd_, temp);
        fd_ = ::openat(folder_fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const int code = errno;
        if (fd_ >= 0) {
            temp_ = temp;
            break;
        }
        release_pending(pending_slot_);
        pending_slot_ = -1;
        if (code == EACCES || code == EPERM) {
            // The target may be writable: what refuses is its folder, where the new file goes.
            throw FileError(folder, code, std::strerror(code), true,
                            fmt::format("the folder of '{}', where its new text is written first",
                                        escape_controls(path_)));
        }
        if (code != EEXIST || attempt == 100) fail(code);
    }
    if (exists) {
        // The owner is kept where the system allows it (for root); otherwise the new file
        // belongs to the user, as any file the user creates.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
            errno = 0;
        }
        if (::fchmod(fd_, old.st_mode & 07777) != 0) fail(errno);
    }
#endif
}

void TextFileWriter::put(const char* data, std::size_t n) {
    constexpr std::size_t MOST = std::size_t{1} << 30;
    while (n > 0) {
        errno = 0;
#ifdef _WIN32
        const int done = _write(fd_, data, static_cast<unsigned>(std::min(n, MOST)));
#else
        const ssize_t done = ::write(fd_, data, std::min(n, MOST));
        if (done < 0 && errno == EINTR) continue;
#endif
        if (done <= 0) fail(errno ? errno : EIO);
        data += done;
        n -= static_cast<std::size_t>(done);
    }
}

void TextFileWriter::flush() {
    put(buffer_.data(), used_);
    used_ = 0;
}

void TextFileWriter::write(std::string_view text) {
    if (fd_ < 0) fail(EBADF);
    if constexpr (CRLF) {
        for (const char c : text) {
            if (used_ + 2 > buffer_.size()) flush();
            if (c == '\n') buffer_[used_++] = '\r';
            buffer_[used_++] = c;
        }
    } else {
        if (text.size() >= buffer_.size() / 2) {
            flush();  // keep the order: what is buffered goes first
            put(text.data(), text.size());
            return;
        }
        if (used_ + text.size() > buffer_.size()) flush();
        std::memcpy(buffer_.data() + used_, text.data(), text.size());
        used_ += text.size();
    }
}

void TextFileWriter::close() {
    if (fd_ < 0) return;
    try {
        finish();
    } catch (...) {
        discard();
        throw;
    }
}

// No flush to the disk before the new file takes the target's place: the replacement protects
// against everything that can befall the program, and a sync would double the time of a large
// run (the bench's 500 MB listing: 0.45 s to write, 0.46 s more to sync). What a power loss may
// do to a just-written file is the file system's choice, as for any other program's output.
void TextFileWriter::finish() {
    flush();
    const int fd = fd_;
    fd_ = -1;
#ifdef _WIN32
    if (_close(fd) != 0) fail(errno ? errno : EIO);
    if (temp_.empty()) return;
    if (!MoveFileExW(to_path(temp_).c_str(), to_path(target_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        fail(errno_of_last_error());
    }
#else
    if (::close(fd) != 0) fail(errno ? errno : EIO);
    if (temp_.empty()) return;
    put_in_place();
#endif
    temp_.clear();
    release_pending(pending_slot_);
    pending_slot_ = -1;
    close_folder();
}

#ifndef _WIN32
// Where the system can, the new file and the target swap places and the old text is then
// removed: as atomic as a rename, but ext4 forces the allocation of the new file's blocks
// when a rename replaces a file, which made a run on the bench executable 10% slower than
// writing in place (a 15 MB listing: 7 ms in rename against 2 ms for the swap and unlink).
// Elsewhere, and where the target is absent, a plain rename.
void TextFileWriter::put_in_place() {
    const char* const temp = temp_.c_str();
    const char* const target = target_name_.c_str();
#ifdef RENAME_EXCHANGE
    if (::renameat2(folder_fd_, temp, folder_fd_, target, RENAME_EXCHANGE) == 0) {
        // temp_ now names the old text; a signal handler may remove it as well.
        if (::unlinkat(folder_fd_, temp, 0) == 0 || errno != EISDIR) return;
        // A folder took the target's place since the writer was opened: it goes back.
        ::renameat2(folder_fd_, temp, folder_fd_, target, RENAME_EXCHANGE);
        fail(EISDIR);
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) fail(errno);
#endif
    if (::renameat(folder_fd_, temp, folder_fd_, target) != 0) fail(errno);
}
#endif

void TextFileWriter::discard() noexcept {
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }
    if (!temp_.empty()) {
#ifdef _WIN32
        _wunlink(to_path(temp_).c_str());
#else
        ::unlinkat(folder_fd_, temp_.c_str(), 0);
#endif
        temp_.clear();
    }
    release_pending(pending_slot_);
    pending_slot_ = -1;
    close_folder();
}

void TextFileWriter::close_folder() noexcept {
#ifndef _WIN32
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
#endif
}

}  // namespace korvelin
