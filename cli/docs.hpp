#pragma once

// The manual page and the shell completions, made from the option table that makes the help
// text, so that every option appears in each of them with the help's own words.

#include <string>
#include <string_view>

namespace korvelin::cli {

// korvelin.1 in man(7) markup; date is the page's date as its footer shows it ("December 2026").
std::string manual_page(std::string_view date);

// A bash completion script: option names, no completion for number values, file names for the
// paths and for file values.
std::string bash_completion();

// A zsh completion function (the file _korvelin) for the same.
std::string zsh_completion();

// True when a value of this name is a file name rather than number text: FILE, PATH, MAP or a
// name ending in _FILE or _PATH.
bool names_a_file(std::string_view value_name);

}  // namespace korvelin::cli
