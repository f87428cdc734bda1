#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing:
# the multilib compiler, and GoogleTest, Google Benchmark and OpenSSL for
# both word sizes. As root it runs apt-get; otherwise it prints the command.
set -euo pipefail

packages=(cmake make g++ g++-multilib
          libgtest-dev libgtest-dev:i386
          libbenchmark-dev libbenchmark-dev:i386
          libssl-dev libssl-dev:i386 openssl
          libmbedtls-dev libmbedtls-dev:i386 nlohmann-json3-dev libcli11-dev
          libgmp-dev libgmp-dev:i386
          valgrind libc6-dbg:i386)

need_arch=0
dpkg --print-foreign-architectures | grep -qx i386 || need_arch=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "$need_arch" = 0 ] && [ "${#missing[@]}" = 0 ]; then
  exit 0
fi

cmd="dpkg --add-architecture i386 && apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]:-}"
if [ "$(id -u)" != 0 ]; then
  echo "Missing packages: ${missing[*]:-(i386 architecture not enabled)}" >&2
  echo "Run as root:  $cmd" >&2
  exit 1
fi
echo "Installing: ${missing[*]:-(enabling i386)}" >&2
dpkg --add-architecture i386
apt-get update -q
[ "${#missing[@]}" = 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
