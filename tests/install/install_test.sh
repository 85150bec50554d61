#!/bin/sh
# Installs the build into a throw-away prefix and checks what the desktop needs is there and valid.
#   install_test.sh <build-dir>
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/zarn share/applications/com.zarn.client.desktop share/metainfo/com.zarn.client.metainfo.xml \
         share/icons/hicolor/scalable/apps/com.zarn.client.svg share/icons/hicolor/32x32/apps/com.zarn.client.png \
         share/icons/hicolor/256x256/apps/com.zarn.client.png; do
  if [ -e "$prefix/$f" ]; then echo "installed: $f"; else echo "missing: $f"; status=1; fi
done
desktop-file-validate "$prefix/share/applications/com.zarn.client.desktop" || status=1
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/com.zarn.client.metainfo.xml" || status=1
file "$prefix/share/icons/hicolor/256x256/apps/com.zarn.client.png" | grep -q "256 x 256" || { echo "bad 256px icon"; status=1; }
exit $status
