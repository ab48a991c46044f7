# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
#
#   cmake -G Ninja -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win --target korvelin
#
# KORVELIN_MINGW_THREADS picks Debian's thread-model variant of the compiler: "posix" (the
# default: full std::thread and std::mutex, winpthread linked in statically) or "win32".

# Debian has neither Qt nor GoogleTest for mingw, and fmt only as headers for this target; these
# defaults make a plain configure with this file work (scripts/build-windows.sh sets them too).
set(KORVELIN_GUI OFF CACHE BOOL "Build the window module (needs Qt 6 Widgets)")
set(KORVELIN_TESTS OFF CACHE BOOL "Build the tests")
set(KORVELIN_FMT_HEADER_ONLY ON CACHE BOOL "Use fmt header-only (cross builds)")

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVELIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(KORVELIN_MINGW_THREADS posix CACHE STRING "mingw-w64 thread model variant (posix or win32)")
set_property(CACHE KORVELIN_MINGW_THREADS PROPERTY STRINGS posix win32)
# The compiler checks run in projects of their own; they must pick the same variant.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVELIN_MINGW_THREADS)

# Prefer the chosen variant, else the plain name (the variant the system selects).
find_program(KORVELIN_MINGW_CXX NAMES ${KORVELIN_MINGW_TRIPLE}-g++-${KORVELIN_MINGW_THREADS}
                                      ${KORVELIN_MINGW_TRIPLE}-g++ REQUIRED)
find_program(KORVELIN_MINGW_CC NAMES ${KORVELIN_MINGW_TRIPLE}-gcc-${KORVELIN_MINGW_THREADS}
                                     ${KORVELIN_MINGW_TRIPLE}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${KORVELIN_MINGW_CXX})
set(CMAKE_C_COMPILER ${KORVELIN_MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${KORVELIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVELIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained korvelin.exe: libstdc++, libgcc and winpthread are linked in, so no mingw
# DLL has to travel with it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Lets CMake and CTest run the Windows programs it builds on this host.
find_program(KORVELIN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KORVELIN_WINE64 NAMES wine64 wine)
if(KORVELIN_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVELIN_WINE64})
endif()
