# The Windows program, and its tests under Wine.

add_executable(kestrovan-uninstall
    src/uninstall.cpp
    src/printer_scan.cpp
    src/spooler_removal.cpp
    src/driver_store.cpp
    src/command_runner.cpp
    src/manifest/resources.rc)
target_link_libraries(kestrovan-uninstall PRIVATE uninstall_core advapi32)
target_compile_definitions(kestrovan-uninstall PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
kestrovan_strict_warnings(kestrovan-uninstall)
set_source_files_properties(src/manifest/resources.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/manifest/kestrovan-uninstall.manifest)
if(MINGW)
    # Static: the program needs no MinGW DLLs next to it.
    target_link_options(kestrovan-uninstall PRIVATE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
endif()

if(MINGW)
    include(cmake/wine-tests.cmake)
endif()
