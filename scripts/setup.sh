#!/bin/sh
# Installs what building and testing the panel needs on Debian 12, skipping
# packages that are already present. Runs as root, or through sudo.
set -e
packages="make cmake g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev libcli11-dev locales"
# evalkit-tango: Tango's C++ library; its tests and benchmark drive it with
# PyTango and compare it with Debian's TangoTest device server.
packages="$packages libtango-dev python3-tango tango-test"
# Its database test runs a private MariaDB with Tango's schema (from tango-db)
# and DataBaseds; the packaged services themselves are not used.
packages="$packages mariadb-server tango-db"
# Its access-control test runs Debian's TangoAccessControl against that
# database, and its Starter test Tango's Starter (neither as a service).
packages="$packages tango-accesscontrol tango-starter"
# `setup.sh fuzz` adds clang and its libFuzzer runtime; `setup.sh package` the
# Debian package tools; `setup.sh package-check` those and what checks the
# package (lintian, the desktop entry's validator, udevadm); `setup.sh icon`
# the SVG renderer that draws the PNG icon.
case "${1:-}" in
  fuzz) packages="$packages clang libclang-rt-14-dev" ;;
  package) packages="$packages dpkg-dev debhelper" ;;
  package-check) packages="$packages dpkg-dev debhelper lintian desktop-file-utils udev" ;;
  icon) packages="$packages librsvg2-bin" ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
# tango-db would make its database in the system's MariaDB; the tests make their own.
echo "tango-db tango-db/dbconfig-install boolean false" | $sudo debconf-set-selections
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
