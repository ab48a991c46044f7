// Stands in for korvelin-gui.dll in the Wine checks, where there is no Qt: korvelin.exe started
// without arguments must find this module, load it and hand its arguments to the entry point.

#include <cstdio>
#include <cstring>

extern "C" __declspec(dllexport) int korvelin_main_gui(int argc, char** argv) {
    const char* name = argc > 0 ? argv[0] : "";
    if (const char* sep = std::strrchr(name, '\\')) name = sep + 1;
    std::printf("stand-in window module: %d argument, %s\n", argc, name);
    std::fflush(stdout);
    return 7;
}
