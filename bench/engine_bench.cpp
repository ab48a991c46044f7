// The engine alone on real compiled R3000 code, against a hand-written hex dump of the same
// words in this same binary (the floor for a one-line-per-word listing).
//
//   korvelin_engine_bench [benchmark flags] [CODE]
//
// CODE is a raw code file (first word at 0x80010000) or a PS-X EXE; without it the file named by
// KORVELIN_BENCH_CODE, then bench/out/code.bin, and last synthetic words shaped like compiled
// code are used (CODE "synthetic" asks for these). After the runs a summary prints the ratios
// against the hex dump.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "decoder.hpp"
#include "detail/decode.hpp"
#include "disassembler.hpp"
#include "file_io.hpp"
#include "instruction_facts.hpp"
#include "listing_choices.hpp"
#include "psx_header.hpp"
#include "word_encoders.hpp"

#ifndef KORVELIN_BENCH_DEFAULT_CODE
#define KORVELIN_BENCH_DEFAULT_CODE ""
#endif

namespace {

constexpr std::int64_t CODE_ADDR = 0x80010000;
constexpr std::int64_t PREVIEW_BYTES = 96;  // 24 lines, a typical pane

struct Code {
    std::vector<std::uint8_t> bytes;
    std::string origin;
};

// Words shaped like compiled functions: prologue, loads and stores off sp and other bases, ALU
// work, short branches with delay slots, calls to earlier function starts, epilogue.
std::vector<std::uint8_t> synthetic_code(std::size_t words) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::uint32_t>((seed >> 33) % n);
    };
    auto reg = [&next] { return 2 + next(24); };
    const auto rtype = [](std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa,
                          std::uint32_t fn) { return korvelin::encode::rtype(rs, rt, rd, fn, sa); };
    using korvelin::encode::itype;
    std::vector<std::uint32_t> w;
    std::vector<std::uint32_t> starts;
    w.reserve(words + 64);
    while (w.size() < words) {
        const auto frame = 8 * (2 + next(8));
        starts.push_back(static_cast<std::uint32_t>(w.size()));
        w.push_back(itype(9, 29, 29, 0x10000 - frame));
        w.push_back(itype(43, 29, 31, frame - 4));
        const auto body = 8 + next(80);
        for (std::uint32_t i = 0; i < body; ++i) {
            switch (next(12)) {
                case 0:
                    w.push_back(itype(35, 29, reg(), 4 * next(16)));
                    break;
                case 1:
                    w.push_back(itype(43, reg(), reg(), 4 * next(64)));
                    break;
                case 2:
                    w.push_back(rtype(reg(), reg(), reg(), 0, 33));
                    break;
                case 3:
                    w.push_back(itype(9, reg(), reg(), next(0x10000)));
                    break;
                case 4:
                    w.push_back(itype(15, 0, reg(), 0x8000 + next(0x20)));
                    break;
                case 5:
                    w.push_back(rtype(0, reg(), reg(), next(32), 0));
                    break;
                case 6:
                    w.push_back(itype(4 + next(2), reg(), reg(), 1 + next(12)));
                    w.push_back(0);
                    break;
                case 7: {
                    const auto target = starts[next(static_cast<std::uint32_t>(starts.size()))];
                    w.push_back(3u << 26 | ((static_cast<std::uint32_t>(CODE_ADDR) >> 2) + target));
                    w.push_back(rtype(reg(), 0, 4, 0, 33));
                    break;
                }
                case 8:
                    w.push_back(itype(36, reg(), reg(), next(0x100)));
                    break;
                case 9:
                    w.push_back(rtype(reg(), reg(), reg(), 0, 42 + next(2)));
                    break;
                case 10:
                    w.push_back(itype(13, reg(), reg(), next(0x10000)));
                    break;
                default:
                    w.push_back(0);
                    break;
            }
        }
        w.push_back(itype(35, 29, 31, frame - 4));
        w.push_back(rtype(31, 0, 0, 0, 8));
        w.push_back(itype(9, 29, 29, frame));
    }
    w.resize(words);
    std::vector<std::uint8_t> bytes(words * 4);
    std::memcpy(bytes.data(), w.data(), bytes.size());  // the host is little-endian like the PSX
    return bytes;
}

Code load_code(const std::string& path_arg) {
    if (path_arg == "synthetic") return {synthetic_code(1992704 / 4), "synthetic words"};
    std::vector<std::string> paths;
    if (!path_arg.empty()) paths.push_back(path_arg);
    if (const char* env = std::getenv("KORVELIN_BENCH_CODE"); env && *env) paths.push_back(env);
    if (*KORVELIN_BENCH_DEFAULT_CODE) paths.push_back(KORVELIN_BENCH_DEFAULT_CODE);
    for (const auto& p : paths) {
        try {
            auto bytes = korvelin::read_file(p);
            if (!bytes.empty()) return {std::move(bytes), p};
        } catch (const std::exception& e) {
            std::fprintf(stderr, "engine_bench: %s; trying the next input\n", e.what());
        }
    }
    return {synthetic_code(1992704 / 4), "synthetic words (no code file found)"};
}

Code& code() {
    static Code c;
    return c;
}

// A disassembler over the whole code, as the command line sets it up.
korvelin::PSXDisassembler make_disassembler() {
    korvelin::PSXDisassembler d(code().bytes);
    if (!d.header()) d.set_start_pc(CODE_ADDR);
    return d;
}

// The words of the range the listing covers, for the reference loops.
struct Words {
    std::vector<std::uint32_t> words;
    std::uint32_t first_address = 0;
};

const Words& words() {
    static const Words w = [] {
        auto d = make_disassembler();
        Words r;
        const auto start = static_cast<std::size_t>(std::max<std::int64_t>(d.start(), 0));
        const auto end = std::min(static_cast<std::size_t>(std::max<std::int64_t>(d.end(), 0)),
                                  code().bytes.size());
        for (std::size_t i = start; i + 4 <= end; i += 4) {
            std::uint32_t v;
            std::memcpy(&v, code().bytes.data() + i, 4);
            r.words.push_back(v);
        }
        r.first_address = static_cast<std::uint32_t>(d.start_pc() + d.start());
        return r;
    }();
    return w;
}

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

inline char* put_hex8(char* out, std::uint32_t v, const HexPairs& hex) {
    std::memcpy(out + 0, hex.text[v >> 24], 2);
    std::memcpy(out + 2, hex.text[(v >> 16) & 0xFF], 2);
    std::memcpy(out + 4, hex.text[(v >> 8) & 0xFF], 2);
    std::memcpy(out + 6, hex.text[v & 0xFF], 2);
    return out + 8;
}

void set_words(benchmark::State& state, std::size_t n) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.counters["words"] = static_cast<double>(n);
}

// The reference: address and raw word as 8 hex digits each, one line per word, one buffer.
void BM_HexDumpLoop(benchmark::State& state) {
    const auto& w = words();
    const HexPairs hex;
    std::vector<char> buffer(w.words.size() * 18 + 1);
    for (auto _ : state) {
        char* out = buffer.data();
        std::uint32_t address = w.first_address;
        for (const std::uint32_t word : w.words) {
            out = put_hex8(out, address, hex);
            *out++ = ' ';
            out = put_hex8(out, word, hex);
            *out++ = '\n';
            address += 4;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    set_words(state, w.words.size());
}

// The decoder's own text for every word into one buffer, without the listing around it.
void BM_DecodeOnly(benchmark::State& state) {
    const auto& w = words();
    std::vector<char> buffer(w.words.size() * (korvelin::MAX_INSTRUCTION_TEXT + 1));
    for (auto _ : state) {
        korvelin::DecodeState ds;
        ds.pc = w.first_address;
        char* out = buffer.data();
        for (const std::uint32_t word : w.words) {
            using namespace korvelin::detail;
            const std::size_t i = shortcut_of(word, korvelin::NopStyle::nop);
            out = decode_entry(out, word, i, SHORTCUTS.entries[i].formatter, ds.pc,
                               korvelin::PLAIN_NAMES);
            if (const korvelin::FormReference ref = reference_in(word, ds.pc); ref.any) {
                ds.labels.push_back({ds.pc, ref.target});
                if (ref.call) ds.bjal_set.insert(ref.target);
            }
            *out++ = '\n';
            ds.pc += 4;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    set_words(state, w.words.size());
}

void run_process(benchmark::State& state, korvelin::ListingChoices choices) {
    // One disassembler per kind of run, kept across repetitions: a listing's memory is reused
    // from run to run, as in the window.
    static std::map<std::string, korvelin::PSXDisassembler> kept;
    const std::string key =
        fmt::format("{} {}", static_cast<int>(choices.style), static_cast<int>(choices.labels));
    auto it = kept.find(key);
    if (it == kept.end()) it = kept.emplace(key, make_disassembler()).first;
    auto& d = it->second;
    choices.input_path = "code.bin";
    const korvelin::RunSettings settings = korvelin::run_settings(choices);
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto& listing = d.process(settings);
        lines = listing.size();
        benchmark::DoNotOptimize(&listing);
    }
    set_words(state, words().words.size());
    state.counters["lines"] = static_cast<double>(lines);
}

// The instruction facts of every word, as an analysis of the code asks them: facts_of() with
// every field filled in, and the row's facts alone.
void BM_FactsOf(benchmark::State& state) {
    const auto& w = words();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const std::uint32_t word : w.words) {
            const korvelin::InstructionFacts f = korvelin::facts_of(word);
            sum += f.reads ^ f.writes ^ static_cast<std::uint32_t>(f.flow) ^ f.memory.base;
        }
        benchmark::DoNotOptimize(sum);
    }
    set_words(state, w.words.size());
}

void BM_RowFacts(benchmark::State& state) {
    const auto& w = words();
    for (auto _ : state) {
        std::uint32_t sum = 0;
        for (const std::uint32_t word : w.words) {
            const korvelin::RowFacts& x = korvelin::row_facts(word);
            sum += korvelin::registers_of(x.writes, word) ^ x.delay_slot;
        }
        benchmark::DoNotOptimize(sum);
    }
    set_words(state, w.words.size());
}

void BM_ProcessPlain(benchmark::State& state) {
    run_process(state, {.labels = false});
}
void BM_ProcessLabels(benchmark::State& state) {
    run_process(state, {});
}
void BM_ProcessPsig(benchmark::State& state) {
    run_process(state, {.style = korvelin::ListingStyle::psig});
}
void BM_ProcessWords(benchmark::State& state) {
    run_process(state, {.style = korvelin::ListingStyle::words});
}

// What the window's preview does after a keystroke: a 24-word range, no labels, its lines.
void BM_ProcessPreview(benchmark::State& state) {
    auto d = make_disassembler();
    const std::int64_t first = d.start();
    const std::int64_t span = std::max<std::int64_t>(d.end() - first - PREVIEW_BYTES, 4);
    std::int64_t pos = 0;
    const korvelin::RunSettings settings = korvelin::run_settings({.labels = false});
    for (auto _ : state) {
        const auto& listing = d.process(settings, {first + pos, first + pos + PREVIEW_BYTES});
        auto lines = listing.lines();
        benchmark::DoNotOptimize(lines.data());
        pos = (pos + 4100) % span;
    }
    set_words(state, PREVIEW_BYTES / 4);
}

// Writing the last listing (labels on) where the disk costs nothing: merge and line ends.
void BM_WriteListingDevNull(benchmark::State& state) {
    auto d = make_disassembler();
    d.process();
    for (auto _ : state) d.write_to_file("/dev/null");
    set_words(state, words().words.size());
}

BENCHMARK(BM_HexDumpLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactsOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowFacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessLabels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessPsig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessPreview)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteListingDevNull)->Unit(benchmark::kMillisecond);

// Keeps the console output and remembers each benchmark's words per second in every
// repetition, for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const auto& r : reports) {
            if (r.error_occurred || r.run_type == Run::RT_Aggregate) continue;
            const auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) samples_[r.run_name.function_name].push_back(it->second);
        }
    }

    // Words per second of a benchmark in its best repetition (the one least disturbed by
    // the rest of the machine), or its median; 0 when it did not run.
    double best(const std::string& name) const { return pick(name, true); }
    double median(const std::string& name) const { return pick(name, false); }
    std::size_t repetitions(const std::string& name) const {
        const auto s = samples_.find(name);
        return s == samples_.end() ? 0 : s->second.size();
    }

  private:
    double pick(const std::string& name, bool best) const {
        const auto s = samples_.find(name);
        if (s == samples_.end() || s->second.empty()) return 0;
        auto v = s->second;
        std::sort(v.begin(), v.end());
        return best ? v.back() : v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> samples_;
};

void print_summary(const RatioReporter& rep) {
    const std::string hex = "BM_HexDumpLoop";
    auto ns = [](double rate) { return rate > 0 ? 1e9 / rate : 0.0; };
    std::printf("\ninput: %s, %zu words; %zu repetitions, interleaved\n", code().origin.c_str(),
                words().words.size(), rep.repetitions(hex));
    std::printf("%-28s %12s %12s %14s %14s\n", "benchmark", "best ns/word", "median",
                "x hex (best)", "x hex (median)");
    for (const char* name : {"BM_HexDumpLoop", "BM_DecodeOnly", "BM_FactsOf", "BM_RowFacts",
                             "BM_ProcessPlain", "BM_ProcessLabels", "BM_ProcessPsig",
                             "BM_ProcessWords", "BM_ProcessPreview", "BM_WriteListingDevNull"}) {
        const double b = rep.best(name), m = rep.median(name);
        if (b <= 0) continue;
        std::printf("%-28s %12.2f %12.2f %13.2fx %13.2fx\n", name, ns(b), ns(m),
                    rep.best(hex) > 0 ? rep.best(hex) / b : 0.0,
                    rep.median(hex) > 0 ? rep.median(hex) / m : 0.0);
    }
    // Best against best: the noise of a shared machine only ever adds time.
    const double plain = rep.best("BM_ProcessPlain");
    const double labels = rep.best("BM_ProcessLabels");
    if (rep.best(hex) > 0 && plain > 0) {
        const double ratio = rep.best(hex) / plain;
        std::printf(
            "decode+format (process, no labels) per word vs hex loop: %.2fx "
            "(target <= 3x: %s)\n",
            ratio, ratio <= 3.0 ? "met" : "MISSED");
    }
    if (plain > 0 && labels > 0) {
        const double extra = plain / labels - 1.0;
        std::printf("label pass adds: %+.1f%% to a run (target <= 20%%: %s)\n", extra * 100,
                    extra <= 0.20 ? "met" : "MISSED");
    }
    if (const double preview = rep.best("BM_ProcessPreview"); preview > 0)
        std::printf("preview (96 bytes, 24 lines): %.2f us per refresh\n",
                    ns(preview) * (PREVIEW_BYTES / 4) / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Unless told otherwise: several short repetitions, the benchmarks' repetitions shuffled
    // together, so that a slow spell of the machine does not fall on one benchmark alone.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=15";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string min_time = "--benchmark_min_time=0.1";
    auto given = [&](std::string_view flag) {
        return std::any_of(args.begin() + 1, args.end(),
                           [&](const char* a) { return std::string_view(a).starts_with(flag); });
    };
    if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    if (!given("--benchmark_min_time")) args.push_back(min_time.data());
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "engine_bench: unknown option %s\n", argv[i]);
            return 2;
        }
        path = argv[i];
    }
    code() = load_code(path);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary(reporter);
    return 0;
}
