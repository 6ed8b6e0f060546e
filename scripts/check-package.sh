#!/bin/sh
# Checks the Debian package that `make package` built in OUT: its version,
# lintian, the desktop entry, its files and dependencies; then installs it with
# apt on this machine (root), checks the installed udev rule and programs, and
# removes it again unless it was installed before. Usage: check-package.sh OUT
set -eu
out=${1:?usage: check-package.sh OUT}
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$out" && pwd)
deb=$(ls "$out"/evalkit_*.deb)
changes=$(ls "$out"/evalkit_*.changes)
work=$(mktemp -d)
installed_here=no
cleanup() {
  [ -z "${panel:-}" ] || kill -KILL "$panel" 2> /dev/null || true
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
/usr/share/man/man1/evalkit-panel.1.gz
/usr/share/man/man1/evalkit.1.gz
/usr/share/man/man1/evalkit-sim.1.gz
/usr/share/applications/evalkit-panel.desktop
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
for lib in libqt6widgets6 libqt6serialport6; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib"
done
if echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' |
     grep -E -e '-dev$' -e '^(cmake|make|g\+\+|gcc|clang|pkg-config|debhelper|dpkg-dev|lintian)$'; then
  fail "Depends names build tools"
fi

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

step "installed evalkit --version"
answer=$(timeout 10 /usr/bin/evalkit --version) || fail "evalkit --version failed"
[ "$answer" = "evalkit $version" ] || fail "evalkit --version says $answer, the package is $version"
[ -n "$answer" ] || fail "evalkit --version printed nothing"
echo "$answer"

step "package checks passed"
