/*
 * Stages symbol lines in a fixed array and moves them into the table a batch at a time, carrying
 * the file's line count along.
 */
#include <array>

#include "detail/symbol_line_run.hpp"

namespace korvelin::detail {

void take_run(SymbolTable::Impl& table, LineRun& run, FileReading& r) {
    for (Staged& s : run.symbols()) s.line += r.lines_before;
    table.take_all(run.symbols(), r);
    // Checked last, so that symbols before the refused line are taken first.
    if (run.refused) {
        throw SymbolFileError(r.path, r.lines_before + run.lines, run.refused->reason);
    }
    r.lines_before += run.lines;
}

void read_in_batches(SymbolTable::Impl& table, std::string_view text, FileReading& r) {
    constexpr std::size_t BATCH = 256;
    table.reserve_more(most_symbols(text));  // a small text: at most a quarter of its bytes
    std::array<Staged, BATCH> room;
    LineRun batch{text, room, 0, 0, {}};
    while (!batch.text.empty()) {
        batch.read(r.reader);
        take_run(table, batch, r);
        batch.lines = 0;
        batch.staged = 0;
    }
}

}  // namespace korvelin::detail
