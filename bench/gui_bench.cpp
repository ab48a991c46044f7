// One refresh of the window's preview pane, as it runs after every keystroke in a range field,
// with a large PS-X EXE loaded and the range at the end of the data; one refresh while the
// range scrollbar is dragged through 64 MiB; and a search whose only match is the last word
// of 64 MiB of raw code, from the start of the search to the match reaching the window; and
// what Disassemble and the first search after a load cost the window's own thread with a large
// input loaded: the time the call takes before the work goes to its thread, and the bytes it
// allocates there or keeps after the work is done; and the same time for loading a map of five
// million names.
//
//   korvelin_gui_bench [benchmark flags]
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another. Counters per refresh:
// lines = words decoded (the pane's h), new_bytes = bytes requested from operator new (the
// input's own vector would show up here if a refresh copied it).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <chrono>
#include <fstream>
#include <iomanip>

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "application.hpp"
#include "disassembler.hpp"
#include "finder.hpp"
#include "line_field.hpp"
#include "preview.hpp"

namespace {

std::atomic<std::size_t> new_bytes{0};

}  // namespace

void* operator new(std::size_t n) {
    new_bytes.fetch_add(n, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr std::int64_t HEADER = 2048;
constexpr std::uint32_t T_ADDR = 0x80010000;

// A PS-X EXE of `size` bytes whose code repeats a short compiled-looking function.
std::vector<std::uint8_t> make_exe(std::size_t size) {
    static const std::uint32_t FUNCTION[] = {
        0x27BDFFE8, 0xAFBF0010, 0xAFB00014, 0x24100003, 0x3C048001, 0x0C004018,
        0x34840084, 0x2610FFFF, 0x1600FFFB, 0x00000000, 0x8FBF0010, 0x8FB00014,
        0x03E00008, 0x27BD0018, 0x00851021, 0x0000000D,
    };
    std::vector<std::uint8_t> data(size, 0);
    std::memcpy(data.data(), "PS-X EXE", 8);
    const auto put = [&data](std::size_t at, std::uint32_t v) { std::memcpy(&data[at], &v, 4); };
    put(24, T_ADDR);
    put(28, static_cast<std::uint32_t>(size - HEADER));
    for (std::size_t at = HEADER, i = 0; at + 4 <= size; at += 4, ++i)
        put(at, FUNCTION[i % std::size(FUNCTION)]);
    return data;
}

struct Pane {
    explicit Pane(std::size_t size) : pd(make_exe(size)), view(pd, mono_font()) {
        view.set_colours();
        view.resize(view.sizeHint());
        view.show();
        static_cast<void>(QTest::qWaitForWindowExposed(&view));
    }
    static QFont mono_font() {
        QFont font(QStringLiteral("Courier"), 10);
        font.setStyleHint(QFont::TypeWriter);
        return font;
    }
    korvelin::PSXDisassembler pd;
    korvelin::Preview view;
};

enum class Refresh { show_end, pos_at_end, paint };

void refresh(benchmark::State& state, Refresh kind) {
    Pane pane(static_cast<std::size_t>(state.range(0)));
    const std::int64_t h = pane.view.rows();
    const std::int64_t end = pane.pd.end();
    if (end != state.range(0)) state.SkipWithError("the range does not reach the data end");
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = new_bytes.load(std::memory_order_relaxed);
        if (kind == Refresh::pos_at_end) {
            pane.view.update_preview(false, end - 4 * h);
        } else {
            pane.view.update_preview(true);
        }
        if (kind == Refresh::paint) pane.view.viewport()->repaint();
        allocated += new_bytes.load(std::memory_order_relaxed) - before;
    }
    const auto lines = static_cast<std::int64_t>(pane.pd.lines().size());
    if (lines != h) state.SkipWithError("a refresh decoded more or fewer words than fit");
    if (pane.pd.start() != HEADER || pane.pd.end() != end)
        state.SkipWithError("range not restored");
    state.counters["h"] = static_cast<double>(h);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["new_bytes"] =
        benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

void BM_preview_refresh_show_end(benchmark::State& state) {
    refresh(state, Refresh::show_end);
}
void BM_preview_refresh_pos_at_end(benchmark::State& state) {
    refresh(state, Refresh::pos_at_end);
}
void BM_preview_refresh_and_paint(benchmark::State& state) {
    refresh(state, Refresh::paint);
}

// Dragging: each step jumps a prime number of bar steps, so every refresh lists words it has
// not listed just before, and draws them.
void BM_preview_scrollbar_drag(benchmark::State& state) {
    Pane pane(static_cast<std::size_t>(state.range(0)));
    QScrollBar* bar = pane.view.range_bar();
    const int steps = bar->maximum();
    if (steps < 1000) state.SkipWithError("the bar has too few steps");
    int value = 0;
    for (auto _ : state) {
        value = (value + 7919) % steps;
        bar->setValue(value);
        pane.view.viewport()->repaint();
    }
    state.counters["bar_steps"] = static_cast<double>(steps);
    if (pane.view.preview_pos() != HEADER + 4 * static_cast<std::int64_t>(value))
        state.SkipWithError("the pane does not follow the bar");
}

// Raw code with a SYSCALL as the very last word: the search lists and scans the whole range.
std::vector<std::uint8_t> raw_with_last_syscall(std::size_t size) {
    std::vector<std::uint8_t> data = make_exe(size + HEADER);
    data.erase(data.begin(), data.begin() + HEADER);
    const std::uint32_t syscall = 0x0000000C;
    std::memcpy(&data[size - 4], &syscall, 4);
    return data;
}

void find_last_word(benchmark::State& state, const char* text, bool regex) {
    const auto size = static_cast<std::size_t>(state.range(0));
    korvelin::PSXDisassembler pd(raw_with_last_syscall(size));
    const korvelin::FindQuery query{QString::fromLatin1(text), regex, false};
    korvelin::PaneMatch match{};
    for (auto _ : state) {
        // A new finder each time: the first search after a load also copies the data.
        korvelin::Finder finder(pd);
        bool done = false;
        QObject::connect(&finder, &korvelin::Finder::found, [&](korvelin::PaneMatch m) {
            match = m;
            done = true;
        });
        QObject::connect(&finder, &korvelin::Finder::not_found, [&] { done = true; });
        finder.find(query, {0, -1, 0}, korvelin::FindDirection::forward);
        while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (match.word != static_cast<std::int64_t>(size) - 4) state.SkipWithError("wrong match");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_find_last_word_plain(benchmark::State& state) {
    find_last_word(state, "syscall", false);
}
void BM_find_last_word_regex(benchmark::State& state) {
    find_last_word(state, "^0x[0-9a-f]{8} SYSCALL\\b", true);
}

// The resident memory of this process.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// The main window with a raw input of `size` bytes loaded and a range of a few words, so that
// a run or a search is quick: what is left is what the window does before handing it over.
struct LoadedWindow {
    explicit LoadedWindow(std::size_t size) {
        input = dir.filePath(QStringLiteral("input.bin"));
        std::ofstream(input.toStdString(), std::ios::binary)
            .write(std::vector<char>(size, 0).data(), static_cast<std::streamsize>(size));
        window.show();
        static_cast<void>(QTest::qWaitForWindowExposed(&window));
        field("output_entry")->set_text(dir.filePath(QStringLiteral("out.txt")));
        load();
    }
    korvelin::LineField* field(const char* name) {
        return window.findChild<korvelin::LineField*>(QLatin1String(name));
    }
    void load() {
        field("input_entry")->set_text(input);
        field("fe_var")->set_text(QStringLiteral("0x40"));
    }
    QTemporaryDir dir;
    QString input;
    korvelin::Application window{"korvelin"};
};

enum class WindowCall { disassemble, first_find };

void window_thread_cost(benchmark::State& state, WindowCall call) {
    LoadedWindow loaded(static_cast<std::size_t>(state.range(0)));
    if (call == WindowCall::first_find) {
        loaded.window.find();
        loaded.window.findChild<QLineEdit*>(QStringLiteral("find_entry"))
            ->setText(QStringLiteral("never here"));
    }
    double allocated = 0;
    double kept = 0;
    for (auto _ : state) {
        // A new load each time: the first search after one is the one that may copy.
        if (call == WindowCall::first_find) loaded.load();
        const double resident = resident_bytes();
        const std::size_t before = new_bytes.load(std::memory_order_relaxed);
        const auto begin = std::chrono::steady_clock::now();
        if (call == WindowCall::disassemble) {
            loaded.window.process();
        } else {
            loaded.window.find_next();
        }
        const auto end = std::chrono::steady_clock::now();
        allocated += static_cast<double>(new_bytes.load(std::memory_order_relaxed) - before);
        while (loaded.window.writing() || loaded.window.searching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        kept += resident_bytes() - resident;
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ui_new_bytes"] = allocated / n;
    state.counters["kept_bytes"] = kept / n;
}

void BM_window_disassemble_call(benchmark::State& state) {
    window_thread_cost(state, WindowCall::disassemble);
}
void BM_window_first_find_call(benchmark::State& state) {
    window_thread_cost(state, WindowCall::first_find);
}

// A symbol map of `names` names, one a line, at addresses 4 bytes apart.
std::string write_map(const QTemporaryDir& dir, std::size_t names) {
    const std::string path = dir.filePath(QStringLiteral("names.map")).toStdString();
    std::ofstream map(path);
    map << std::uppercase << std::setfill('0');
    for (std::size_t i = 0; i < names; ++i)
        map << std::hex << std::setw(8) << 0x80010000 + 4 * i << " name_" << std::dec << i << '\n';
    return path;
}

// Loading a map: the time load_map takes on the window's thread, and (counter read_s) the time
// until the names are in use, which the window spent frozen when it read maps on its thread.
void BM_window_map_load_call(benchmark::State& state) {
    LoadedWindow loaded(1 << 20);
    const QString map =
        QString::fromStdString(write_map(loaded.dir, static_cast<std::size_t>(state.range(0))));
    double read_s = 0;
    for (auto _ : state) {
        loaded.window.clear_maps();
        const auto begin = std::chrono::steady_clock::now();
        loaded.window.load_map(map);
        const auto end = std::chrono::steady_clock::now();
        while (loaded.window.loading_maps())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        read_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    if (loaded.field("symbols_entry")->text().isEmpty()) state.SkipWithError("the map was refused");
    state.counters["read_s"] = read_s / static_cast<double>(state.iterations());
}

// 2 MiB is the target; 64 MiB shows that the cost does not grow with the data.
BENCHMARK(BM_preview_refresh_show_end)->Arg(2 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_preview_refresh_pos_at_end)
    ->Arg(2 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_preview_refresh_and_paint)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);
// The goals: a drag refresh under 2 ms, a search through 64 MiB under 1 s.
BENCHMARK(BM_preview_scrollbar_drag)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_find_last_word_plain)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_find_last_word_regex)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
// The goal: neither call copies the input, whatever its size (the window stays usable).
BENCHMARK(BM_window_disassemble_call)
    ->Arg(256 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(BM_window_map_load_call)
    ->Arg(5'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_window_first_find_call)
    ->Arg(256 << 20)
    ->Arg(1 << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
