# CPack: Debian packages on Linux, a .zip for Windows. Included at the end of the top level,
# once every install rule is known.
#
#   Linux:   cpack -G DEB in the build folder, one package per component:
#              korvelin          the program, its manual page and completions (no Qt)
#              korvelin-gui      the window module, desktop entry, icons and metainfo
#              libkorvelin1      the shared library
#              python3-korvelin  the Python module
#              libkorvelin-dev   headers, static library, CMake and pkg-config files
#   Windows: cpack -G ZIP in the cross build folder: korvelin.exe, README.md and LICENSE.

set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_VENDOR "the Korvelin developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KORVELIN_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/" "/\\\\.git/")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PlayStation 1 (MIPS R3000A) disassembler")
    set(CPACK_PACKAGE_FILE_NAME "korvelin-${PROJECT_VERSION}-win64")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVELIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the libraries each package's files need (libc, libstdc++, libfmt, Qt).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package's description starts with its own summary line (the package-wide summary would
# be put in front of it).
set(same_version "(= ${PROJECT_VERSION})")

set(CPACK_COMPONENTS_ALL cli)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME korvelin)
set(CPACK_COMPONENT_CLI_DESCRIPTION "PlayStation 1 (MIPS R3000A) disassembler
Korvelin reads a PlayStation executable (PS-X EXE) or any file of raw MIPS
R3000A machine code and writes a text listing: one line per word with its
RAM address and the instruction, with labels in front of the targets of
calls, branches and jumps, or the PSIG-compatible form.
.
This package holds the command line, its manual page and its bash and zsh
completion. The window is in korvelin-gui.")

if(KORVELIN_GUI)
    list(APPEND CPACK_COMPONENTS_ALL gui)
    set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS korvelin-gui)
    set(CPACK_DEBIAN_GUI_PACKAGE_NAME korvelin-gui)
    # The module is loaded by that very version of the program; Qt needs a platform plugin,
    # which no library names.
    set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "korvelin ${same_version}, qt6-qpa-plugins")
    set(CPACK_COMPONENT_GUI_DESCRIPTION "PlayStation 1 (MIPS R3000A) disassembler - window
The window of Korvelin, a disassembler for PlayStation executables and raw
MIPS R3000A code: a live, coloured preview of the listing while the range is
edited, the executable's header, and the listing written to a file.
.
korvelin opens it when started without arguments.")
endif()

if(KORVELIN_LIBRARY)
    list(APPEND CPACK_COMPONENTS_ALL lib dev)
    set(lib_package libkorvelin${KORVELIN_SOVERSION})
    set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${lib_package})
    set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
    # A shlibs file, so that programs built against the library depend on this package (the
    # window module has no soname and gets none), and the ldconfig trigger Debian asks of a
    # shared library's package.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
    set(CPACK_COMPONENT_LIB_DESCRIPTION "PlayStation 1 (MIPS R3000A) disassembler - library
The engine of Korvelin as a shared library: decode MIPS R3000A instruction
words, list a range of code in Korvelin's plain or PSIG form with or without
labels, and read the header of a PlayStation executable (PS-X EXE).")
    set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkorvelin-dev)
    set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${lib_package} ${same_version}, libfmt-dev")
    set(CPACK_COMPONENT_DEV_DESCRIPTION "PlayStation 1 (MIPS R3000A) disassembler - development files
The header of Korvelin's library, its static library, and the files with
which CMake (find_package(korvelin)) and pkg-config find it.")
endif()

if(KORVELIN_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-korvelin)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The extension is built for one version of Python 3.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "python3 (>= ${KORVELIN_PYTHON_VERSION}), python3 (<< ${KORVELIN_PYTHON_NEXT_VERSION})")
    set(CPACK_COMPONENT_PYTHON_DESCRIPTION "PlayStation 1 (MIPS R3000A) disassembler - Python module
The module korvelin: records of MIPS R3000A instructions (mnemonic, operands,
control flow, registers read and written, memory accessed) decoded from
bytes, bytearray, memoryview or mmap without copying, the listings of the
korvelin program as text, and the header of a PlayStation executable.")
endif()

include(CPack)
