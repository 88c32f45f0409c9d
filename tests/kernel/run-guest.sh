#!/usr/bin/env bash
# Boots the test guest (the current Debian kernel under QEMU, the host's root shared
# read-only over 9p) and runs one command in it as root; exits with the command's status.
# usage: run-guest.sh --work DIR --name NAME [--cameras N] [--timeout SECONDS] -- COMMAND...
#        run-guest.sh --work DIR --prepare   (only makes the kernel and the initramfs ready)
# DIR keeps the initramfs, the command's script (NAME.run) and the guest's serial console
# (NAME.console, also copied to standard output). Exit 77 (skipped) when this machine cannot
# boot the guest; with CI=true that is a failure instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work= name= cameras=1 timeout=300 prepare_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --cameras) cameras=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --prepare) prepare_only=1; shift ;;
    --) shift; break ;;
    *) echo "run-guest.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && { [ $prepare_only -eq 1 ] || { [ -n "$name" ] && [ $# -gt 0 ]; }; } ||
  { echo "usage: $0 --work DIR (--prepare | --name NAME -- COMMAND...)" >&2; exit 2; }

skip() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: the guest cannot run, and a skip does not count under CI: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
set +e
kdir=$("$here/prepare-kernel.sh")
rc=$?
set -e
[ $rc -eq 77 ] && skip "the guest's kernel cannot be prepared here (see above)"
[ $rc -eq 0 ] || { echo "FAIL: prepare-kernel.sh ended with $rc" >&2; exit 1; }
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"

initrd=$work/guest-initrd.cpio.gz
(
  flock 9
  if [ ! -f "$initrd" ] || [ "$here/guest-init.sh" -nt "$initrd" ] ||
    [ "$here/make-initramfs.sh" -nt "$initrd" ] || [ "$kdir/ready" -nt "$initrd" ]; then
    "$here/make-initramfs.sh" "$kdir" "$initrd"
  fi
) 9>"$work/initrd.lock"

if [ $prepare_only -eq 1 ]; then
  echo "kernel $(cat "$kdir/kver") in $kdir; initramfs $initrd"
  exit 0
fi

# The source and build trees must stay visible in the guest wherever the checkout lies.
keep=$(cd "$here/../.." && pwd),$(cd "$work/../.." && pwd)
script=$work/$name.run
{
  echo "cd '$work' || exit 125"
  printf 'exec'
  printf " '%s'" "$@"
  echo
} >"$script"
console=$work/$name.console

kernel=$kdir/vmlinuz
[ -f "$kdir/vmlinux" ] && kernel=$kdir/vmlinux
accel=(-accel tcg)
[ -w /dev/kvm ] && accel=(-accel kvm -accel tcg)
start=$(date +%s%N)
set +e
timeout --kill-after=10 "$timeout" qemu-system-x86_64 "${accel[@]}" -cpu max -m 1024 -smp 1 \
  -no-reboot -display none -monitor none -serial stdio -nic none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet lc.run=$script lc.udc=$cameras lc.udev=$kdir/udev lc.keep=$keep" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  </dev/null 2>&1 | tr -d '\r' >"$console"
qemu=${PIPESTATUS[0]}
set -e
cat "$console"
ms=$((($(date +%s%N) - start) / 1000000))
status=$(sed -n 's/^lumicarve-guest: exit \([0-9]*\)$/\1/p' "$console" | tail -1)
if [ -z "$status" ]; then
  [ "$qemu" -eq 124 ] && echo "FAIL: the guest did not finish within $timeout s" >&2
  echo "FAIL: the guest ended without the command's status (qemu exit $qemu); console: $console" >&2
  exit 1
fi
echo "guest $name: exit $status after $ms ms"
[ "$status" -eq 125 ] && { echo "FAIL: the guest could not be set up (see the console above)" >&2; exit 1; }
exit "$status"
