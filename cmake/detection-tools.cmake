# PowerShell 7, Pester, and PowerShell 7 for Windows with its .NET root, as
# scripts/install-deps.sh installs them into .tools/ of this tree, and only
# where the .NET SDK is (Debian packages none). Sets
#   KESTROVAN_PWSH, KESTROVAN_PESTER, KESTROVAN_PWSH_WINDOWS
#   kestrovan_detection_tools_missing          why the Linux tests cannot run, or empty
#   kestrovan_dotnet_check_missing             why the .NET check cannot, or empty
#   kestrovan_windows_powershell_missing       why the Wine ones cannot, or empty
# Whether they are there is decided at every configure, so that installing
# the tools and configuring again adds the tests.

# The Pester version is pinned in one place, the install script.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh KESTROVAN_PESTER_VERSION REGEX "^pester_version=")
list(LENGTH KESTROVAN_PESTER_VERSION kestrovan_pester_version_lines)
if(NOT kestrovan_pester_version_lines EQUAL 1)
    message(FATAL_ERROR "scripts/install-deps.sh should set pester_version= on exactly one line")
endif()
string(REGEX REPLACE "^pester_version=" "" KESTROVAN_PESTER_VERSION "${KESTROVAN_PESTER_VERSION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh)

# The .NET check's packages (tests/detection/Ps51DotNet.Check.ps1), pinned in
# the same place: KESTROVAN_NET462_REFERENCE (the folder of .NET Framework
# 4.6.2's reference assemblies), KESTROVAN_POWERSHELL_STANDARD (its
# System.Management.Automation.dll), KESTROVAN_METADATA_LOAD_CONTEXT (the
# reader's assembly), and kestrovan_dotnet_check_missing, why that check
# cannot run, or empty.
foreach(package net462_reference powershell_standard metadata_load_context)
    file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/install-deps.sh kestrovan_version REGEX "^${package}_version=")
    list(LENGTH kestrovan_version kestrovan_version_lines)
    if(NOT kestrovan_version_lines EQUAL 1)
        message(FATAL_ERROR "scripts/install-deps.sh should set ${package}_version= on exactly one line")
    endif()
    string(REGEX REPLACE "^${package}_version=" "" kestrovan_${package}_version "${kestrovan_version}")
endforeach()
set(KESTROVAN_NET462_REFERENCE
    ${CMAKE_SOURCE_DIR}/.tools/packages/microsoft.netframework.referenceassemblies.net462/${kestrovan_net462_reference_version}/build/.NETFramework/v4.6.2)
set(KESTROVAN_POWERSHELL_STANDARD
    ${CMAKE_SOURCE_DIR}/.tools/packages/powershellstandard.library/${kestrovan_powershell_standard_version}/lib/net452/System.Management.Automation.dll)
set(KESTROVAN_METADATA_LOAD_CONTEXT
    ${CMAKE_SOURCE_DIR}/.tools/packages/system.reflection.metadataloadcontext/${kestrovan_metadata_load_context_version}/lib/net10.0/System.Reflection.MetadataLoadContext.dll)

set(KESTROVAN_PWSH ${CMAKE_SOURCE_DIR}/.tools/pwsh/pwsh)
set(KESTROVAN_PESTER ${CMAKE_SOURCE_DIR}/.tools/packages/pester/${KESTROVAN_PESTER_VERSION}/tools/Pester.psd1)
set(KESTROVAN_PWSH_WINDOWS ${CMAKE_SOURCE_DIR}/.tools/windows/pwsh/pwsh.exe)

set(kestrovan_detection_tools_missing "")
if(NOT EXISTS ${KESTROVAN_PWSH})
    set(kestrovan_detection_tools_missing "no PowerShell 7 at .tools/pwsh/pwsh")
elseif(NOT EXISTS ${KESTROVAN_PESTER})
    set(kestrovan_detection_tools_missing
        "no Pester ${KESTROVAN_PESTER_VERSION} at .tools/packages/pester/${KESTROVAN_PESTER_VERSION}/tools/Pester.psd1")
endif()

set(kestrovan_dotnet_check_missing "${kestrovan_detection_tools_missing}")
if(NOT kestrovan_dotnet_check_missing)
    if(NOT EXISTS ${KESTROVAN_NET462_REFERENCE}/mscorlib.dll)
        set(kestrovan_dotnet_check_missing "no .NET Framework 4.6.2 reference assemblies "
            "(Microsoft.NETFramework.ReferenceAssemblies.net462 ${kestrovan_net462_reference_version}) in .tools/packages")
    elseif(NOT EXISTS ${KESTROVAN_POWERSHELL_STANDARD})
        set(kestrovan_dotnet_check_missing "no PowerShellStandard.Library ${kestrovan_powershell_standard_version} in .tools/packages")
    elseif(NOT EXISTS ${KESTROVAN_METADATA_LOAD_CONTEXT})
        set(kestrovan_dotnet_check_missing
            "no System.Reflection.MetadataLoadContext ${kestrovan_metadata_load_context_version} in .tools/packages")
    endif()
    string(REPLACE ";" "" kestrovan_dotnet_check_missing "${kestrovan_dotnet_check_missing}")
endif()

set(kestrovan_windows_powershell_missing "${kestrovan_detection_tools_missing}")
if(NOT kestrovan_windows_powershell_missing)
    if(NOT EXISTS ${KESTROVAN_PWSH_WINDOWS})
        set(kestrovan_windows_powershell_missing "no PowerShell 7 for Windows at .tools/windows/pwsh/pwsh.exe")
    elseif(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/.tools/windows/dotnet/shared/Microsoft.WindowsDesktop.App)
        set(kestrovan_windows_powershell_missing "no .NET root for Windows at .tools/windows/dotnet")
    endif()
endif()

# kestrovan_test_needing(<name> "<missing>" <command>...)
#   add_test(NAME <name> COMMAND <command>...) where <missing> is empty.
#   Otherwise the entry is still there (ctest -N lists it) but runs nothing:
#   it prints the reason and ctest counts it as skipped, so that the run's
#   summary lists it under "The following tests did not run".
function(kestrovan_test_needing name missing)
    if(missing)
        add_test(NAME ${name} COMMAND /bin/sh -c "echo \"skipped: $1\"; exit 77" sh "${missing}")
    else()
        add_test(NAME ${name} COMMAND ${ARGN})
    endif()
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# kestrovan_pester_test(<name> <pwsh> "<missing>" [--exclude <path>]... <test path>...)
#   Pester test files, or the *.Tests.ps1 files under directories (less
#   those under an --exclude path), in one pwsh process through
#   tests/detection/run-pester.sh: the entry passes only
#   when Pester's own result shows tests passed and nothing failed, skipped,
#   inconclusive or not run.
function(kestrovan_pester_test name pwsh missing)
    kestrovan_test_needing(${name} "${missing}"
        ${CMAKE_SOURCE_DIR}/tests/detection/run-pester.sh ${pwsh} ${KESTROVAN_PESTER}
        ${CMAKE_BINARY_DIR}/pester/${name} ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
