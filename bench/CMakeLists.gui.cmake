# The window's benchmark: one refresh of the preview pane. Included by bench/CMakeLists.txt.
if(KORVELIN_GUI)
    find_package(benchmark REQUIRED)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    add_executable(korvelin_gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui_bench.cpp)
    target_link_libraries(korvelin_gui_bench PRIVATE korvelin_gui_core Qt6::Test
                          benchmark::benchmark korvelin_warnings)
endif()
