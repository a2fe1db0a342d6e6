#!/usr/bin/env bash
# Every test: native unit tests and the listing fuzzer (ASan + UBSan), then
# the Windows build and its end-to-end tests under Wine. Installs what is
# missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

scripts/format.sh --check

cmake --preset native
cmake --build --preset native
ctest --preset native

cmake --preset windows
cmake --build --preset windows
ctest --preset windows

# The release package, and a second build elsewhere that must give the same bytes.
tests/release/release_test.sh
