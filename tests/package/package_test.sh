#!/bin/sh
# package_test.sh CPACK BUILD_DIR BINDIR HAVE_ALSA DPKG_DEB
# Makes the Debian package of BUILD_DIR, unpacks it into a scratch root and plays one path with
# the unpacked program. Exits 77 (skipped) when dpkg-deb is missing.
set -eu
cpack=$1 build=$2 bindir=$3 have_alsa=$4 dpkg_deb=${5:-}

if [ -z "$dpkg_deb" ] || [ ! -x "$dpkg_deb" ]; then
  echo "dpkg-deb not found: skipped"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$build/package-test
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
set -- "$scratch"/out/kestrim_*.deb
[ -f "$1" ] || fail "no kestrim_*.deb in $scratch/out"
deb=$1
echo "package: $(basename "$deb")"

"$dpkg_deb" --info "$deb" >"$scratch/info"
field() { "$dpkg_deb" --field "$deb" "$1"; }
[ "$(field Package)" = kestrim ] || fail "package name is $(field Package)"
[ "$(field Section)" = games ] || fail "section is '$(field Section)', not games"
depends=$(field Depends)
echo "depends: $depends"
case "$depends" in *libc6*) ;; *) fail "no dependency on libc6" ;; esac
case "$depends" in *libstdc++6*) ;; *) fail "no dependency on libstdc++6" ;; esac
if [ "$have_alsa" = ON ]; then
  case "$depends" in *libasound2*) ;; *) fail "built with sound but no dependency on libasound2" ;; esac
else
  case "$depends" in *libasound2*) fail "built without sound but depends on libasound2" ;; esac
fi

"$dpkg_deb" -x "$deb" "$scratch/root"
root=$scratch/root
program=$root/usr/$bindir/kestrim
[ -x "$program" ] || fail "no program at /usr/$bindir/kestrim"
man=$root/usr/share/man/man6/kestrim.6.gz
if [ ! -f "$man" ]; then
  man=$root/usr/share/man/man6/kestrim.6
  [ -f "$man" ] || fail "no manual page in /usr/share/man/man6"
  page=$(cat "$man")
else
  page=$(gzip -dc "$man")
fi
case "$page" in *".TH KESTRIM 6"*) ;; *) fail "the manual page is not kestrim's, section 6" ;; esac
doc=$root/usr/share/doc/kestrim
[ -f "$doc/copyright" ] || fail "no /usr/share/doc/kestrim/copyright"
[ -f "$doc/hosting.md" ] || fail "no hosting guide in /usr/share/doc/kestrim"
# The sshd example is the players' account's block, forced to the program where it is installed.
example=$doc/examples/sshd_config.d-kestrim.conf
[ -f "$example" ] || fail "no sshd example in /usr/share/doc/kestrim/examples"
grep -q '^Match User kestrim$' "$example" || fail "the sshd example has no block for the account"
grep -q "^ *ForceCommand .* /usr/$bindir/kestrim;" "$example" ||
  fail "the sshd example does not force /usr/$bindir/kestrim"
# groff (groff-base, there wherever man is) finds macros it does not know and other slips.
if command -v groff >/dev/null 2>&1; then
  warnings=$(printf '%s\n' "$page" | groff -man -ww -z 2>&1) || fail "groff cannot format the page"
  [ -z "$warnings" ] || fail "the manual page has problems: $warnings"
fi

# The sound libraries make their folders in the scratch folder, not in the user's home, and find no sound
# server of the user's: the tune passes in silence, as on a machine without one.
mkdir -p "$scratch/home" "$scratch/run" && chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_RUNTIME_DIR="$scratch/run"
# The path to the poison-control ending: three keys for the introduction, three answers, played
# as the picture into a file (plain lines would take a line a key).
status=0
printf 'xyzaab' | KESTRIM_PLAIN=0 "$program" >"$scratch/screen.out" 2>"$scratch/stderr.out" || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/stderr.out" >&2; fail "the installed program exited with $status"; }
grep -q 'THE END' "$scratch/screen.out" || fail "the installed program never showed THE END"
grep -q 'Program terminated with fail' "$scratch/screen.out" && fail "the path failed instead of ending"
echo "the installed program played a path to its ending"
