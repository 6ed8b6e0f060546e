#!/bin/sh
# Checks the Debian packages that `make package` built in OUT (evalkit and
# evalkit-tango): their version, lintian, the desktop entry, their files and
# dependencies; then installs them with apt on this machine (root), checks the
# installed udev rule and programs, and removes them again unless they were
# installed before. Usage: check-package.sh OUT
set -eu
out=${1:?usage: check-package.sh OUT}
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$out" && pwd)
deb=$(ls "$out"/evalkit_*.deb)
tango_deb=$(ls "$out"/evalkit-tango_*.deb)
changes=$(ls "$out"/evalkit_*.changes)
work=$(mktemp -d)
installed_here=no
tango_installed_here=no
cleanup() {
  [ -z "${panel:-}" ] || kill -KILL "$panel" 2> /dev/null || true
  [ -z "${server:-}" ] || kill -KILL "$server" 2> /dev/null || true
  if [ "$tango_installed_here" = yes ]; then
    echo "== removing evalkit-tango again"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq evalkit-tango > /dev/null
  fi
  if [ "$installed_here" = yes ]; then
    echo "== removing the package again"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq evalkit > /dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

step "version: the package's is the one the programs show"
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
numbers=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
suffix=$(sed -n 's/^set(EVALKIT_VERSION_SUFFIX "\(.*\)")$/\1/p' "$top/CMakeLists.txt")
[ -n "$numbers" ] || fail "no project(... VERSION ...) in CMakeLists.txt"
[ "$version" = "$numbers$suffix" ] || fail "debian/changelog says $version, CMakeLists.txt says $numbers$suffix"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
echo "$version"

step "build dependencies: every header the build included comes from a package Build-Depends names"
sh "$top/scripts/check-build-depends.sh" "$out/src"

step "desktop entry"
desktop-file-validate "$top/packaging/evalkit-panel.desktop"
desktop-file-validate "$top/packaging/evalkit-plot.desktop"
echo "valid"

step "lintian: no errors, no warnings"
lintian --fail-on error,warning --display-info "$changes"
echo "clean; overridden, for the reasons given in debian/evalkit.lintian-overrides:"
grep -v '^#' "$top/debian/evalkit.lintian-overrides"

step "files in the package"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/files"
cat > "$work/expected" <<'EOF'
/usr/bin/evalkit-panel
/usr/bin/evalkit
/usr/bin/evalkit-sim
/usr/bin/evalkit-plot
/usr/share/man/man1/evalkit-panel.1.gz
/usr/share/man/man1/evalkit.1.gz
/usr/share/man/man1/evalkit-sim.1.gz
/usr/share/man/man1/evalkit-plot.1.gz
/usr/share/applications/evalkit-panel.desktop
/usr/share/applications/evalkit-plot.desktop
/usr/share/icons/hicolor/scalable/apps/evalkit-panel.svg
/usr/share/icons/hicolor/64x64/apps/evalkit-panel.png
/lib/udev/rules.d/70-evalkit.rules
/usr/share/doc/evalkit/copyright
/usr/share/doc/evalkit/changelog.gz
EOF
missing=$(grep -vxF -f "$work/files" "$work/expected" || true)
[ -z "$missing" ] || fail "missing from the package: $missing"
grep -F -f "$work/expected" -x "$work/files"

step "dependencies: computed from the binaries, no build tools"
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
for lib in libqt6widgets6 libqt6serialport6 libqt6svg6; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib"
done
if echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' |
     grep -E -e '-dev$' -e '^(cmake|make|g\+\+|gcc|clang|pkg-config|debhelper|dpkg-dev|lintian)$'; then
  fail "Depends names build tools"
fi

step "evalkit-tango: its files, and the panel's package pulls no Tango"
[ "$(dpkg-deb -f "$tango_deb" Version)" = "$version" ] || fail "$tango_deb is not version $version"
dpkg-deb -c "$tango_deb" | awk '{ print $6 }' | sed 's|^\./|/|' > "$work/tango_files"
# The device backend evalkit loads for --device, in evalkit's library folder.
module=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/evalkit/evalkit-device.so
cat > "$work/tango_expected" <<EOF
/usr/bin/evalkit-tango
/usr/lib/tango/evalkit-tango
$module
/usr/share/man/man1/evalkit-tango.1.gz
/lib/systemd/system/evalkit-tango@.service
/usr/share/doc/evalkit-tango/copyright
/usr/share/doc/evalkit-tango/changelog.gz
EOF
missing=$(grep -vxF -f "$work/tango_files" "$work/tango_expected" || true)
[ -z "$missing" ] || fail "missing from evalkit-tango: $missing"
grep -F -f "$work/tango_expected" -x "$work/tango_files"
if grep -q -e 'evalkit-tango' -e 'evalkit-device' "$work/files"; then fail "evalkit holds evalkit-tango's files"; fi
tango_depends=$(dpkg-deb -f "$tango_deb" Depends)
echo "$tango_depends"
echo "$tango_depends" | grep -q '\blibtango9\b' || fail "evalkit-tango's Depends lacks libtango9"
if echo "$depends" | grep -E -q 'libtango|omniorb|libzmq'; then fail "evalkit depends on Tango: $depends"; fi

step "apt-get install"
if ! dpkg-query -W -f='${Status}' evalkit 2> /dev/null | grep -q "install ok installed"; then
  installed_here=yes
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
dpkg -L evalkit > "$work/installed"
missing=$(grep -vxF -f "$work/installed" "$work/expected" || true)
[ -z "$missing" ] || fail "dpkg -L lacks: $missing"
while read -r f; do [ -e "$f" ] || fail "$f is not on disk"; done < "$work/expected"
desktop-file-validate /usr/share/applications/evalkit-panel.desktop
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' evalkit)"
echo "installed size: $(dpkg-query -W -f='${Installed-Size}' evalkit) KiB"

step "installed evalkit links no Tango library (its device backend is evalkit-tango's)"
for program in /usr/bin/evalkit /usr/bin/evalkit-panel /usr/bin/evalkit-sim /usr/bin/evalkit-plot; do
  if objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }' | grep -E 'libtango|libomni|libzmq|libCOS'; then
    fail "$program links Tango"
  fi
  if ldd "$program" | grep -E 'libtango|libomni|libzmq'; then fail "$program loads Tango"; fi
done
[ ! -e "$module" ] || fail "$module is on disk before evalkit-tango is installed"
echo "none"
status=0
answer=$(timeout 10 /usr/bin/evalkit --device 'tango://127.0.0.1:9/check/evalkit/1#dbase=no' status 2>&1) || status=$?
echo "$answer" | grep -q 'apt install evalkit-tango' || fail "evalkit --device without evalkit-tango says: $answer"
echo "--device without evalkit-tango (exit $status): $answer"

step "udev rule (installed)"
sh "$top/scripts/check-udev-rule.sh" /lib/udev/rules.d/70-evalkit.rules

step "installed panel starts headless and ends on SIGTERM within 1 s"
mkdir -m 700 "$work/xdg"
XDG_RUNTIME_DIR=$work/xdg QT_QPA_PLATFORM=offscreen /usr/bin/evalkit-panel > "$work/panel.log" 2>&1 &
panel=$!
# Up once Qt's platform plugin is loaded and the main thread sleeps in its
# event loop's poll (a kernel that hides where a task waits shows 0 there).
up=no
for _ in $(seq 400); do
  state=$(cut -d' ' -f3 /proc/$panel/stat 2> /dev/null || echo Z)
  [ "$state" != Z ] || { cat "$work/panel.log"; fail "the panel ended by itself"; }
  if [ "$state" = S ] && grep -q libqoffscreen /proc/$panel/maps 2> /dev/null; then
    waits=$(cat /proc/$panel/wchan 2> /dev/null || true)
    case "$waits" in
      *poll*|""|0) up=yes; break ;;
    esac
  fi
  sleep 0.05
done
[ "$up" = yes ] || { cat "$work/panel.log"; fail "the panel did not come up within 20 s"; }
echo "up, main thread waiting in ${waits:-(unknown)}"
sent=$(date +%s%N)
kill -TERM "$panel"
while [ -d /proc/$panel ] && [ "$(cut -d' ' -f3 /proc/$panel/stat 2> /dev/null)" != Z ] &&
      [ $(($(date +%s%N) - sent)) -lt 1000000000 ]; do
  sleep 0.01
done
ms=$((($(date +%s%N) - sent) / 1000000))
status=0
if [ -d /proc/$panel ] && [ "$(cut -d' ' -f3 /proc/$panel/stat 2> /dev/null)" != Z ]; then
  kill -KILL "$panel"
  wait "$panel" || true
  panel=
  fail "the panel was still running 1 s after SIGTERM"
fi
wait "$panel" || status=$?
panel=
# 0: the panel ended as Exit ends it; 143: Qt's default for SIGTERM.
case $status in
  0|143) echo "ended after ${ms} ms with exit status $status" ;;
  *) cat "$work/panel.log"; fail "the panel ended with exit status $status" ;;
esac

step "installed evalkit --version and evalkit-plot --version"
answer=$(timeout 10 /usr/bin/evalkit --version) || fail "evalkit --version failed"
[ "$answer" = "evalkit $version" ] || fail "evalkit --version says $answer, the package is $version"
[ -n "$answer" ] || fail "evalkit --version printed nothing"
echo "$answer"
answer=$(timeout 10 /usr/bin/evalkit-plot --version) || fail "evalkit-plot --version failed"
[ "$answer" = "evalkit-plot $version" ] || fail "evalkit-plot --version says $answer, the package is $version"
echo "$answer"

step "apt-get install evalkit-tango"
if ! dpkg-query -W -f='${Status}' evalkit-tango 2> /dev/null | grep -q "install ok installed"; then
  tango_installed_here=yes
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tango_deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install evalkit-tango"; }
while read -r f; do [ -e "$f" ] || fail "$f is not on disk"; done < "$work/tango_expected"
echo "installed: $(dpkg-query -W -f='${Package} ${Version}' evalkit-tango)"
echo "installed size: $(dpkg-query -W -f='${Installed-Size}' evalkit-tango) KiB"

step "installed device backend exports its two entry points and nothing else"
exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | sort | tr '\n' ' ')
[ "$exported" = "evalkit_device_abi evalkit_open_device " ] || fail "$module exports: $exported"
echo "$exported"
objdump -p "$module" | awk '$1 == "NEEDED" { print $2 }' | grep -q '^libtango' || fail "$module does not link libtango"
# Where Starter finds it with StartDsPath /usr/lib/tango, beside Debian's own servers.
[ "$(readlink -f /usr/lib/tango/evalkit-tango)" = /usr/bin/evalkit-tango ] ||
  fail "/usr/lib/tango/evalkit-tango does not lead to /usr/bin/evalkit-tango"

step "installed evalkit-tango serves a device without a database and ends on SIGTERM"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/evalkit-tango check -nodb -dlist check/evalkit/1 -ORBendPoint "giop:tcp:127.0.0.1:$port" \
  > "$work/server.log" 2>&1 &
server=$!
up=no
for _ in $(seq 400); do
  grep -q "Ready to accept request" "$work/server.log" && { up=yes; break; }
  [ -d /proc/$server ] || break
  sleep 0.05
done
[ "$up" = yes ] || { cat "$work/server.log"; fail "evalkit-tango did not come up within 20 s"; }
state=$(timeout 30 /usr/bin/python3 -c 'import sys, tango
print(tango.DeviceProxy("tango://127.0.0.1:%s/check/evalkit/1#dbase=no" % sys.argv[1]).state())' "$port") ||
  fail "PyTango could not read the device's state"
echo "state without a kit: $state"
# INIT while the first attempt runs, FAULT after it: no kit here.
case $state in FAULT|INIT) ;; *) fail "the device is $state without a kit" ;; esac
# evalkit finds the installed backend and reaches the device, which reaches no kit.
status=0
answer=$(timeout 60 /usr/bin/evalkit --device "tango://127.0.0.1:$port/check/evalkit/1#dbase=no" status 2>&1) ||
  status=$?
if [ "$status" = 0 ] || echo "$answer" | grep -q -e 'device backend' -e 'does not answer'; then
  fail "installed evalkit --device on the installed server: exit $status, $answer"
fi
echo "installed evalkit --device on it, without a kit (exit $status): $answer"
kill -TERM "$server"
status=0
wait "$server" || status=$?
server=
[ "$status" = 0 ] || { cat "$work/server.log"; fail "evalkit-tango ended with exit status $status"; }
echo "ended with exit status 0"

step "package checks passed"
