#!/usr/bin/env bash
# Installs what the builds and the Wine tests need on Debian 12 or Ubuntu:
# the host toolchain (cmake, ninja, g++, clang with its fuzzer and sanitizer
# runtimes), GoogleTest sources and libraries, Google Benchmark, the mingw-w64
# cross compiler and Wine; clang-format and clang-tidy for the code checks;
# osslsigncode, openssl, zip and unzip for the release package and signing;
# git, which lists the sources in a clone and dates the build by its last
# commit (a source export without .git builds and tests without it).
#
# Where the .NET SDK is present (Debian packages none), it also installs
# PowerShell 7 and Pester for the detection script's tests, into .tools/ in
# this tree, not system-wide, and lays out PowerShell 7 for Windows with a
# .NET runtime for Windows, which run the script under Wine on a real Win32
# registry: see install_powershell and install_windows_powershell below.
# Without the SDK those tests are skipped, and scripts/test.sh says so.
#
# Installs only what is missing, runs "apt-get update" at most once and only
# when something must be installed, and asks nothing. Run it as root, or as a
# user who may use sudo. When everything is present it prints one line.
set -euo pipefail

log() { printf 'install-deps: %s\n' "$*"; }
die() { printf 'install-deps: error: %s\n' "$*" >&2; exit 1; }

# Every package here exists under this name on Debian 12 and on Ubuntu. The
# clang runtime package is named per release and is resolved separately.
packages=(
    cmake
    ninja-build
    g++
    clang
    googletest
    libgtest-dev
    libbenchmark-dev
    g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    wine
    wine64
    clang-format
    clang-tidy
    osslsigncode
    openssl
    zip
    unzip
    git
    hyperfine
)

# Commands that the presets and the test scripts call by name.
commands=(x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump wine wineserver winepath cmake ninja clang++ iconv clang-format clang-tidy
    osslsigncode openssl zip unzip zipinfo sha256sum git hyperfine)

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" = "install ok installed" ]
}

# The major version of clang: the installed one, else the one apt would install.
clang_major() {
    local version
    version=$(dpkg-query -W -f='${Version}' clang 2>/dev/null || true)
    if [ -z "$version" ]; then
        version=$(apt-cache policy clang 2>/dev/null | sed -n 's/^ *Candidate: *//p')
        [ "$version" = "(none)" ] && version=
    fi
    version=${version#*:}  # drop the epoch
    printf '%s' "${version%%[.-]*}"
}

# libFuzzer and the sanitizer runtimes: libclang-rt-N-dev on Debian 12 and
# recent Ubuntu; older Ubuntu ships them in libclang-common-N-dev.
rt_candidates() {
    local major
    major=$(clang_major)
    if [ -n "$major" ]; then
        printf '%s\n' "libclang-rt-$major-dev" libclang-rt-dev "libclang-common-$major-dev"
    else
        printf '%s\n' libclang-rt-dev
    fi
}

rt_installed() {
    installed clang || return 1
    local name
    while read -r name; do
        installed "$name" && return 0
    done < <(rt_candidates)
    return 1
}

# The first candidate that the package lists offer.
rt_package() {
    local name candidate
    while read -r name; do
        candidate=$(apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
        if [ -n "$candidate" ] && [ "$candidate" != "(none)" ]; then
            printf '%s' "$name"
            return 0
        fi
    done < <(rt_candidates)
    return 1
}

# PowerShell 7 as a .NET tool and Pester from the NuGet registry, both taken
# through the NuGet sources that dotnet is set up with, and both pinned. They
# go into .tools/ of this tree (pwsh/pwsh and
# packages/pester/<version>/tools/Pester.psd1), as the user who runs this
# script: nothing is installed system-wide and no root is needed. Pester comes
# through "dotnet restore" of a PackageDownload rather than PowerShell's own
# PSResourceGet: restore reads the same NuGet.Config as the tool install,
# checks the package's hash and signature as every restore does, and works
# before any PowerShell exists; PSResourceGet would need a repository of its
# own registered with the registry's address.
powershell_version=7.6.9
pester_version=5.7.1
# What tests/detection/Ps51DotNet.Check.ps1 reads Windows PowerShell 5.1's
# .NET from: .NET Framework 4.6.2's reference assemblies (what Windows 10
# version 1607 ships), PowerShell Standard 5.1 (the engine's API that 5.1
# and later share), and the reader, System.Reflection.MetadataLoadContext,
# which reads both as metadata and runs none of them.
net462_reference_version=1.0.3
powershell_standard_version=5.1.1
metadata_load_context_version=10.0.14
# The .NET runtime for Windows that PowerShell 7 for Windows runs on under
# Wine (it asks for Microsoft.NETCore.App and Microsoft.WindowsDesktop.App
# 10.0 and rolls forward to the newest patch present).
windows_runtime_version=10.0.14
tools_dir=$(cd "$(dirname "$0")/.." && pwd)/.tools

install_powershell() {
    if ! command -v dotnet >/dev/null 2>&1; then
        log "no .NET SDK (dotnet): PowerShell 7 and Pester not installed; the detection script's tests will be skipped"
        return 0
    fi
    export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
    local pwsh=$tools_dir/pwsh/pwsh version
    version=$("$pwsh" -NoProfile -NonInteractive -Command '$PSVersionTable.PSVersion.ToString()' 2>/dev/null || true)
    if [ "$version" != "$powershell_version" ]; then
        log "installing PowerShell $powershell_version (a .NET tool) into .tools/pwsh"
        rm -rf "$tools_dir/pwsh"
        dotnet tool install PowerShell --version "$powershell_version" --tool-path "$tools_dir/pwsh" >/dev/null ||
            die "dotnet tool install PowerShell $powershell_version failed"
    fi
    if [ ! -f "$tools_dir/packages/pester/$pester_version/tools/Pester.psd1" ]; then
        log "installing Pester $pester_version into .tools/packages"
        mkdir -p "$tools_dir/restore"
        # Any target framework will do: a PackageDownload only fetches.
        printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
            "  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>" \
            "  <ItemGroup><PackageDownload Include=\"Pester\" Version=\"[$pester_version]\" /></ItemGroup>" \
            '</Project>' >"$tools_dir/restore/pester.proj"
        dotnet restore "$tools_dir/restore/pester.proj" --packages "$tools_dir/packages" >/dev/null ||
            die "dotnet restore of Pester $pester_version failed"
        [ -f "$tools_dir/packages/pester/$pester_version/tools/Pester.psd1" ] ||
            die "Pester $pester_version restored, but tools/Pester.psd1 is not in it"
    fi
    install_reference_assemblies
    install_windows_powershell
}

# The three packages of the .NET check, pinned, through a PackageDownload as
# Pester comes. Where the registry cannot give them, the check is skipped
# (cmake/detection-tools.cmake says why) and everything else runs.
install_reference_assemblies() {
    local packages=$tools_dir/packages
    [ -f "$packages/microsoft.netframework.referenceassemblies.net462/$net462_reference_version/build/.NETFramework/v4.6.2/mscorlib.dll" ] &&
        [ -f "$packages/powershellstandard.library/$powershell_standard_version/lib/net452/System.Management.Automation.dll" ] &&
        [ -f "$packages/system.reflection.metadataloadcontext/$metadata_load_context_version/lib/net10.0/System.Reflection.MetadataLoadContext.dll" ] &&
        return 0
    log "installing .NET Framework 4.6.2's reference assemblies, PowerShell Standard $powershell_standard_version and MetadataLoadContext into .tools/packages"
    mkdir -p "$tools_dir/restore"
    printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
        "  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>" \
        '  <ItemGroup>' \
        "    <PackageDownload Include=\"Microsoft.NETFramework.ReferenceAssemblies.net462\" Version=\"[$net462_reference_version]\" />" \
        "    <PackageDownload Include=\"PowerShellStandard.Library\" Version=\"[$powershell_standard_version]\" />" \
        "    <PackageDownload Include=\"System.Reflection.MetadataLoadContext\" Version=\"[$metadata_load_context_version]\" />" \
        '  </ItemGroup>' \
        '</Project>' >"$tools_dir/restore/reference-assemblies.proj"
    dotnet restore "$tools_dir/restore/reference-assemblies.proj" --packages "$packages" >/dev/null ||
        log "warning: dotnet restore of the .NET check's packages failed; that check will be skipped"
}

# PowerShell 7 for Windows under Wine: the .NET tool package holds a Windows
# build of pwsh (tools/net10.0/any/win/pwsh.exe, framework-dependent), and
# the NuGet registry serves the Windows runtime packs. Laid out as a .NET root
# (host/fxr/<version>/hostfxr.dll, shared/<framework>/<version>/ with each
# pack's lib/net10.0 and native files) that DOTNET_ROOT points to, they run
# pwsh.exe under Wine; tests/detection/wine/pwsh-win.sh does that. Result:
#   .tools/windows/pwsh      the Windows build of pwsh (a link into the tool)
#   .tools/windows/dotnet    the .NET root
# Both packs come pinned through a PackageDownload, as Pester does.
install_windows_powershell() {
    local windows=$tools_dir/windows
    local stamp=$windows/layout-$powershell_version-$windows_runtime_version
    [ -f "$stamp" ] && return 0
    local win_pwsh=$tools_dir/pwsh/.store/powershell/$powershell_version/powershell/$powershell_version/tools/net10.0/any/win
    [ -f "$win_pwsh/pwsh.exe" ] || die "the PowerShell $powershell_version tool package holds no Windows build at $win_pwsh"
    log "installing the .NET $windows_runtime_version runtime packs for Windows into .tools/packages"
    mkdir -p "$tools_dir/restore"
    printf '%s\n' '<Project Sdk="Microsoft.NET.Sdk">' \
        "  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>" \
        '  <ItemGroup>' \
        "    <PackageDownload Include=\"Microsoft.NETCore.App.Runtime.win-x64\" Version=\"[$windows_runtime_version]\" />" \
        "    <PackageDownload Include=\"Microsoft.WindowsDesktop.App.Runtime.win-x64\" Version=\"[$windows_runtime_version]\" />" \
        '  </ItemGroup>' \
        '</Project>' >"$tools_dir/restore/windows-runtime.proj"
    dotnet restore "$tools_dir/restore/windows-runtime.proj" --packages "$tools_dir/packages" >/dev/null ||
        die "dotnet restore of the .NET $windows_runtime_version runtime packs for Windows failed"

    local core=$tools_dir/packages/microsoft.netcore.app.runtime.win-x64/$windows_runtime_version/runtimes/win-x64
    local desktop=$tools_dir/packages/microsoft.windowsdesktop.app.runtime.win-x64/$windows_runtime_version/runtimes/win-x64
    local root=$windows/dotnet
    rm -rf "$windows"
    mkdir -p "$root/host/fxr/$windows_runtime_version" "$root/shared/Microsoft.NETCore.App/$windows_runtime_version" \
        "$root/shared/Microsoft.WindowsDesktop.App/$windows_runtime_version"
    cp "$core/native/hostfxr.dll" "$root/host/fxr/$windows_runtime_version/"
    cp -r "$core/lib/net10.0/." "$core/native/." "$root/shared/Microsoft.NETCore.App/$windows_runtime_version/"
    cp -r "$desktop/lib/net10.0/." "$desktop/native/." "$root/shared/Microsoft.WindowsDesktop.App/$windows_runtime_version/"
    # Relative, so that the tree may move.
    ln -s "../pwsh/.store/powershell/$powershell_version/powershell/$powershell_version/tools/net10.0/any/win" "$windows/pwsh"
    touch "$stamp"
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
need_rt=0
rt_installed || need_rt=1

if [ ${#missing[@]} -eq 0 ] && [ $need_rt -eq 0 ]; then
    missing_commands=()
    for command in "${commands[@]}"; do
        command -v "$command" >/dev/null 2>&1 || missing_commands+=("$command")
    done
    [ ${#missing_commands[@]} -eq 0 ] ||
        die "packages are installed but these commands are not on PATH: ${missing_commands[*]}"
    log "all dependencies are already installed"
    install_powershell
    exit 0
fi

command -v apt-get >/dev/null 2>&1 || die "apt-get not found; this script supports Debian and Ubuntu only"

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
        die "not running as root and sudo is not available; run this script as root"
    as_root=(sudo)
fi

log "updating the package lists"
"${as_root[@]}" apt-get update -q

# Resolved after the update: a fresh machine may have no package lists yet.
if [ $need_rt -eq 1 ]; then
    # Picked by the version of clang, installed or about to be.
    rt=$(rt_package) || die "no clang runtime package (libclang-rt-*-dev) is available"
    installed "$rt" || missing+=("$rt")
fi

log "installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"

missing_commands=()
for command in "${commands[@]}"; do
    command -v "$command" >/dev/null 2>&1 || missing_commands+=("$command")
done
[ ${#missing_commands[@]} -eq 0 ] || die "still missing after installing: ${missing_commands[*]}"
install_powershell
log "done"
