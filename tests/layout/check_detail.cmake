# Builds the two probes of tests/layout: the one with a public header must build, the one with a
# detail/ header must fail because the header is not found.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target korvelin_layout_public
                RESULT_VARIABLE public_status OUTPUT_VARIABLE public_out ERROR_VARIABLE public_out)
if(NOT public_status EQUAL 0)
    message(FATAL_ERROR "an engine header by its bare name does not build:\n${public_out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target korvelin_layout_detail
                RESULT_VARIABLE detail_status OUTPUT_VARIABLE detail_out ERROR_VARIABLE detail_out)
if(detail_status EQUAL 0)
    message(FATAL_ERROR "a front end built with an engine detail/ header")
endif()
if(NOT detail_out MATCHES "detail/render\\.hpp")
    message(FATAL_ERROR "the detail/ probe failed for another reason:\n${detail_out}")
endif()
message(STATUS "detail/ headers are out of a front end's reach")
