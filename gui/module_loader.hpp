#pragma once

namespace korvelin {

// The window lives in a module of its own so that a command-line run never loads the toolkit.
// Name of the entry point the module exports: extern "C" int korvelin_main_gui(int, char**).
inline constexpr const char* GUI_ENTRY = "korvelin_main_gui";

// Loads the window module found beside the executable or in the install layout and runs the
// window. Prints a message and returns 1 when the module cannot be loaded.
int open_window(int argc, char** argv);

}  // namespace korvelin
