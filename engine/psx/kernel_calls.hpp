#pragma once

// The PlayStation kernel's call interface as data: the A0, B0 and C0 function tables and the
// SYSCALL functions, and a matcher that finds the call stubs in a run of words.
//
// Source of the tables: psx-spx (github.com/psx-spx/psx-spx.github.io),
// docs/ps1/kernelbios/function-summary.md, "A-Functions", "B-Functions", "C-Functions" and
// "SYS-Functions". A function's name is the identifier the reference gives it; slots it lists
// only as "return 0", "SystemError", "jump_to_00000000h", "?" or N/A have no name.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "listing_form.hpp"

namespace korvelin::kernel {

// The kernel's entry points: a call jumps to 0xA0, 0xB0 or 0xC0 with the function number in t1,
// or executes SYSCALL with the function number in a0.
enum class Table : std::uint8_t { a0, b0, c0, syscall };

// The name of function `number` of a table, or "" when the reference names none.
std::string_view function_name(Table table, std::uint32_t number);

// The comment for a call: the table, the number in hexadecimal with a trailing h (at least two
// digits), and the name when there is one: "A0:3Fh printf", "SYS:01h EnterCriticalSection",
// "B0:11h".
std::string call_text(Table table, std::uint32_t number);

struct CallComment {
    std::size_t index;  // the word the comment belongs to: the jump, or the SYSCALL
    std::string text;   // call_text(), without comment syntax
    friend bool operator==(const CallComment&, const CallComment&) = default;
};

// Whether a label line stands before word i of the run (the listing's labels).
using LabelBefore = std::function<bool(std::size_t)>;

// The kernel calls in a run of words, in word order. A call stub is
//   ADDIU t2, zr, 0xA0 (0xB0, 0xC0)     then the jump, JR t2 or JALR ra, t2,
// with ADDIU t1, zr, N either in the jump's delay slot or just before the jump on either side
// of the t2 word; when t1 is set before the jump the delay slot must be in the run and must not
// write t1. A SYSCALL is named when the word before it is ADDIU a0, zr, N or ORI a0, zr, N.
// Every word of a pattern lies in the run, no label line stands between its words, and its
// first word is not in a delay slot (a call there could change the register before it is used),
// of word_before either, the word just before the run when there is one.
std::vector<CallComment> find_calls(std::span<const std::uint32_t> words,
                                    const LabelBefore& label_before,
                                    std::optional<std::uint32_t> word_before = std::nullopt);
// The same over a listing run's words, with its label lines.
std::vector<CallComment> find_calls(const RunWords& words);

// An Annotator: the comments of find_calls() for a run.
void add_call_comments(const RunWords& words, std::vector<LineComment>& comments);

}  // namespace korvelin::kernel
