#!/usr/bin/env bash
# Every test: the format check, native unit tests and the listing fuzzer
# (ASan + UBSan), the detection script's Pester suite (where the .NET SDK
# is, for PowerShell 7), the Windows build, clang-tidy over every source in
# src/, then the end-to-end tests under Wine, with the detection script in
# PowerShell 7 for Windows under Wine (again where the .NET SDK is). Both builds treat compiler warnings
# in our own code as errors (the presets switch that on). Installs what is
# missing first. Entries that cannot run here (no PowerShell 7, Pester or
# PowerShell for Windows) are skipped with the reason, and each ctest run
# ends with the list of them ("The following tests did not run").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/format.sh --check

cmake --preset native
cmake --build --preset native
# The native preset runs the detection script's tests too, where
# install-deps.sh could install PowerShell 7 and Pester.
if [ ! -x .tools/pwsh/pwsh ]; then
    echo "test: the detection script's tests are skipped: no .NET SDK (dotnet) here, so no PowerShell 7, PowerShell 7 for Windows or Pester (Debian packages no .NET; see docs/development.md)"
fi
ctest --preset native

cmake --preset windows
cmake --build --preset windows

# Both compile databases are written by now.
scripts/tidy.sh
ctest --preset windows

# The release package, and a second build elsewhere that must give the same bytes.
tests/release/release_test.sh
