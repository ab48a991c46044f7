/*
 * Finds the window's shared library, loads it at run time and hands control to its entry point.
 * open_window first rules out a missing display, then tries two places relative to the running
 * executable and calls the first entry point it can load. The helpers that differ by platform
 * share their signatures, so the search itself is written once. A failed load leaves its reason in
 * a string that the final message prints.
 */
#include "module_loader.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Before windows.h, whose macros (s_addr) would rename its fields.
#include "text.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef KORVELIN_GUI_RELDIR
#define KORVELIN_GUI_RELDIR "../lib/korvelin"
#endif

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using GuiEntry = int (*)(int, char**);

#ifdef _WIN32
constexpr const char* MODULE_NAME = "korvelin-gui.dll";

fs::path executable_dir(const char*) {
    std::vector<wchar_t> buf(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A path too long for the buffer is cut and reported with the full buffer size, so that result
    // is refused along with 0.
    if (n == 0 || n >= buf.size()) return {};
    return fs::path(std::wstring(buf.data(), n)).parent_path();
}

GuiEntry load_entry(const fs::path& file, std::string& error) {
    HMODULE module = LoadLibraryW(file.wstring().c_str());
    if (!module) {
        error = "error " + std::to_string(GetLastError());
        return nullptr;
    }
    auto entry =
        reinterpret_cast<GuiEntry>(reinterpret_cast<void*>(GetProcAddress(module, GUI_ENTRY)));
    if (!entry) error = std::string("no entry point ") + GUI_ENTRY;
    return entry;
}
#else
constexpr const char* MODULE_NAME = "libkorvelin-gui.so";

fs::path executable_dir(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Where the link cannot be read, argv[0] is taken relative to the current directory; with
    // neither, the path stays empty.
    if (ec && argv0) self = fs::absolute(argv0, ec);
    return self.parent_path();
}

GuiEntry load_entry(const fs::path& file, std::string& error) {
    // RTLD_NOW resolves the module's functions here, so a missing one becomes an error to report
    // instead of ending the program at a later call.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        error = why ? why : "unknown error";
        return nullptr;
    }
    auto entry = reinterpret_cast<GuiEntry>(dlsym(module, GUI_ENTRY));
    if (!entry) error = std::string("no entry point ") + GUI_ENTRY;
    return entry;
}
#endif

// On X11 and Wayland systems the toolkit aborts the program when it finds no display, so that
// case is told apart first. A platform named in QT_QPA_PLATFORM (offscreen, vnc, ...) is left
// to the toolkit.
bool display_missing() {
#if defined(_WIN32) || defined(__APPLE__)
    return false;
#else
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable set to an empty string counts as not set.
        return value && *value;
    };
    return !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM");
#endif
}

}  // namespace

int open_window(int argc, char** argv) {
    if (display_missing()) {
        std::fputs(
            "korvelin: cannot open the window: the window needs a display, and none is set "
            "(DISPLAY or WAYLAND_DISPLAY).\nThe command line works without one; see "
            "korvelin -h.\n",
            stderr);
        return 1;
    }
    const fs::path dir = executable_dir(argc > 0 ? argv[0] : nullptr);
    // With the default folder, an executable in /opt/k/bin gives /opt/k/bin and then
    // /opt/k/lib/korvelin.
    const std::vector<fs::path> candidates = {
        dir / MODULE_NAME, (dir / KORVELIN_GUI_RELDIR / MODULE_NAME).lexically_normal()};
    std::string error = "not found";
    fs::path tried;
    for (const fs::path& file : candidates) {
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        tried = file;
        // A candidate that fails to load does not end the search; tried and error then describe
        // the last one that failed. The module stays loaded, since its code runs until entry
        // returns.
        if (GuiEntry entry = load_entry(file, error)) return entry(argc, argv);
    }
    if (tried.empty()) tried = candidates.front();
    std::fprintf(stderr,
                 "korvelin: cannot open the window: the window module %s could not be loaded "
                 "(%s).\nRun korvelin with arguments for the command line, or -h for help.\n",
                 escape_controls(tried.string()).c_str(), escape_controls(error).c_str());
    return 1;
}

}  // namespace korvelin
