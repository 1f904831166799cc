#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Run with bash by scripts/test.sh, run.sh, fuzz.sh and bench.sh; extra package names may be
# passed as arguments (bench.sh adds wrk and nginx-light). OM_NO_BROWSER=1 leaves out the
# browser journey's. Boost (Beast and Asio) carries the page server's HTTP, CLI11 its command
# line; cpp-httplib is the HTTP client of the tests; libpq and postgresql the PostgreSQL store
# and the tests' throwaway cluster; libcurl the mail sender's SMTP, python3-aiosmtpd the mail
# server the mail tests run.
set -euo pipefail

om_packages=(cmake make g++ g++-multilib binutils pkg-config libgtest-dev libgmock-dev
             libsqlite3-dev sqlite3 libpq-dev postgresql nlohmann-json3-dev libcli11-dev libboost1.81-dev libcpp-httplib-dev curl
             libcurl4-openssl-dev python3-aiosmtpd
             libbenchmark-dev clang-14 libclang-rt-14-dev "$@")
# The page server's metrics (Prometheus text format): prometheus-cpp's registry and serializer.
om_packages+=(prometheus-cpp-dev)
# The Windows build: the MinGW-w64 i686 cross-compiler, GoogleTest's sources to build it
# with, Wine with its 32-bit half (from the i386 architecture) to run the DLLs, and zip and
# unzip to pack and check the release package. OM_NO_WINDOWS=1 (the run and fuzz commands)
# leaves them out.
if [ "${OM_NO_WINDOWS:-0}" != 1 ]; then
  om_packages+=(g++-mingw-w64-i686 googletest wine wine32:i386 zip unzip)
fi
# The browser journey of the tests: Debian's Chromium, and Node with npm for playwright-core.
# OM_NO_BROWSER=1 (the run command) leaves them out.
if [ "${OM_NO_BROWSER:-0}" != 1 ]; then
  om_packages+=(chromium nodejs)
  # A Node that brings its own npm (as some Node packages do) needs no Debian npm.
  if ! command -v npm >/dev/null 2>&1; then om_packages+=(npm); fi
fi

om_missing=()
for package in "${om_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    om_missing+=("$package")
  fi
done

if [ ${#om_missing[@]} -gt 0 ]; then
  echo "Installing: ${om_missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" != 0 ]; then sudo_cmd="sudo"; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${om_missing[@]}"
fi
