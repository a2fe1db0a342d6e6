# The Windows program, and its tests under Wine.

# The version resource and the manifest carry the project's version.
set(KESTROVAN_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(KESTROVAN_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(src/manifest/version.h.in ${KESTROVAN_GENERATED}/version.h @ONLY)
configure_file(src/manifest/kestrovan-uninstall.manifest.in ${KESTROVAN_GENERATED}/kestrovan-uninstall.manifest @ONLY)
# For the release script: the version that names the package.
file(WRITE ${CMAKE_BINARY_DIR}/project-version.txt "${PROJECT_VERSION}\n")

add_executable(kestrovan-uninstall
    src/uninstall.cpp
    src/printer_scan.cpp
    src/spooler_removal.cpp
    src/driver_store.cpp
    src/command_runner.cpp
    src/manifest/resources.rc)
target_link_libraries(kestrovan-uninstall PRIVATE uninstall_core advapi32)
target_compile_definitions(kestrovan-uninstall PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_include_directories(kestrovan-uninstall PRIVATE ${KESTROVAN_GENERATED})
kestrovan_strict_warnings(kestrovan-uninstall)
set_source_files_properties(src/manifest/resources.rc PROPERTIES
    OBJECT_DEPENDS "${KESTROVAN_GENERATED}/kestrovan-uninstall.manifest;${KESTROVAN_GENERATED}/version.h")

if(MINGW)
    # Static: the program needs no MinGW DLLs next to it. The link map lists
    # the runtime archives that went into the image; the release script takes
    # the third-party notices from it.
    target_link_options(kestrovan-uninstall PRIVATE -static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>
        -Wl,-Map=${CMAKE_BINARY_DIR}/kestrovan-uninstall.map)

    # Reproducible image: two builds of one commit are byte for byte the same,
    # wherever they are built and whenever. The only input that varies by
    # itself is the link time stamp in the PE header, which the linker takes
    # from SOURCE_DATE_EPOCH: the caller's value, else the last commit's time
    # when the source directory is the root of a git work tree (a clone),
    # else 0. A source export without .git, or one unpacked inside another
    # repository, gets 0 unless the caller sets SOURCE_DATE_EPOCH: a
    # release's BUILDINFO.txt names the value it was built with. (The PE
    # checksum follows from the bytes.) Source and build paths are kept out
    # of the code by mapping them to fixed names.
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(KESTROVAN_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
        set(epoch_source "from the environment")
    else()
        set(KESTROVAN_SOURCE_DATE_EPOCH 0)
        set(epoch_source "no git clone here and SOURCE_DATE_EPOCH unset, so 0")
        find_program(KESTROVAN_GIT git)
        if(NOT KESTROVAN_GIT)
            set(epoch_source "git not found and SOURCE_DATE_EPOCH unset, so 0")
        else()
            # An empty prefix: the source directory is the work tree's root.
            execute_process(COMMAND ${KESTROVAN_GIT} -C ${CMAKE_SOURCE_DIR} rev-parse --show-prefix
                OUTPUT_VARIABLE git_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
            if(git_status EQUAL 0 AND git_prefix STREQUAL "")
                execute_process(COMMAND ${KESTROVAN_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE git_status ERROR_QUIET)
                if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
                    set(KESTROVAN_SOURCE_DATE_EPOCH ${commit_time})
                    set(epoch_source "the last commit's time")
                endif()
            endif()
        endif()
    endif()
    if(NOT KESTROVAN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds: ${KESTROVAN_SOURCE_DATE_EPOCH}")
    endif()
    message(STATUS "PE time stamp (SOURCE_DATE_EPOCH): ${KESTROVAN_SOURCE_DATE_EPOCH}, ${epoch_source}")
    # The release script dates the package's entries with the same time.
    file(WRITE ${CMAKE_BINARY_DIR}/source-date-epoch.txt "${KESTROVAN_SOURCE_DATE_EPOCH}\n")
    set_property(TARGET kestrovan-uninstall PROPERTY
        RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KESTROVAN_SOURCE_DATE_EPOCH}")
    foreach(target kestrovan-uninstall uninstall_core)
        target_compile_options(${target} PRIVATE
            -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
    endforeach()
endif()

if(MINGW)
    include(cmake/wine-tests.cmake)
endif()
