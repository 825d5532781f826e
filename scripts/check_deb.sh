#!/usr/bin/env bash
# Packs the receiver's Debian package from a native build and checks it as dpkg reads it, without installing:
# - its name, package name and version; it depends on adduser and on the libraries the binary links;
# - it holds the receiver, its systemd unit in the systemd unit folder, its manual page, README and licence,
#   and nothing of the tool;
# - the unit starts the binary at the path the package puts it;
# - its postinst is valid sh, adds the system user, and enables or starts nothing; no other control script.
#   check_deb.sh BUILD_FOLDER VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
arch=$(dpkg --print-architecture)
deb=$work/log-receiver_${version}_${arch}.deb
[[ -f $deb ]] || { ls "$work" >&2; fail "no $(basename "$deb")"; }

dpkg-deb -f "$deb" Package Version Architecture Depends >"$work/fields"
grep -qx "Package: log-receiver" "$work/fields" || fail "wrong package name: $(cat "$work/fields")"
grep -qx "Version: $version" "$work/fields" || fail "wrong version: $(cat "$work/fields")"
grep -q "^Depends:.*adduser" "$work/fields" || fail "does not depend on adduser: $(cat "$work/fields")"
grep -q "^Depends:.*libsqlite3" "$work/fields" || fail "no library dependencies from the binary: $(cat "$work/fields")"

# The files, under the build's install prefix (the package's).
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
for file in bin/log_receiver lib/systemd/system/log_receiver.service share/man/man8/log_receiver.8 \
  share/doc/log-receiver/README.md share/doc/log-receiver/LICENSE; do
  grep -qx "$prefix/$file" "$work/files" || { cat "$work/files" >&2; fail "$prefix/$file missing from the package"; }
done
! grep -q 'log_upload' "$work/files" || fail "the receiver's package holds files of the tool: $(grep log_upload "$work/files")"

mkdir "$work/root" "$work/control"
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
unit=$work/root$prefix/lib/systemd/system/log_receiver.service
grep -qx "ExecStart=$prefix/bin/log_receiver .*" "$unit" || fail "the unit does not start $prefix/bin/log_receiver: $(grep ExecStart "$unit")"
[[ -x $work/root$prefix/bin/log_receiver ]] || fail "log_receiver is not executable in the package"

postinst=$work/control/postinst
[[ -x $postinst ]] || fail "no executable postinst"
sh -n "$postinst" || fail "postinst is not valid sh"
grep -q 'adduser --system' "$postinst" || fail "postinst adds no system user"
! grep -v '^[[:space:]]*#' "$postinst" | grep -Eq 'systemctl|deb-systemd|invoke-rc.d|update-rc.d' || fail "postinst enables or starts something"
for script in preinst prerm postrm; do
  [[ ! -e $work/control/$script ]] || fail "unexpected control script $script"
done
echo "log-receiver_${version}_${arch}.deb: $(wc -l <"$work/files") paths, postinst checked"
