# The detection script in PowerShell 7 for Windows under Wine, on Wine's
# registry and file system: its reads unmocked (tests/detection/wine/
# Reads.Tests.ps1), the program and the script on one machine
# (Machine.Tests.ps1), the install script on one machine (Install.Tests.ps1),
# and the check that the runner passes only complete
# runs there. Each Pester file runs
# through run-pester.sh, with pwsh-win.sh in the place of pwsh, so it passes
# only when every discovered test ran and passed. They need what
# scripts/install-deps.sh lays out only where the .NET SDK is: without it
# they are not added.
include(${CMAKE_SOURCE_DIR}/cmake/detection-tools.cmake)
if(kestrovan_windows_powershell_missing)
    message(STATUS "The detection script's tests under Wine are not added: ${kestrovan_windows_powershell_missing} "
        "(scripts/install-deps.sh installs PowerShell 7 for Windows only where the .NET SDK is present, "
        "and Debian packages none)")
    return()
endif()

set(KESTROVAN_PWSH_WINE_PREFIX ${CMAKE_BINARY_DIR}/pwsh-wineprefix)
set(kestrovan_run_pester ${CMAKE_SOURCE_DIR}/tests/detection/run-pester.sh)
set(kestrovan_pwsh_win ${CMAKE_SOURCE_DIR}/tests/detection/wine/pwsh-win.sh)

add_test(NAME pwsh_wine_prefix
    COMMAND ${CMAKE_SOURCE_DIR}/tests/detection/wine/make-prefix.sh ${KESTROVAN_PWSH_WINE_PREFIX}
        $<TARGET_FILE:rundll32_standin> $<TARGET_FILE:pnputil_standin>)
set_tests_properties(pwsh_wine_prefix PROPERTIES FIXTURES_SETUP pwsh_wine_prefix TIMEOUT 300)

# Code page 936 throughout: Chinese key names and INF files, and the pnputil
# stand-in's listing, which the program's stage 4 reads only in that code
# page. pwsh-win.sh gives Wine alone the locale (KESTROVAN_WINE_LC_ALL).
set(kestrovan_pwsh_wine_env
    WINEPREFIX=${KESTROVAN_PWSH_WINE_PREFIX}
    WINEDEBUG=-all
    WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n
    KESTROVAN_WINE_LC_ALL=zh_CN.UTF-8
    KESTROVAN_PROGRAM=$<TARGET_FILE:kestrovan-uninstall>)

foreach(suite Reads Machine)
    string(TOLOWER ${suite} name)
    add_test(NAME detection_wine_${name}
        COMMAND ${kestrovan_run_pester} ${kestrovan_pwsh_win} ${KESTROVAN_PESTER}
            ${CMAKE_BINARY_DIR}/detection-wine-${name} ${CMAKE_SOURCE_DIR}/tests/detection/wine/${suite}.Tests.ps1)
    set_tests_properties(detection_wine_${name} PROPERTIES
        FIXTURES_REQUIRED pwsh_wine_prefix RESOURCE_LOCK pwsh_wine_prefix TIMEOUT 600
        ENVIRONMENT "${kestrovan_pwsh_wine_env}")
endforeach()

# ANSI code page 65001, as Windows has it with "Use Unicode UTF-8 for
# worldwide language support": Wine gives it for a locale without an ANSI
# code page of its own.
add_test(NAME detection_wine_utf8
    COMMAND ${kestrovan_run_pester} ${kestrovan_pwsh_win} ${KESTROVAN_PESTER}
        ${CMAKE_BINARY_DIR}/detection-wine-utf8 ${CMAKE_SOURCE_DIR}/tests/detection/wine/Utf8.Tests.ps1)
string(REPLACE "LC_ALL=zh_CN.UTF-8" "LC_ALL=hi_IN.UTF-8" kestrovan_pwsh_wine_utf8_env "${kestrovan_pwsh_wine_env}")
set_tests_properties(detection_wine_utf8 PROPERTIES
    FIXTURES_REQUIRED pwsh_wine_prefix RESOURCE_LOCK pwsh_wine_prefix TIMEOUT 600
    ENVIRONMENT "${kestrovan_pwsh_wine_utf8_env}")

# The install script (deploy/Uninstall-KestrovanDriver.ps1) started as an
# engine starts it, on an English machine (ANSI code page 1252, pnputil's
# English listing, which the program's stage 4 does not read) and on a
# Chinese one (936); Install.Tests.ps1 takes the rows of the process's code
# page.
foreach(machine english:en_US.UTF-8 cp936:zh_CN.UTF-8)
    string(REPLACE ":" ";" machine "${machine}")
    list(GET machine 0 name)
    list(GET machine 1 locale)
    add_test(NAME detection_wine_install_${name}
        COMMAND ${kestrovan_run_pester} ${kestrovan_pwsh_win} ${KESTROVAN_PESTER}
            ${CMAKE_BINARY_DIR}/detection-wine-install-${name} ${CMAKE_SOURCE_DIR}/tests/detection/wine/Install.Tests.ps1)
    string(REPLACE "LC_ALL=zh_CN.UTF-8" "LC_ALL=${locale}" kestrovan_pwsh_wine_install_env "${kestrovan_pwsh_wine_env}")
    set_tests_properties(detection_wine_install_${name} PROPERTIES
        FIXTURES_REQUIRED pwsh_wine_prefix RESOURCE_LOCK pwsh_wine_prefix TIMEOUT 600
        ENVIRONMENT "${kestrovan_pwsh_wine_install_env}")
endforeach()

add_test(NAME detection_wine_runner_check
    COMMAND ${CMAKE_SOURCE_DIR}/tests/detection/wine/run-pester-test.sh ${KESTROVAN_PESTER}
        ${CMAKE_BINARY_DIR}/detection-wine-runner-check)
set_tests_properties(detection_wine_runner_check PROPERTIES
    FIXTURES_REQUIRED pwsh_wine_prefix RESOURCE_LOCK pwsh_wine_prefix TIMEOUT 600
    ENVIRONMENT "${kestrovan_pwsh_wine_env}")
