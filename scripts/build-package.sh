#!/bin/sh
# Builds the Debian package with dpkg-buildpackage from a copy of this tree in
# OUT/src (dpkg-buildpackage writes its results beside the source folder, so
# they land in OUT, never outside the clone). Nothing is taken from other
# build folders. Usage: build-package.sh OUT
set -e
out=${1:?usage: build-package.sh OUT}
top=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out/src"
out=$(cd "$out" && pwd)
(cd "$top" && tar --exclude=./.git --exclude='./build*' --exclude=".${out#"$top"}" -cf - .) | tar -xf - -C "$out/src"
cd "$out/src"
# The tests ran in their own build; the debug symbols stay out of the package,
# so ./evalkit_*.deb names one file.
DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage --build=binary --no-sign
echo "Built: $(ls "$out"/evalkit_*.deb)"
