# The detection script in PowerShell 7 for Windows under Wine, on Wine's
# registry and file system: its reads unmocked (tests/detection/wine/
# Reads.Tests.ps1), the program and the script on one machine
# (Machine.Tests.ps1), INF reading in ANSI code page 65001 (Utf8.Tests.ps1),
# the install script on one machine (Install.Tests.ps1), and the probes that show the runner passes only complete runs there. Each
# Pester file runs through run-pester.sh, with pwsh-win.sh in the place of
# pwsh. They need what scripts/install-deps.sh lays out only where the .NET
# SDK is: without it they are skipped.
include(${CMAKE_SOURCE_DIR}/cmake/detection-tools.cmake)
if(kestrovan_windows_powershell_missing)
    message(STATUS "The detection script's tests under Wine are skipped: ${kestrovan_windows_powershell_missing} "
        "(scripts/install-deps.sh installs PowerShell 7 for Windows only where the .NET SDK is present, "
        "and Debian packages none)")
endif()

set(KESTROVAN_PWSH_WINE_PREFIX ${CMAKE_BINARY_DIR}/pwsh-wineprefix)
kestrovan_test_needing(pwsh_wine_prefix "${kestrovan_windows_powershell_missing}"
    ${CMAKE_SOURCE_DIR}/tests/detection/wine/make-prefix.sh ${KESTROVAN_PWSH_WINE_PREFIX}
        $<TARGET_FILE:rundll32_standin> $<TARGET_FILE:pnputil_standin> $<TARGET_FILE:spooler_standin>)
set_tests_properties(pwsh_wine_prefix PROPERTIES FIXTURES_SETUP pwsh_wine_prefix TIMEOUT 300)

# kestrovan_wine_pester_test(<name> <file> <locale> [<VARIABLE=value>...])
#   The Pester file <file> (a path under tests/detection/wine/, or an
#   absolute one) in PowerShell for Windows under Wine, in the prefix
#   pwsh_wine_prefix, with Wine in the locale <locale>: zh_CN.UTF-8 gives
#   the process ANSI code page 936 (Chinese key names and INF files, and the
#   pnputil stand-in's listing, which the program's stage 4 reads only in
#   that code page); hi_IN.UTF-8, a locale without an ANSI code page of its
#   own, gives 65001, as Windows has it with "Use Unicode UTF-8 for
#   worldwide language support". pwsh-win.sh gives Wine alone the locale.
#   The rest are more environment variables for the entry.
function(kestrovan_wine_pester_test name file locale)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/detection/wine)
    kestrovan_pester_test(${name} ${CMAKE_SOURCE_DIR}/tests/detection/wine/pwsh-win.sh
        "${kestrovan_windows_powershell_missing}" ${file})
    set(environment
        WINEPREFIX=${KESTROVAN_PWSH_WINE_PREFIX}
        WINEDEBUG=-all
        WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n
        KESTROVAN_WINE_LC_ALL=${locale}
        KESTROVAN_PROGRAM=$<TARGET_FILE:kestrovan-uninstall>
        ${ARGN})
    set_tests_properties(${name} PROPERTIES
        FIXTURES_REQUIRED pwsh_wine_prefix RESOURCE_LOCK pwsh_wine_prefix ENVIRONMENT "${environment}")
endfunction()

kestrovan_wine_pester_test(detection_wine_reads Reads.Tests.ps1 zh_CN.UTF-8)
kestrovan_wine_pester_test(detection_wine_machine Machine.Tests.ps1 zh_CN.UTF-8)
kestrovan_wine_pester_test(detection_wine_utf8 Utf8.Tests.ps1 hi_IN.UTF-8)
# Locales.Tests.ps1 takes the rows of the culture that Wine starts it in.
kestrovan_wine_pester_test(detection_wine_turkish Locales.Tests.ps1 tr_TR.UTF-8)
kestrovan_wine_pester_test(detection_wine_cp932 Locales.Tests.ps1 ja_JP.UTF-8)

# The install script (deploy/Uninstall-KestrovanDriver.ps1) started as an
# engine starts it, on an English machine (ANSI code page 1252, pnputil's
# English listing, which the program's stage 4 does not read) and on a
# Chinese one (936); Install.Tests.ps1 takes the rows of the process's code
# page.
kestrovan_wine_pester_test(detection_wine_install_english Install.Tests.ps1 en_US.UTF-8)
kestrovan_wine_pester_test(detection_wine_install_cp936 Install.Tests.ps1 zh_CN.UTF-8)

# The install script's rows that change the services (the Spooler restarted,
# stopped or disabled), on the English machine, each in a fresh prefix of
# its own: pwsh-win-fresh.sh copies the template prefix, which
# pwsh_wine_template makes and nothing runs in, for each run.
# KESTROVAN_INSTALL_ROW names the row that Install.Tests.ps1 then runs
# alone. The copies are apart from each other and from pwsh_wine_prefix, so
# these entries need no lock.
set(KESTROVAN_PWSH_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/pwsh-wineprefix-template)
kestrovan_test_needing(pwsh_wine_template "${kestrovan_windows_powershell_missing}"
    ${CMAKE_SOURCE_DIR}/tests/detection/wine/make-prefix.sh ${KESTROVAN_PWSH_WINE_TEMPLATE}
        $<TARGET_FILE:rundll32_standin> $<TARGET_FILE:pnputil_standin> $<TARGET_FILE:spooler_standin>)
set_tests_properties(pwsh_wine_template PROPERTIES FIXTURES_SETUP pwsh_wine_template TIMEOUT 300)
foreach(row spooler_holds_driver queue_never_ends spooler_dependent spooler_stopped spooler_disabled)
    set(name detection_wine_install_${row})
    kestrovan_pester_test(${name} ${CMAKE_SOURCE_DIR}/tests/detection/wine/pwsh-win-fresh.sh
        "${kestrovan_windows_powershell_missing}" ${CMAKE_SOURCE_DIR}/tests/detection/wine/Install.Tests.ps1)
    set(environment
        WINEPREFIX=${CMAKE_BINARY_DIR}/pwsh-wineprefix-${row}
        KESTROVAN_TEMPLATE_PREFIX=${KESTROVAN_PWSH_WINE_TEMPLATE}
        WINEDEBUG=-all
        WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n
        KESTROVAN_WINE_LC_ALL=en_US.UTF-8
        KESTROVAN_PROGRAM=$<TARGET_FILE:kestrovan-uninstall>
        KESTROVAN_INSTALL_ROW=${row})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED pwsh_wine_template ENVIRONMENT "${environment}")
endforeach()

# The runner's probes under Wine: the passing probe passes; a test that ends
# the process with status 0, a runtime crash (FailFast), and pwsh.exe
# without a terminal on standard input (it exits with status 0 having run
# nothing) each fail the entry (WILL_FAIL).
set(kestrovan_probe ${CMAKE_SOURCE_DIR}/tests/detection/runner-probe/Probe.ps1)
kestrovan_wine_pester_test(pester_wine_probe_pass ${kestrovan_probe} zh_CN.UTF-8)
set_tests_properties(pester_wine_probe_pass PROPERTIES FIXTURES_SETUP pester_wine_probe)
foreach(probe exit:exit:1 crash:crash:1 silent:pass:0)
    string(REPLACE ":" ";" probe "${probe}")
    list(GET probe 0 name)
    list(GET probe 1 mode)
    list(GET probe 2 terminal)
    kestrovan_wine_pester_test(pester_wine_probe_${name} ${kestrovan_probe} zh_CN.UTF-8
        KESTROVAN_PESTER_PROBE=${mode} KESTROVAN_PWSH_WIN_TERMINAL=${terminal})
    set_tests_properties(pester_wine_probe_${name} PROPERTIES
        WILL_FAIL TRUE FIXTURES_REQUIRED "pwsh_wine_prefix;pester_wine_probe")
endforeach()
