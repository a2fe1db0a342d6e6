# Host build: unit tests of the portable core, the listing fuzzer, benchmarks.

if(KESTROVAN_SANITIZE)
    set(KESTROVAN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(uninstall_core PUBLIC ${KESTROVAN_SANITIZER_FLAGS})
    target_link_options(uninstall_core PUBLIC ${KESTROVAN_SANITIZER_FLAGS})
endif()

find_package(GTest REQUIRED)
add_executable(unit_tests
    tests/unit/command_line_test.cpp
    tests/unit/package_listing_test.cpp
    tests/unit/found_driver_set_test.cpp
    tests/unit/tool_start_test.cpp)
target_include_directories(unit_tests PRIVATE tests)
target_link_libraries(unit_tests PRIVATE uninstall_core GTest::gtest GTest::gtest_main)
kestrovan_strict_warnings(unit_tests)
# One ctest entry per test, named unit_tests.<Suite>.<Name>, so that
# ctest -R selects one test or table and -R unit_tests all of them. A table
# row keeps its own name (Table/Suite.Test/Row) without the printed value
# that CMake would otherwise append to it.
include(GoogleTest)
gtest_discover_tests(unit_tests TEST_PREFIX unit_tests. NO_PRETTY_VALUES)

# libFuzzer needs clang; the test runs the fuzzer for a bounded number of
# inputs over the seed corpus.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(package_listing_fuzzer tests/fuzz/package_listing_fuzzer.cpp)
    target_link_libraries(package_listing_fuzzer PRIVATE uninstall_core)
    target_compile_options(package_listing_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(package_listing_fuzzer PRIVATE -fsanitize=fuzzer)
    kestrovan_strict_warnings(package_listing_fuzzer)
    set(work ${CMAKE_BINARY_DIR}/package_listing_fuzzer-corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME package_listing_fuzzer
        COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:package_listing_fuzzer> -runs=200000 -max_len=4096 -seed=1
            ${work} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus)
    set_tests_properties(package_listing_fuzzer PROPERTIES TIMEOUT 300)
endif()

if(KESTROVAN_BENCHMARKS)
    find_package(benchmark REQUIRED)
    add_executable(package_listing_bench tests/bench/package_listing_bench.cpp)
    target_include_directories(package_listing_bench PRIVATE tests)
    target_link_libraries(package_listing_bench PRIVATE uninstall_core benchmark::benchmark)
    kestrovan_strict_warnings(package_listing_bench)
endif()
