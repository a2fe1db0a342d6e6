#!/usr/bin/env bash
# The listing parser's throughput beside plain memchr passes over the same
# listings of 1,000, 10,000 and 100,000 blocks (Release build).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset bench
cmake --build --preset bench
build/bench/package_listing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
