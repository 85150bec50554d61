#!/bin/sh
# Builds the Debian package from a build directory and checks it: its name, that it holds exactly
# what `cmake --install --prefix /usr` lays out, and that its computed Depends name the libraries
# the program runs on (and no build-only package).
#   deb_test.sh <build-dir>
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
set -- "$work"/out/*.deb
[ $# = 1 ] && [ -f "$1" ] || { echo "FAIL: expected one package, got: $*"; exit 1; }
deb=$1
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
# A build with WebDriver or the test authority in it is packaged under a name of its own.
name=zarn
if grep -Eq '^ZARN_AUTOMATION:BOOL=(ON|1|TRUE)$|^ZARN_TEST_CA:FILEPATH=.+' "$build/CMakeCache.txt"; then
  name=zarn-test-build
  [ "$(field Conflicts)" = zarn ] || fail "a test build's package does not conflict with zarn"
  field Description | grep -q 'not for use' || fail "a test build's package does not say it is one"
fi
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)', expected $name"
[ "$(basename "$deb")" = "${name}_$(field Version)_$(dpkg --print-architecture).deb" ] || fail "file name $(basename "$deb")"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Description Homepage; do [ -n "$(field $name)" ] || fail "$name is empty"; done

# Package names alone, one a line, from "a (>= 1), b | c, d".
field Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/ //g' | sed '/^$/d' | sort -u >"$work/depends"
echo "depends: $(tr '\n' ' ' <"$work/depends")"
for lib in libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libgtk-3-0 libglib2.0-0 libsoup-3.0-0 libsecret-1-0 \
           libcurl4 libpsl5 libbrotli1 libstdc++6 libc6; do
  grep -qx "$lib" "$work/depends" || fail "Depends lacks $lib"
done
if grep -E -- '-dev$|gtest|gmock' "$work/depends"; then fail "Depends names a build-only package"; fi

# The same files at the same paths as an install into /usr.
cmake --install "$build" --prefix "$work/root/usr" >/dev/null
(cd "$work/root" && find . ! -type d | sort) >"$work/installed"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/packaged"
diff -u "$work/installed" "$work/packaged" >"$work/contents.diff" || { cat "$work/contents.diff"; fail "contents differ from cmake --install"; }
for f in ./usr/bin/zarn ./usr/share/applications/com.zarn.client.desktop ./usr/share/metainfo/com.zarn.client.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/com.zarn.client.svg ./usr/share/icons/hicolor/256x256/apps/com.zarn.client.png; do
  grep -qx "$f" "$work/packaged" || fail "package lacks $f"
done

dpkg-deb -x "$deb" "$work/unpacked"
program="$work/unpacked/usr/bin/zarn"
[ -x "$program" ] || fail "usr/bin/zarn is not executable"

# Hardened as Debian's own packages are: position-independent, relocations read-only and bound at
# start, stack protector, checked libc calls. (Control-flow protection leaves no mark to check:
# Debian 12's C start-up files carry no CET note, so the linker drops it from the program.)
readelf -d "$program" >"$work/dynamic"
readelf -lW "$program" >"$work/segments"
readelf --dyn-syms -W "$program" >"$work/symbols"
grep -Eq 'FLAGS_1.*\bPIE\b' "$work/dynamic" || fail "the program is not position-independent"
grep -Eq 'FLAGS_1.*\bNOW\b' "$work/dynamic" || fail "the program's relocations are not bound at start (-z now)"
grep -q 'GNU_RELRO' "$work/segments" || fail "the program has no read-only relocation segment (-z relro)"
grep -q ' __stack_chk_fail' "$work/symbols" || fail "the program is built without the stack protector"
grep -Eq ' __[a-z_]+_chk(@|$)' "$work/symbols" || fail "the program is built without _FORTIFY_SOURCE"
exit $status
