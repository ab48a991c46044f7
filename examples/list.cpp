// Lists a PlayStation executable or a raw code file with the Korvelin library, as the korvelin
// program would, and shows the first instruction of an executable.
//
//   korvelin_list FILE [psig]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <korvelin/korvelin.hpp>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: korvelin_list FILE [psig]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    if (!in.good() && !in.eof()) {
        std::cerr << "korvelin_list: cannot read " << argv[1] << "\n";
        return 1;
    }

    korvelin::api::ListingOptions options;
    options.input_name = argv[1];
    if (argc == 3) options.form = korvelin::api::Form::psig;
    if (const auto header = korvelin::api::read_header(file)) {
        // The first instruction run: the word at pc0 in the code image after the header.
        const std::size_t at = 2048 + std::size_t{header->pc0 - header->t_addr};
        if (at + 4 <= file.size()) {
            const std::uint32_t word = file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                       std::uint32_t{file[at + 3]} << 24;
            std::cerr << "entry point 0x" << std::hex << std::uppercase << header->pc0 << ": "
                      << korvelin::api::decode_word(word, header->pc0) << "\n";
        }
    }
    // The listing goes to standard output piece by piece.
    korvelin::api::list_file(file, options, [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    });
    std::cerr << "listed with Korvelin " << korvelin::api::version() << "\n";
    return 0;
}
