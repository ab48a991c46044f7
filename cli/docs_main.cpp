// Writes the manual page or a shell completion made from the option table, at build time.
//
//   korvelin_docs man DATE OUT | bash OUT | zsh OUT

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "docs.hpp"

int main(int argc, char** argv) {
    const std::string_view kind = argc > 1 ? argv[1] : "";
    std::string text;
    int out_arg = 2;
    if (kind == "man" && argc == 4) {
        text = korvelin::cli::manual_page(argv[2]);
        out_arg = 3;
    } else if (kind == "bash" && argc == 3) {
        text = korvelin::cli::bash_completion();
    } else if (kind == "zsh" && argc == 3) {
        text = korvelin::cli::zsh_completion();
    } else {
        std::cerr << "usage: korvelin_docs man DATE OUT | bash OUT | zsh OUT\n";
        return 2;
    }
    std::ofstream out(argv[out_arg], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "korvelin_docs: cannot write " << argv[out_arg] << "\n";
        return 1;
    }
    return 0;
}
