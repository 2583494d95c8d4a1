#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the project.
# Idempotent and non-interactive; run as root or with sudo available.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PKGS=(
  wine wine32:i386 wine32-tools:i386 libwine-dev:i386 g++-multilib
  xvfb xauth cmake ninja-build python3 pkgconf googletest
  zlib1g-dev:i386 libpcre2-dev:i386 libcrypto++-dev:i386 clearsilver-dev:i386
  libicu-dev:i386 libzydis-dev:i386 libpng-dev:i386 libjpeg62-turbo-dev:i386
  libbenchmark-dev:i386 libfmt-dev:i386 libabsl-dev:i386 libglm-dev rapidjson-dev
  libprotobuf-dev:i386 protobuf-compiler nlohmann-json3-dev
  libboost-dev  # the spatial index benchmarks compare with Boost.Geometry's rtree (headers only)
  libmsgpack-dev:i386  # the struct send benchmark packs the same values with msgpack-c
  libtinyxml2-dev:i386  # the XML-RPC writer benchmark prints the same document with tinyxml2
  xdelta3  # the binary-diff benchmark runs xdelta3 -e as its peer
  g++-mingw-w64-i686  # the reporter's fake failing program is a real 32-bit PE
  libssl-dev:i386  # the TLS server sessions run on OpenSSL (Wine's Schannel has no server side)
  openssl curl  # the TLS echo server tests drive openssl s_client and curl against it
  x11-apps x11-utils imagemagick  # tools/screenshot.sh: xwd and xwininfo capture the reporter's windows, convert makes PNG
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
