# The detection script's Pester suite (every tests/detection/*.Tests.ps1) and
# the check of its runner, under PowerShell 7 and Pester. scripts/install-deps.sh
# installs both into .tools/ of this tree, and only where the .NET SDK is:
# Debian packages none, so without it these tests are not added. Whether
# they are is decided at every configure, so that installing the tools and
# configuring again adds them.

# Where PowerShell 7 and Pester are (cmake/detection-tools.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/detection-tools.cmake)
if(kestrovan_detection_tools_missing)
    message(STATUS "The detection script's tests are not added: ${kestrovan_detection_tools_missing} "
        "(scripts/install-deps.sh installs PowerShell 7 and Pester only where the .NET SDK is present, "
        "and Debian packages none)")
    return()
endif()

# The runner takes the directory's *.Tests.ps1 files itself, so that a new
# test file needs no change here. It passes only when every test that
# discovery finds ran and passed, whatever pwsh's exit status says.
add_test(NAME detection_script
    COMMAND ${CMAKE_SOURCE_DIR}/tests/detection/run-pester.sh ${KESTROVAN_PWSH} ${KESTROVAN_PESTER}
        ${CMAKE_BINARY_DIR}/detection-tests ${CMAKE_SOURCE_DIR}/tests/detection)
set_tests_properties(detection_script PROPERTIES TIMEOUT 600)

# The runner's own check, on probe files that no run over tests/detection takes.
add_test(NAME pester_runner_check
    COMMAND ${CMAKE_SOURCE_DIR}/tests/detection/run-pester-test.sh ${KESTROVAN_PWSH} ${KESTROVAN_PESTER}
        ${CMAKE_BINARY_DIR}/pester-runner-check)
set_tests_properties(pester_runner_check PROPERTIES TIMEOUT 600)
