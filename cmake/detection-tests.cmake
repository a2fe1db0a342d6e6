# The Pester suite of the detection and install scripts on Linux (every
# *.Tests.ps1 under tests/detection but the folders left out below) and the
# probes of its runner, under PowerShell 7 and Pester.
# scripts/install-deps.sh installs both into .tools/ of this tree, and only
# where the .NET SDK is: Debian packages none, so without it these entries
# are skipped. Whether they are is decided at every configure, so that
# installing the tools and configuring again runs them.

# Where PowerShell 7 and Pester are (cmake/detection-tools.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/detection-tools.cmake)
if(kestrovan_detection_tools_missing)
    message(STATUS "The detection script's tests are skipped: ${kestrovan_detection_tools_missing} "
        "(scripts/install-deps.sh installs PowerShell 7 and Pester only where the .NET SDK is present, "
        "and Debian packages none)")
endif()

# Pester finds every *.Tests.ps1 file under tests/detection, in subfolders
# too, so that a new test file needs no change here; left out by path:
# wine/ (PowerShell for Windows under Wine, entries of their own in
# cmake/wine-pwsh-tests.cmake), runner-probe/ (the probes below, some of
# which must fail) and fixtures/ (inputs of tests, not tests).
set(kestrovan_detection_tests ${CMAKE_SOURCE_DIR}/tests/detection)
kestrovan_pester_test(detection_script ${KESTROVAN_PWSH} "${kestrovan_detection_tools_missing}"
    --exclude ${kestrovan_detection_tests}/wine
    --exclude ${kestrovan_detection_tests}/runner-probe
    --exclude ${kestrovan_detection_tests}/fixtures
    ${kestrovan_detection_tests})
# No colour escape in the log.
string(ASCII 27 kestrovan_escape)
set_tests_properties(detection_script PROPERTIES
    FAIL_REGULAR_EXPRESSION "${kestrovan_escape}" FIXTURES_SETUP detection_script)

# A test file in a subfolder runs in detection_script, and nothing under a
# folder left out does: the marker of that run lists the files that ran
# (run-pester.sh), and must name subfolder-probe/NewFile.Tests.ps1.
kestrovan_test_needing(pester_probe_subfolder "${kestrovan_detection_tools_missing}"
    /bin/sh -c [=[
        grep -q '/tests/detection/subfolder-probe/NewFile\.Tests\.ps1$' "$1" &&
            ! grep -E '/tests/detection/(wine|runner-probe|fixtures)/' "$1" && exit 0
        echo "the files that detection_script ran ($1):"; cat "$1"; exit 1
    ]=] sh ${CMAKE_BINARY_DIR}/pester/detection_script/passed)
set_tests_properties(pester_probe_subfolder PROPERTIES FIXTURES_REQUIRED detection_script)

# The .NET that the shipped scripts call, against what Windows PowerShell 5.1
# has (tests/detection/Ps51DotNet.Check.ps1). An entry of its own: it needs
# three more packages, and where they cannot be had it is skipped alone.
if(kestrovan_dotnet_check_missing AND NOT kestrovan_detection_tools_missing)
    message(STATUS "The .NET check of the shipped scripts is skipped: ${kestrovan_dotnet_check_missing}")
endif()
kestrovan_pester_test(ps51_dotnet ${KESTROVAN_PWSH} "${kestrovan_dotnet_check_missing}"
    ${CMAKE_SOURCE_DIR}/tests/detection/Ps51DotNet.Check.ps1)
set_tests_properties(ps51_dotnet PROPERTIES
    FAIL_REGULAR_EXPRESSION "${kestrovan_escape}"
    ENVIRONMENT "KESTROVAN_NET462_REFERENCE=${KESTROVAN_NET462_REFERENCE};KESTROVAN_POWERSHELL_STANDARD=${KESTROVAN_POWERSHELL_STANDARD};KESTROVAN_METADATA_LOAD_CONTEXT=${KESTROVAN_METADATA_LOAD_CONTEXT}")

# The runner's probes (tests/detection/runner-probe/): the passing probe
# must pass, with no colour escape; every other way a run can end must
# fail the entry (WILL_FAIL). The early exit runs after the passing probe in
# the same directory, so that its marker cannot vouch for the exit.
set(kestrovan_probes ${CMAKE_SOURCE_DIR}/tests/detection/runner-probe)
kestrovan_pester_test(pester_probe_pass ${KESTROVAN_PWSH} "${kestrovan_detection_tools_missing}"
    ${kestrovan_probes}/Probe.ps1)
set_tests_properties(pester_probe_pass PROPERTIES
    FIXTURES_SETUP pester_probe FAIL_REGULAR_EXPRESSION "${kestrovan_escape}")

# mode: what the probe's second test does (Probe.ps1)
foreach(mode fail crash skip inconclusive throw afterall)
    kestrovan_pester_test(pester_probe_${mode} ${KESTROVAN_PWSH} "${kestrovan_detection_tools_missing}"
        ${kestrovan_probes}/Probe.ps1)
    set_tests_properties(pester_probe_${mode} PROPERTIES ENVIRONMENT KESTROVAN_PESTER_PROBE=${mode})
endforeach()
kestrovan_test_needing(pester_probe_exit "${kestrovan_detection_tools_missing}"
    ${CMAKE_SOURCE_DIR}/tests/detection/run-pester.sh ${KESTROVAN_PWSH} ${KESTROVAN_PESTER}
    ${CMAKE_BINARY_DIR}/pester/pester_probe_pass ${kestrovan_probes}/Probe.ps1)
set_tests_properties(pester_probe_exit PROPERTIES ENVIRONMENT KESTROVAN_PESTER_PROBE=exit)
# A file that does not parse, beside one that passes.
kestrovan_pester_test(pester_probe_unparsable ${KESTROVAN_PWSH} "${kestrovan_detection_tools_missing}"
    ${kestrovan_probes}/Probe.ps1 ${kestrovan_probes}/Unparsable.ps1)
# A directory without a *.Tests.ps1 file.
kestrovan_pester_test(pester_probe_no_test_file ${KESTROVAN_PWSH} "${kestrovan_detection_tools_missing}"
    ${kestrovan_probes})
foreach(mode fail exit crash skip inconclusive throw afterall unparsable no_test_file)
    set_tests_properties(pester_probe_${mode} PROPERTIES WILL_FAIL TRUE FIXTURES_REQUIRED pester_probe)
endforeach()
