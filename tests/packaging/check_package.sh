#!/usr/bin/env bash
# Builds the Debian packages once with script/package and checks them as an
# administrator would: lintian, contents and dependencies of each package,
# hardening, the maintainer scripts, the unit and its options file, and that
# the programs and man pages work from a scratch root.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
out=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

"$source_dir/script/package" "$out" >"$work/package.log" 2>&1 || { cat "$work/package.log"; exit 1; }
cd "$out"
changes=$(ls ./*.changes)
for name in parlan-server parlan-serverd parlan-chat; do
  ls "${name}"_*.deb >/dev/null 2>&1 || fail "no $name package"
  ls "${name}"-dbgsym_*.*deb >/dev/null 2>&1 || fail "no $name-dbgsym package"
done

# Errors and warnings fail; so do the informational hardening tags, which
# say a program lacks fortify, bind-now or the like.
lintian --display-info --fail-on error,warning "$changes" | tee "$work/lintian.txt"
if grep -E ': hardening-' "$work/lintian.txt"; then fail "lintian finds missing hardening"; fi

deb() { ls "$1"_*.deb; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
expect_paths() {
  local package=$1 listing path
  shift
  listing=$(contents "$package")
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || fail "$package lacks $path"
  done
}
expect_paths parlan-server ./usr/bin/parlan-server \
  ./usr/share/applications/parlan-server.desktop \
  ./usr/share/metainfo/net.tobelsoft.ParlanServer.metainfo.xml \
  ./usr/share/icons/hicolor/48x48/apps/parlan-server.png \
  ./usr/share/icons/hicolor/256x256/apps/parlan-server.png \
  ./usr/share/man/man1/parlan-server.1.gz ./usr/share/doc/parlan-server/copyright
expect_paths parlan-serverd ./usr/bin/parlan-serverd ./lib/systemd/system/parlan-serverd.service \
  ./etc/default/parlan-serverd ./usr/share/man/man8/parlan-serverd.8.gz \
  ./usr/bin/parlan-serverctl ./usr/share/man/man8/parlan-serverctl.8.gz
expect_paths parlan-chat ./usr/bin/parlan-chat ./usr/share/man/man1/parlan-chat.1.gz
# The README and the notes on the service's user, compressed or not.
for doc in README.Debian README.md; do
  contents parlan-serverd | grep -qE "^\./usr/share/doc/parlan-serverd/$doc(\.gz)?\$" ||
    fail "parlan-serverd lacks $doc"
done
# Each package holds its own programs and no other: the daemon's brings its
# control command.
programs() {
  case $1 in
    parlan-serverd) echo "./usr/bin/parlan-serverctl ./usr/bin/parlan-serverd" ;;
    *) echo "./usr/bin/$1" ;;
  esac
}
for package in parlan-server parlan-serverd parlan-chat; do
  if contents "$package" | grep 'wants/'; then fail "$package enables a unit"; fi
  [[ $(contents "$package" | grep '^./usr/bin/.' | sort | xargs) == "$(programs "$package")" ]] ||
    fail "$package holds another program"
done

# Only the window needs Qt.
grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$(deb parlan-server)" Depends)" || fail "window Depends"
grep -q 'qt6-qpa-plugins' <<<"$(dpkg-deb -f "$(deb parlan-server)" Depends)" || fail "window Depends"
for package in parlan-serverd parlan-chat; do
  depends=$(dpkg-deb -f "$(deb "$package")" Depends)
  if grep -qi 'qt' <<<"$depends"; then fail "$package depends on Qt: $depends"; fi
done
grep -qx '/etc/default/parlan-serverd' <<<"$(dpkg-deb -I "$(deb parlan-serverd)" conffiles)" ||
  fail "/etc/default/parlan-serverd is not a conffile"

# The unit: installed, not enabled or started by the package, stopped and
# disabled on remove, systemd reloaded after a change.
dpkg-deb -e "$(deb parlan-serverd)" "$work/control"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script does not parse"
done
# Enabled again only when it was before; started only through
# deb-systemd-invoke, which leaves a disabled unit alone.
grep -q "was-enabled 'parlan-serverd.service'" "$work/control/postinst" || fail "postinst"
[[ $(grep -c 'deb-systemd-helper enable' "$work/control/postinst") -eq 1 ]] ||
  fail "postinst enables the service"
if grep -E 'systemctl .*(start|enable)' "$work/control/postinst"; then
  fail "postinst starts the service past deb-systemd-invoke"
fi
grep -q "deb-systemd-invoke stop 'parlan-serverd.service'" "$work/control/prerm" || fail "prerm does not stop"
grep -q 'deb-systemd-helper disable parlan-serverd.service' "$work/control/prerm" ||
  fail "prerm does not disable"
grep -q 'daemon-reload' "$work/control/postrm" || fail "postrm does not reload systemd"
# The service's user exists before the unit can start; adduser is there to make it.
grep -q 'adduser --system --group .*parlan' "$work/control/postinst" || fail "postinst makes no user"
grep -q 'adduser' <<<"$(dpkg-deb -f "$(deb parlan-serverd)" Depends)" || fail "no Depends on adduser"
grep -q 'deb-systemd-helper purge' "$work/control/postrm" || fail "postrm does not purge the links"

root="$work/root"
for package in parlan-server parlan-serverd parlan-chat; do
  dpkg-deb -x "$(deb "$package")" "$root"
done
for exe in "$root"/usr/bin/*; do
  if ldd "$exe" | grep 'not found'; then fail "$(basename "$exe") has unresolved libraries"; fi
done
for exe in parlan-serverd parlan-serverctl parlan-chat; do
  if ldd "$root/usr/bin/$exe" | grep -i 'libqt'; then fail "$exe loads Qt"; fi
done
"$root/usr/bin/parlan-serverd" --version | grep -q '1.0.0.0' || fail "parlan-serverd --version"

# man finds every page in the installed tree, and groff has nothing to say.
export MANPATH="$root/usr/share/man" MANWIDTH=80 LC_ALL=C.UTF-8
for page in parlan-server.1 parlan-serverd.8 parlan-serverctl.8 parlan-chat.1; do
  text=$(man --warnings "${page##*.}" "${page%.*}" 2>&1 >/dev/null) || fail "man ${page%.*} fails"
  [[ -z "$text" ]] || fail "man ${page%.*}: $text"
done
man 8 parlan-serverd | grep -q -- '--listen' || fail "man parlan-serverd lacks --listen"
"$root/usr/bin/parlan-serverctl" --help | grep -q 'unban' || fail "parlan-serverctl --help"

unit="$root/lib/systemd/system/parlan-serverd.service"
grep -qx 'EnvironmentFile=-/etc/default/parlan-serverd' "$unit" || fail "unit EnvironmentFile"
grep -qx 'Documentation=man:parlan-serverd(8)' "$unit" || fail "unit Documentation"
grep -qx 'DynamicUser=yes' "$unit" || fail "unit runs as root"
for line in User=parlan Group=parlan Type=notify NotifyAccess=main WatchdogSec=30s \
  RuntimeDirectory=parlan-serverd StateDirectory=parlan-serverd; do
  grep -qx "$line" "$unit" || fail "unit lacks $line"
done
grep -q -- '--control /run/parlan-serverd/control --ban-file /var/lib/parlan-serverd/bans.db' "$unit" ||
  fail "unit has no control socket or ban file"

# systemd-analyze checks the command, the man page and a drop-in, with the
# unit's paths pointing into the scratch root.
units="$work/units"
mkdir -p "$units/parlan-serverd.service.d"
sed "s|/usr/bin/parlan-serverd|$root/usr/bin/parlan-serverd|" "$unit" >"$units/parlan-serverd.service"
verify() { SYSTEMD_UNIT_PATH="$units:" systemd-analyze verify --man=yes "$units/parlan-serverd.service"; }
# The README's form: ExecStart= emptied before the new command.
printf '[Service]\nExecStart=\nExecStart=%s --port 2000\n' "$root/usr/bin/parlan-serverd" \
  >"$units/parlan-serverd.service.d/override.conf"
verify || fail "systemd-analyze verify"
# Without the empty line systemd refuses the unit, which shows the drop-in is read.
printf '[Service]\nExecStart=%s --port 2000\n' "$root/usr/bin/parlan-serverd" \
  >"$units/parlan-serverd.service.d/override.conf"
if verify 2>/dev/null; then fail "systemd-analyze accepts a second ExecStart"; fi

# The options file with the unit's defaults starts the daemon where it says.
(
  set -a
  # shellcheck disable=SC1091
  . "$root/etc/default/parlan-serverd"
  exec timeout 10 "$root/usr/bin/parlan-serverd" --port 0 --listen "$PARLAN_LISTEN" $PARLAN_OPTIONS
) 2>"$work/daemon.err" &
daemon=$!
for _ in $(seq 100); do
  grep -q 'listening on 0.0.0.0:' "$work/daemon.err" && break
  sleep 0.1
done
kill -TERM "$daemon" 2>/dev/null || true
wait "$daemon" || true
grep -q 'listening on 0.0.0.0:' "$work/daemon.err" || fail "daemon from the options file: $(cat "$work/daemon.err")"

appstreamcli validate --no-net "$root/usr/share/metainfo/net.tobelsoft.ParlanServer.metainfo.xml" >/dev/null
desktop-file-validate "$root/usr/share/applications/parlan-server.desktop"
echo "package check: $(ls ./*.deb | xargs -n1 basename | tr '\n' ' ')ok"
