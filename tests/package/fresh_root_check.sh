#!/usr/bin/env bash
# fresh_root_check.sh WORK
#
# Installing the test packages leaves no service enabled or running: on a fresh Debian 12 root
# (debootstrap into WORK/root, a copy of WORK/pristine when an earlier run left one), the README's
# test command installs its packages (`scripts/test.sh packages`, from this checkout), and then
# what is enabled to start is what was before, no policy-rc.d of the install's is left behind,
# and no process runs in the root.
#
# It runs outside CTest: it needs root (debootstrap, chroot), reaches Debian's mirror, and
# takes minutes (the root and some 2 GB of packages: the compilers, emscripten, the browsers).
# MIRROR overrides the mirror (http://deb.debian.org/debian).
set -euo pipefail

work=${1:?"usage: $0 WORK"}
here=$(cd "$(dirname "$0")/../.." && pwd)
mirror=${MIRROR:-http://deb.debian.org/debian}
root=$work/root
[ "$(id -u)" -eq 0 ] || { echo "needs root: debootstrap and chroot" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "needs debootstrap (Debian's debootstrap)" >&2; exit 1; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work"
rm -rf "$root"
if [ -d "$work/pristine" ]; then
  cp -a "$work/pristine" "$root"
else
  echo "== debootstrap bookworm into $work/pristine"
  debootstrap bookworm "$work/pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail "$work/debootstrap.log" >&2; fail "debootstrap"; }
  cp -a "$work/pristine" "$root"
fi

unmount() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  return 0
}
trap unmount EXIT
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/root/kestrim"
git -C "$here" ls-files -z | (cd "$here" && xargs -0 tar -c) | tar -x -C "$root/root/kestrim"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin bash -c "$1"
}
enabled() {
  in_root '. /root/kestrim/scripts/deps.sh; enabled_services' | sort
}

before=$(enabled)
echo "== enabled in the fresh root: $(echo "$before" | wc -l) units and init scripts"
echo "== scripts/test.sh packages"
in_root 'cd /root/kestrim && scripts/test.sh packages' >"$work/packages.log" 2>&1 ||
  { tail -20 "$work/packages.log" >&2; fail "the package step"; }
grep '^== ' "$work/packages.log" || true
for package in openssh-server haproxy; do
  in_root "dpkg-query -W -f='\${Status}' $package" | grep -q 'install ok installed' ||
    fail "$package is not installed"
done

after=$(enabled)
new=$(comm -13 <(echo "$before") <(echo "$after"))
[ -z "$new" ] || fail "enabled by the install: $(echo "$new" | xargs)"
for unit in ssh.service haproxy.service; do
  state=$(in_root "systemctl is-enabled $unit 2>/dev/null || true")
  [ "$state" = disabled ] || fail "$unit is $state, not disabled"
  echo "$unit: $state"
done
[ ! -e "$root/usr/sbin/policy-rc.d" ] || fail "the install left $root/usr/sbin/policy-rc.d"
running=()
for proc in /proc/[0-9]*; do
  [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && running+=("${proc#/proc/}")
done
[ ${#running[@]} -eq 0 ] || fail "running in the root: $(IFS=,; ps -o pid=,args= -p "${running[*]}")"
echo "nothing enabled or running that was not there before the install"
