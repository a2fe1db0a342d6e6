# End-to-end tests of the real program under Wine.
#
# Wine lacks a working PrintUIEntry and has no pnputil, so the tests put
# stand-ins of their own into a throwaway prefix's system32 and tell Wine to
# run those instead of its built-ins.

set(KESTROVAN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for Windows here")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KESTROVAN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

function(kestrovan_windows_test_program name)
    add_executable(${name} ${ARGN})
    target_compile_definitions(${name} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    kestrovan_strict_warnings(${name})
endfunction()

kestrovan_windows_test_program(rundll32_standin tests/e2e/rundll32_standin.cpp tests/e2e/standin_common.cpp)
kestrovan_windows_test_program(pnputil_standin tests/e2e/pnputil_standin.cpp tests/e2e/standin_common.cpp)
kestrovan_windows_test_program(planted_tool tests/e2e/planted_tool.cpp tests/e2e/standin_common.cpp)
kestrovan_windows_test_program(spooler_standin tests/e2e/spooler_standin.cpp tests/e2e/standin_common.cpp)
target_link_libraries(rundll32_standin PRIVATE advapi32 shell32)
target_link_libraries(pnputil_standin PRIVATE shell32)
target_include_directories(pnputil_standin PRIVATE tests)  # listing_fixture.h: the listing's labels
target_link_libraries(planted_tool PRIVATE shell32)
target_link_libraries(spooler_standin PRIVATE advapi32 shell32)

# The end-to-end benchmark's bare launcher (scripts/bench.sh e2e), stripped
# like the Release program so that both load images of like size.
kestrovan_windows_test_program(bench_launcher tests/bench/launcher.cpp)
target_link_options(bench_launcher PRIVATE -s)
# Stage by stage timing of the program's own code (scripts/bench.sh growth).
kestrovan_windows_test_program(bench_stage_timer tests/bench/stage_timer.cpp src/printer_scan.cpp src/command_runner.cpp)
target_link_libraries(bench_stage_timer PRIVATE uninstall_core advapi32)

kestrovan_windows_test_program(e2e_tests
    tests/e2e/harness.cpp
    tests/e2e/spine_test.cpp
    tests/e2e/driver_store_test.cpp
    tests/e2e/deployment_test.cpp
    tests/e2e/image_test.cpp)
target_include_directories(e2e_tests PRIVATE tests)
target_link_libraries(e2e_tests PRIVATE uninstall_core gtest advapi32 shell32 version imagehlp)
target_compile_definitions(e2e_tests PRIVATE KESTROVAN_PROJECT_VERSION="${PROJECT_VERSION}")
target_sources(e2e_tests PRIVATE tests/e2e/e2e_main.cpp)
add_dependencies(e2e_tests kestrovan-uninstall rundll32_standin pnputil_standin planted_tool)

set(KESTROVAN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
add_test(NAME wine_prefix
    COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/make-prefix.sh ${KESTROVAN_WINE_PREFIX}
        $<TARGET_FILE:rundll32_standin> $<TARGET_FILE:pnputil_standin>)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

set(KESTROVAN_WINE_ENV
    WINEPREFIX=${KESTROVAN_WINE_PREFIX}
    WINEDEBUG=-all
    WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n)

# kestrovan_wine_gtest(<name> <locale> <program> [<argument>...])
#   Runs a GoogleTest program under Wine, in the prefix wine_prefix, with
#   LC_ALL=<locale> (zh_CN.UTF-8 gives Wine ANSI code page 936). Wine's exit
#   status alone cannot be trusted: a test program that crashes, or that
#   something ends early, sometimes leaves with status 0. So ctest judges
#   the output: it passes only when GoogleTest printed its closing
#   "[  PASSED  ] N tests." for N > 0, which a run cut short never prints,
#   and fails on "[  FAILED  ]".
function(kestrovan_wine_gtest name locale program)
    add_test(NAME ${name} COMMAND ${program} ${ARGN})
    set_tests_properties(${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] [1-9][0-9]* tests?\\."
        FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]"
        FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix TIMEOUT 600
        ENVIRONMENT "${KESTROVAN_WINE_ENV};LC_ALL=${locale}")
endfunction()

# The judgement's probes: a test program whose second test passes, fails,
# ends the process with status 0, or crashes (tests/e2e/runner_probe.cpp).
# Only the passing one may pass (WILL_FAIL on the rest).
kestrovan_windows_test_program(runner_probe tests/e2e/runner_probe.cpp)
target_link_libraries(runner_probe PRIVATE gtest gtest_main)
foreach(mode pass fail exit crash)
    kestrovan_wine_gtest(gtest_probe_${mode} C runner_probe)
    set_property(TEST gtest_probe_${mode} APPEND PROPERTY ENVIRONMENT KESTROVAN_RUNNER_PROBE=${mode})
    if(NOT mode STREQUAL "pass")
        set_tests_properties(gtest_probe_${mode} PROPERTIES WILL_FAIL TRUE)
    endif()
endforeach()

# The tests share one prefix and its registry: they run one at a time.
kestrovan_wine_gtest(e2e C e2e_tests --gtest_filter=-*Cp936*)
set_tests_properties(e2e PROPERTIES TIMEOUT 1200)
# Chinese queue names and listings: Wine takes ANSI code page 936 from the locale.
kestrovan_wine_gtest(e2e_cp936 zh_CN.UTF-8 e2e_tests --gtest_filter=*Cp936*)

# scripts/sign.sh with a throwaway certificate; the signed copy runs the
# image, manifest, version and typical end-to-end tests.
add_test(NAME signed_program
    COMMAND ${CMAKE_SOURCE_DIR}/tests/release/sign-test.sh $<TARGET_FILE:kestrovan-uninstall> $<TARGET_FILE:e2e_tests>)
set_tests_properties(signed_program PROPERTIES
    FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix TIMEOUT 600
    ENVIRONMENT "${KESTROVAN_WINE_ENV};LC_ALL=C")

# The detection script under PowerShell for Windows, in a prefix of its own.
include(cmake/wine-pwsh-tests.cmake)
