# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS): takes out the
# postinst and postrm that only call ldconfig. CPack 3.25 writes them into every package with a
# shared object under /usr/lib, with no way to turn them off: the window module, which is loaded
# by path and is no library of the linker's cache, needs none, and the library's package brings
# the ldconfig trigger that Debian asks for instead (debian/triggers).

find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    get_filename_component(name ${deb} NAME_WE)
    set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig/${name})
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    execute_process(COMMAND ${dpkg_deb} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
    set(changed OFF)
    foreach(script postinst postrm)
        set(file ${tree}/DEBIAN/${script})
        if(NOT EXISTS ${file})
            continue()
        endif()
        file(READ ${file} text)
        # The whole of CPack's script: set -e and ldconfig on configure or remove.
        if(text MATCHES "^#!/bin/sh\n\nset -e\n\nif \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n$")
            file(REMOVE ${file})
            set(changed ON)
        endif()
    endforeach()
    if(changed)
        execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip --build ${tree} ${deb}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
    file(REMOVE_RECURSE ${tree})
endforeach()
