#!/bin/sh
# PID 1 of the test guest (busybox). The kernel command line says what to run:
#   lc.run=FILE     a script on the host's file system, run as root in the host's root
#   lc.udc=N        how many dummy_hcd controllers (one per simulated camera)
#   lc.udev=DIR     the unpacked udev package on the host
#   lc.keep=D1,D2   host directories that stay visible even under /tmp or /run (the source
#                   tree and the build tree, wherever the checkout lies)
# The host's root comes read-only over 9p, with fresh /tmp, /run and /dev. Every line the
# guest prints goes to the serial console; the last one says how the script ended.
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
arg() { sed -n "s/.*\<$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
say() { echo "lumicarve-guest: $*"; }
finish() {
  say "exit $1"
  sync
  poweroff -f
}
run=$(arg lc.run)
udc=$(arg lc.udc)
udev=$(arg lc.udev)
keep=$(arg lc.keep)

for m in virtio_pci 9pnet_virtio 9p; do modprobe $m || { say "cannot load $m"; finish 125; }; done
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose hostroot /host ||
  { say "cannot mount the host's root"; finish 125; }
# A checkout under /tmp or /run would vanish under the fresh ones: hold its directories
# aside, then move them back in place.
n=0
for d in $(echo "$keep" | tr ',' ' '); do
  case "$d" in /tmp/* | /run/*) ;; *) continue ;; esac
  [ -d "/host$d" ] || continue
  mkdir -p "/keep/$n" && mount --bind "/host$d" "/keep/$n" && echo "$d" >"/keep/$n.path"
  n=$((n + 1))
done
mount -t tmpfs tmpfs /host/tmp
mount -t tmpfs tmpfs /host/run
i=0
while [ $i -lt $n ]; do
  d=$(cat "/keep/$i.path")
  mkdir -p "/host$d" && mount --move "/keep/$i" "/host$d" || { say "cannot keep $d"; finish 125; }
  i=$((i + 1))
done
mount --rbind /dev /host/dev
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t debugfs debugfs /host/sys/kernel/debug 2>/dev/null

# udev from the package, with the rules that name USB devices and video nodes.
mkdir -p /host/run/udev/rules.d
for r in 50-udev-default.rules 60-persistent-v4l.rules; do
  cp "/host$udev/lib/udev/rules.d/$r" /host/run/udev/rules.d/
done
ln -s "$udev/bin/udevadm" /host/run/systemd-udevd
SYSTEMD_IGNORE_CHROOT=1 chroot /host /run/systemd-udevd --daemon --resolve-names=never ||
  { say "cannot start udevd"; finish 125; }

modprobe dummy_hcd num=${udc:-1} && modprobe raw_gadget && modprobe uvcvideo ||
  { say "cannot load dummy_hcd, raw_gadget and uvcvideo"; finish 125; }
say "ready after $(cut -d' ' -f1 /proc/uptime) s"
SYSTEMD_IGNORE_CHROOT=1 LUMICARVE_UDEVADM="$udev/bin/udevadm" chroot /host /bin/sh "$run"
finish $?
