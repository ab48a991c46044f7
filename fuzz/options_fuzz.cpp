// The option parser on arbitrary argument lists (the input split at NUL bytes): it never
// crashes and throws nothing but std::bad_alloc, what it returns comes from the arguments, and
// the answers that touch no file (usage errors, help, version) come out as the command line
// prints them, with no raw control character from the arguments on the terminal.

#include <algorithm>
#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"
#include "options.hpp"

namespace {

namespace cli = korvelin::cli;

std::vector<std::string> split_at_nul(std::string_view s) {
    std::vector<std::string> args;
    std::size_t from = 0;
    for (;;) {
        const std::size_t nul = s.find('\0', from);
        args.emplace_back(s.substr(from, nul - from));
        if (nul == std::string_view::npos) break;
        from = nul + 1;
    }
    return args;
}

bool terminal_safe(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\n') || b == 0x7F;
    });
}

bool is_arg(const std::vector<std::string>& args, std::string_view v) {
    return std::find(args.begin(), args.end(), v) != args.end();
}

// A value is an argument, or the end of one that joins it to its option ("--name=value",
// "-s=value", "-svalue").
bool from_args(const std::vector<std::string>& args, std::string_view v) {
    return std::any_of(args.begin(), args.end(), [&](std::string_view a) {
        return a == v || (a.starts_with("-") && a.size() > v.size() && a.ends_with(v));
    });
}

void check_options(const std::vector<std::string>& args, const cli::Options& o) {
    if (o.action != cli::Action::run) return;
    FUZZ_CHECK(is_arg(args, o.input) && is_arg(args, o.output));
    if (o.starting_address) FUZZ_CHECK(from_args(args, *o.starting_address));
    if (o.range) {
        FUZZ_CHECK(cli::option(o.range->id).range_group);
        FUZZ_CHECK(is_arg(args, o.range->values[0]) && is_arg(args, o.range->values[1]));
    }
    for (const std::string& map : o.maps) FUZZ_CHECK(from_args(args, map));
    if (o.emit_map) FUZZ_CHECK(from_args(args, *o.emit_map));
}

// The whole command line for a parse result that needs no file.
void check_answer(const std::vector<std::string>& args, bool usage_error) {
    std::vector<std::string> argv{"korvelin"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out, err;
    const int status = korvelin::run_cli(argv, out, err);
    if (usage_error) {
        FUZZ_CHECK(status == 2);
        FUZZ_CHECK(out.str().empty());
        FUZZ_CHECK(err.str().find("korvelin: error: ") != std::string::npos);
        FUZZ_CHECK(terminal_safe(err.str()));
    } else {
        FUZZ_CHECK(status == 0);
        FUZZ_CHECK(!out.str().empty() && err.str().empty());
        FUZZ_CHECK(terminal_safe(out.str()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = split_at_nul({reinterpret_cast<const char*>(data), size});
    try {
        const cli::ParseResult parsed = cli::parse_options(args);
        if (const auto* e = std::get_if<cli::UsageError>(&parsed)) {
            FUZZ_CHECK(!e->message.empty());
            check_answer(args, true);
        } else {
            const cli::Options& o = std::get<cli::Options>(parsed);
            check_options(args, o);
            if (o.action != cli::Action::run) check_answer(args, false);
        }
    } catch (const std::bad_alloc&) {
        // the one exception the parser may let through
    }
    return 0;
}
