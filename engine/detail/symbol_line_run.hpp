#pragma once

// Lines of a symbol file read into staged symbols and taken into the table: a batch at a time on
// the calling thread, or a large text in pieces on several threads (symbol_threads.cpp).
// Internal to the engine's symbol table.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "detail/symbol_table_impl.hpp"

namespace korvelin::detail {

// Texts from PARALLEL_BYTES on are read on several threads where the system has them.
inline constexpr std::size_t PARALLEL_BYTES = std::size_t{1} << 19;

// The most symbols the lines of text can name: a symbol line has three characters at least
// ("0 a"), and one line end after each but the last.
inline std::size_t most_symbols(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return std::min(lines, text.size() / 4 + 1);
}

// Lines read into staged symbols: a whole piece of a slice, or a batch of it.
struct LineRun {
    std::string_view text;           // what is left to read
    std::span<Staged> room;          // for the symbols of its lines, not yet made
    std::uint32_t lines = 0;         // lines read, counted from the run's start
    std::size_t staged = 0;          // symbols in room, line numbers counted the same way
    std::optional<Refused> refused;  // of the last line read, which ends the run

    std::span<Staged> symbols() { return room.first(staged); }
    // Reads until the text ends, room is full or a line is refused.
    void read(LineReader& reader) {
        while (staged < room.size() && !text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(std::min(end + 1, text.size()));
            ++lines;
            try {
                if (const std::optional<LineSymbol> s = reader.read(line)) {
                    std::construct_at(&room[staged++], Staged{*s, lines, name_hash(s->name)});
                }
            } catch (Refused& e) {
                refused = std::move(e);
                return;
            }
        }
    }
};

// Takes the symbols of a run read, then its refusal if it had one.
void take_run(SymbolTable::Impl& table, LineRun& run, FileReading& r);

// Reads text of whole lines BATCH at a time and takes their symbols, so that take_all() can look
// ahead.
void read_in_batches(SymbolTable::Impl& table, std::string_view text, FileReading& r);

// Reads text of whole lines in pieces on up to MAX_THREADS threads, then takes their symbols in
// order; reads it in batches where the system has no threads.
void read_in_pieces(SymbolTable::Impl& table, std::string_view text, FileReading& r);

}  // namespace korvelin::detail
