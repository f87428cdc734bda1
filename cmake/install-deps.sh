#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing:
# the multilib compiler, the ARM cross compiler and qemu-user, and
# GoogleTest, Google Benchmark, OpenSSL, GMP and mbedTLS for each word size
# and architecture. As root it runs apt-get; otherwise it prints the command.
#
#   install-deps.sh        what make test needs
#   install-deps.sh fuzz   that and the fuzzing tree's clang 14 with its
#                          libFuzzer, ASan and UBSan runtimes (Debian's
#                          libclang-rt-14-dev carries the i386 ones too)
#
# Debian's g++-multilib meta package conflicts with every cross compiler, so
# the 32-bit x86 compiler comes from its versioned packages, and the kernel
# headers it needs (which the meta package would link in) from
# linux-libc-dev:i386.
set -euo pipefail

packages=(cmake make g++ g++-12-multilib gcc-12-multilib linux-libc-dev:i386
          libgtest-dev libgtest-dev:i386
          libbenchmark-dev libbenchmark-dev:i386
          libssl-dev libssl-dev:i386 openssl
          libmbedtls-dev libmbedtls-dev:i386 nlohmann-json3-dev libcli11-dev
          libgmp-dev libgmp-dev:i386
          valgrind libc6-dbg:i386)
# The ARM lane's: without them `make test` skips that lane and says so.
arm_packages=(g++-arm-linux-gnueabihf qemu-user googletest libc6:armhf libstdc++6:armhf
              libssl-dev:armhf libgmp-dev:armhf libbenchmark-dev:armhf libmbedtls-dev:armhf)
foreign=(i386 armhf)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing_arch=()
for a in "${foreign[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || missing_arch+=("$a")
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=() missing_arm=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
for p in "${arm_packages[@]}"; do installed "$p" || missing_arm+=("$p"); done

if [ "${#missing_arch[@]}" = 0 ] && [ "${#missing[@]}" = 0 ] && [ "${#missing_arm[@]}" = 0 ]; then
  exit 0
fi

add_arch=""
for a in "${missing_arch[@]}"; do add_arch+="dpkg --add-architecture $a && "; done
all_missing=("${missing[@]}" "${missing_arm[@]}")
cmd="${add_arch}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y ${all_missing[*]:-}"
if [ "$(id -u)" != 0 ]; then
  echo "Missing packages: ${all_missing[*]:-(architectures ${missing_arch[*]} not enabled)}" >&2
  echo "Run as root:  $cmd" >&2
  if [ "${#missing[@]}" = 0 ] && { [ "${#missing_arch[@]}" = 0 ] || [ "${missing_arch[*]}" = armhf ]; }; then
    echo "Only the ARM lane's packages are missing: make test skips that lane." >&2
    exit 0
  fi
  exit 1
fi
echo "Installing: ${all_missing[*]:-(enabling ${missing_arch[*]})}" >&2
for a in "${missing_arch[@]}"; do dpkg --add-architecture "$a"; done
apt-get update -q
[ "${#all_missing[@]}" = 0 ] || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${all_missing[@]}"
