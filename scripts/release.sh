#!/usr/bin/env bash
# Makes the release package for the site's operators, dist/orbitmere-plugins-VERSION-win32.zip:
# the five plug-in DLLs as the Windows build (preset win32) strips them, their debug files,
# SHA256SUMS and README.txt (how to check them). VERSION is OM_RELEASE_VERSION of
# framework/plugin_versions.h. Every build of one commit gives the same zip, byte for byte;
# the test command checks that, and the package itself (tests/build/).
set -euo pipefail
cd "$(dirname "$0")/.."

OM_NO_BROWSER=1 bash scripts/deps.sh
cmake --preset win32
cmake --build --preset win32 --target om_release_package

zips=(build/win32/release/*.zip)
[ ${#zips[@]} = 1 ] || { echo "build/win32/release should hold one package: ${zips[*]}" >&2; exit 1; }
mkdir -p dist
cp "${zips[0]}" dist/
zip=dist/$(basename "${zips[0]}")
echo "$zip"
sha256sum "$zip"
