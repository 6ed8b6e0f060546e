#!/bin/sh
# Fails when a header that the build included comes from a package that
# debian/control's Build-Depends does not name, directly or through what the
# named packages (and the compiler's own, libc6-dev and g++) pull in. A
# package the build needs but Build-Depends forgets builds here only because
# scripts/setup.sh happened to install it. The headers are read from the
# compiler's dependency files (*.o.d) in BUILT, a tree CMake has built.
# Usage: check-build-depends.sh BUILT [CONTROL]
set -eu
built=$(cd "${1:?usage: check-build-depends.sh BUILT [CONTROL]}" && pwd)
control=${2:-$(cd "$(dirname "$0")/.." && pwd)/debian/control}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find "$built" -name '*.o.d' -exec cat {} + | tr ' \\' '\n\n' | grep '^/' | grep -v "^$built/" |
  sort -u > "$work/headers"
[ -s "$work/headers" ] || { echo "no dependency files (*.o.d) under $built: build it first" >&2; exit 1; }

# The package of each header, as dpkg knows it, asked for all at once; a
# path dpkg does not know is asked for again by its real name.
owners() { tr '\n' '\0' | xargs -0 -r dpkg-query -S 2> /dev/null || true; }
owners < "$work/headers" > "$work/owners"
sed 's/^.*: //' "$work/owners" | sort -u > "$work/known"
sort -u "$work/headers" | comm -23 - "$work/known" | while read -r h; do readlink -f "$h"; done > "$work/real"
owners < "$work/real" >> "$work/owners"
sed 's/^.*: //' "$work/owners" | sort -u > "$work/known"
sort -u "$work/real" | comm -23 - "$work/known" > "$work/unowned"
sed 's/: .*//' "$work/owners" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u > "$work/used"

# Build-Depends: the names, without versions, architectures or profiles.
sed -n '/^Build-Depends:/,/^[A-Za-z-]*:/p' "$control" | sed '1s/^Build-Depends://; /^[A-Za-z-]*:/d' |
  tr ',|' '\n\n' | sed 's/[[(<].*//; s/:.*//; s/ //g' | grep -v '^$' | sort -u > "$work/named"

# What the named packages bring along, as installed on this machine.
# shellcheck disable=SC2046
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(cat "$work/named") libc6-dev g++ 2> /dev/null |
  grep -v '^ ' | sed 's/:.*//' | sort -u > "$work/allowed"
cat "$work/named" >> "$work/allowed"
sort -u "$work/allowed" -o "$work/allowed"

missing=$(comm -23 "$work/used" "$work/allowed")
echo "headers from $(wc -l < "$work/used") packages: $(tr '\n' ' ' < "$work/used")"
[ ! -s "$work/unowned" ] || echo "not from any package (ignored): $(tr '\n' ' ' < "$work/unowned")"
if [ -n "$missing" ]; then
  for p in $missing; do
    echo "FAILED: the build includes headers from $p, which Build-Depends in $control does not name:" >&2
    grep -E "^([^:]*, )?$p(:[a-z0-9]+)?[,:]" "$work/owners" | head -n 3 | sed 's/^.*: /  /' >&2
  done
  exit 1
fi
echo "every one is named in Build-Depends or comes with one that is"
