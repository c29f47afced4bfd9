#!/usr/bin/env bash
# What a block index costs per byte, on blocks in the cache: the block fingerprint against
# SHA-256 and the weak checksum's sums against a plain loop (bench/block_digests.cpp).
#   bench/block_digests.sh [BUILD_DIR]     (default build/release)
# Targets: the fingerprint at least 5 times as fast as SHA-256.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
[ -x "$build/block_digests" ] || { echo "build the release preset first: $build/block_digests is missing" >&2; exit 1; }
exec "$build/block_digests"
