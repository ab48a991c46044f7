# Checks of the window module as the executable finds and loads it; CHECK names the check.
#   no_qt      a command-line run opens no Qt library
#   missing    without the module, the window start fails with status 1 and names the package
#   installed  the installed layout finds the module and opens the window

function(fail)
    message(FATAL_ERROR ${ARGN})
endfunction()

if(CHECK STREQUAL "no_qt")
    # LD_DEBUG=libs makes the dynamic linker name every library it opens.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=libs ${KORVELIN} --version
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "0\\.7\\.1")
        fail("korvelin --version: status ${rc}, output '${out}'")
    endif()
    if(err MATCHES "libQt6|korvelin-gui")
        fail("a command-line run opened the window's libraries")
    endif()
    execute_process(COMMAND ldd ${KORVELIN} OUTPUT_VARIABLE linked RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR linked MATCHES "Qt")
        fail("the executable links Qt:\n${linked}")
    endif()
elseif(CHECK STREQUAL "missing")
    file(REMOVE_RECURSE ${WORK})
    file(MAKE_DIRECTORY ${WORK}/bin)
    file(COPY ${KORVELIN} DESTINATION ${WORK}/bin)
    get_filename_component(name ${KORVELIN} NAME)
    execute_process(COMMAND ${WORK}/bin/${name}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
    if(NOT rc EQUAL 1 OR NOT err MATCHES "cannot open the window")
        fail("without the module: status ${rc}, message '${err}'")
    endif()
    # As installed from the korvelin package alone: the message names the package to install,
    # not the path where the module was looked for.
    if(NOT err MATCHES "korvelin-gui package" OR err MATCHES "libkorvelin-gui\\.so")
        fail("without the module, the message does not name the korvelin-gui package: '${err}'")
    endif()
elseif(CHECK STREQUAL "installed")
    file(REMOVE_RECURSE ${WORK})
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}
        RESULT_VARIABLE rc OUTPUT_QUIET)
    set(module ${WORK}/${LIBDIR}/korvelin/libkorvelin-gui.so)
    if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/bin/korvelin OR NOT EXISTS ${module})
        fail("install: status ${rc}; expected ${WORK}/bin/korvelin and ${module}")
    endif()
    # The window runs until it is closed, so a start still running after a few seconds has
    # opened it; the linker's trace shows which module it loaded.
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_DEBUG=files
                            timeout 4 ${WORK}/bin/korvelin
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 124)
        string(REGEX MATCHALL "korvelin:[^\n]*" said "${err}")
        fail("the installed korvelin ended with status ${rc}: ${said}")
    endif()
    string(FIND "${err}" "${module}" at)
    if(at EQUAL -1)
        fail("the installed korvelin did not load ${module}")
    endif()
else()
    fail("unknown CHECK '${CHECK}'")
endif()
