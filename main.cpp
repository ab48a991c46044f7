// Entry: no arguments open the window, any argument starts the command-line run.

#include "cli.hpp"
#include "module_loader.hpp"

int main(int argc, char** argv) {
    if (argc <= 1) return korvelin::open_window(argc, argv);
    return korvelin::main_cli(argc, argv);
}
