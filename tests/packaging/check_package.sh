#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks it the way a
# clean machine would see it: contents, dependencies, metadata, and that the
# programs inside start with only their declared libraries.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/*.deb)
fail() { echo "package check: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/parlan-server ./usr/bin/parlan-serverd ./usr/bin/parlan-chat \
            ./usr/share/applications/parlan-server.desktop \
            ./usr/share/metainfo/net.tobelsoft.ParlanServer.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/parlan-server.png \
            ./usr/share/icons/hicolor/256x256/apps/parlan-server.png \
            ./usr/lib/systemd/system/parlan-serverd.service; do
  grep -qxF "$path" <<<"$contents" || fail "missing $path"
done
grep -q 'wants/' <<<"$contents" && fail "the service must not be enabled by the package"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -x "$deb" "$work/root"
for exe in "$work"/root/usr/bin/*; do
  if ldd "$exe" | grep -q 'not found'; then fail "$(basename "$exe") has unresolved libraries"; fi
done
"$work/root/usr/bin/parlan-serverd" --version | grep -q '1.0.0.0' || fail "parlan-serverd --version"

unit="$work/root/usr/lib/systemd/system/parlan-serverd.service"
grep -q '^ExecStart=/usr/bin/parlan-serverd --port ' "$unit" || fail "unit ExecStart"
grep -q '^DynamicUser=yes' "$unit" || fail "unit runs as root"

appstreamcli validate --no-net "$work/root/usr/share/metainfo/net.tobelsoft.ParlanServer.metainfo.xml" >/dev/null
desktop-file-validate "$work/root/usr/share/applications/parlan-server.desktop"
echo "package check: $(basename "$deb") ok"
