#!/usr/bin/env bash
# The Debian package in a fresh root: makes kestrel_*.deb from the build
# (cpack -G DEB), makes a minimal Debian root with mmdebstrap from the
# mirror this machine's apt uses, installs the package there with apt-get
# as a user would, and checks that kestrel shows the sample picture (the
# same screen as the build's own kestrel), speaks English under an English
# locale and that `man kestrel` works.
#   bash tests/package/fresh_root.sh BUILD
set -euo pipefail
build="$(cd "${1:?usage: fresh_root.sh BUILD}" && pwd)"

if [ "$(id -u)" -eq 0 ]; then
  mode=root
elif unshare --user --map-root-user true 2>/dev/null; then
  mode=unshare
else
  echo "package test in a fresh root: not run (needs root or unprivileged user namespaces for mmdebstrap)" >&2
  exit 0
fi

not_run() {
  echo "package test in a fresh root: not run ($1)" >&2
  exit 0
}
# mmdebstrap mounts /proc and /dev in the root it makes (as root).
if [ "$mode" = root ]; then
  probe="$(mktemp -d)"
  if mount -t tmpfs none "$probe" 2>/dev/null; then
    umount "$probe"
    rmdir "$probe"
  else
    rmdir "$probe"
    not_run "this environment cannot mount file systems"
  fi
fi

rm -f "$build"/kestrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/kestrel_*_"$(dpkg --print-architecture)".deb)"

suite="$(. /etc/os-release && echo "$VERSION_CODENAME")"
# The first archive of that suite that apt here uses ("500 URL SUITE/main ...").
mirror="$(apt-cache policy | awk -v suite="$suite" '$2 ~ /^(https?|file):/ && $3 ~ ("^" suite "/") {print $2; exit}')"
[ -n "$mirror" ] || { echo "no apt source for $suite on this machine" >&2; exit 1; }
# A mirror out of reach (a machine without network) is said, not failed.
host="$(echo "$mirror" | sed -E 's#^[a-z]+://([^/:]+).*#\1#')"
port=80
case "$mirror" in https:*) port=443 ;; esac
if [[ "$mirror" != file:* ]] && ! timeout 20 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null; then
  not_run "the mirror $mirror cannot be reached"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
KESTREL_SCREEN=none KESTREL_SNAPSHOT="$work/built.png" "$build/kestrel" "$build/samples/colours.tif" \
  </dev/null >/dev/null 2>&1

start=$(date +%s)
echo "package test in a fresh root: $(basename "$deb") into $suite from $mirror ($mode mode)"
mmdebstrap --quiet --variant=apt --mode="$mode" \
  --customize-hook="copy-in $deb /tmp" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      -o APT::Install-Recommends=true /tmp/$(basename "$deb") >/dev/null" \
  --customize-hook='chroot "$1" sh -c "KESTREL_SCREEN=none KESTREL_SNAPSHOT=/tmp/shot.png \
      kestrel /usr/share/kestrel/colours.tif </dev/null >/dev/null 2>&1"' \
  --customize-hook="copy-out /tmp/shot.png $work" \
  --customize-hook='chroot "$1" sh -c "man kestrel 2>/dev/null | grep -q KESTREL_PAGE"' \
  --customize-hook='chroot "$1" sh -c "LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 kestrel -i /nothing 2>&1 | \
      grep -q \"The file does not exist or is not a TIFF file\""' \
  "$suite" /dev/null "$mirror"
cmp "$work/shot.png" "$work/built.png"
echo "package test in a fresh root: passed in $(( $(date +%s) - start )) s"
