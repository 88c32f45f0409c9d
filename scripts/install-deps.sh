#!/usr/bin/env bash
# Installs, on Debian 12, the packages the build and the tests need; only what is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libudev-dev libumockdev-dev umockdev
  libsqlite3-dev libpq-dev postgresql
  libssl-dev libcli11-dev
  qt6-base-dev fonts-dejavu-core
  debootstrap dpkg-dev
  qemu-system-x86 busybox-static cpio kmod xz-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
