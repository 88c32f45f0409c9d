#!/usr/bin/env bash
# Builds the guest's initramfs: busybox, the kernel's modules prepared by prepare-kernel.sh,
# and guest-init.sh as /init.
# usage: make-initramfs.sh KERNEL_DIR OUT
set -euo pipefail
kdir=$1
out=$2
kver=$(cat "$kdir/kver")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage"/{bin,sbin,dev,proc,sys,tmp,etc,lib}
cp /bin/busybox "$stage/bin/busybox"
for applet in $(/bin/busybox --list); do
  [ "$applet" = busybox ] || ln -s busybox "$stage/bin/$applet"
done
cp -a "$kdir/modules/lib/modules" "$stage/lib/"
cp "$(dirname "$0")/guest-init.sh" "$stage/init"
chmod 755 "$stage/init"
[ -d "$stage/lib/modules/$kver" ] || { echo "no modules for $kver in $kdir" >&2; exit 1; }
(cd "$stage" && find . | cpio -o -H newc --quiet) | gzip -1 >"$out.tmp"
mv "$out.tmp" "$out"
