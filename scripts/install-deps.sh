#!/usr/bin/env bash
# Installs every Debian package Kickvane needs to build, run and test, for Linux and, cross-built
# with MinGW-w64 and run under Wine, for Windows. Quick when all is there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git clang-format
    qt6-base-dev
    libcurl4-openssl-dev libssl-dev zlib1g-dev libcpp-httplib-dev
    libmicrohttpd-dev libcsv-dev libcli11-dev nlohmann-json3-dev
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth xdotool x11-utils libx11-dev libxtst-dev python3 python3-xlib fonts-wqy-zenhei
    dbus at-spi2-core python3-pyatspi
    dpkg-dev file desktop-file-utils lintian appstream
    nginx wrk
    g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev googletest wine wine64
    nsis icoutils openbox osslsigncode openssl locales
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows end-to-end tests run Wine in a Chinese and an English locale (Wine takes its code page
# from LANG); a fresh Debian has neither.
for name in zh_CN en_US; do
    locale -a 2>/dev/null | grep -qix "$name.utf-\\?8" || $sudo localedef -i "$name" -f UTF-8 "$name.UTF-8"
done
