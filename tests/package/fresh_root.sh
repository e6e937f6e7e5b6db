#!/usr/bin/env bash
# The Debian package in a fresh root: makes kestrel_*.deb from the build
# (cpack -G DEB), makes a minimal Debian root with mmdebstrap from the
# mirror this machine's apt uses, and installs the package there with
# apt-get as a user would. First without its recommendations: it must
# bring at most 15 packages, and kestrel must then show the sample picture
# in a terminal and write a TIFF snapshot of it (the same screen as the
# build's own kestrel writes). Then with them (SDL2, libpng, man-db): the
# PNG snapshot is the build's, the texts are English under an English
# locale, and `man kestrel` works.
#   bash tests/package/fresh_root.sh BUILD
# Exits 77 when the machine cannot make such a root (not root, no user
# namespaces, no way to mount inside it), so that the caller can say the
# test was not run rather than that it passed.
set -euo pipefail
build="$(cd "${1:?usage: fresh_root.sh BUILD}" && pwd)"

if [ "$(id -u)" -eq 0 ]; then
  mode=root
elif unshare --user --map-root-user true 2>/dev/null; then
  mode=unshare
else
  echo "package test in a fresh root: not run (needs root or unprivileged user namespaces for mmdebstrap)" >&2
  exit 77
fi

not_run() {
  echo "package test in a fresh root: not run ($1)" >&2
  exit 77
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
KESTREL_SCREEN=none KESTREL_SNAPSHOT="$work/built.tif" "$build/kestrel" "$build/samples/colours.tif" \
  </dev/null >/dev/null 2>&1

# What runs inside the root. In a pseudo-terminal (script), keys are typed
# once a second until kestrel ends: those that come during the load are
# discarded, the first in the final wait ends it, however long the load.
cat > "$work/in_root.sh" <<'IN_ROOT'
set -eu
export DEBIAN_FRONTEND=noninteractive
before=$(dpkg-query -W -f '${binary:Package}\n' | wc -l)
apt-get install -y -qq --no-install-recommends /tmp/kestrel.deb >/dev/null
after=$(dpkg-query -W -f '${binary:Package}\n' | wc -l)
echo $((after - before)) > /tmp/count
dpkg-query -W -f '${binary:Package}\n' | sort > /tmp/packages
( while sleep 1; do printf ' '; done ) | \
  TERM=xterm-256color COLORTERM=truecolor KESTREL_SCREEN=terminal KESTREL_SNAPSHOT=/tmp/shot.tif \
  script -qec "kestrel /usr/share/kestrel/colours.tif" /tmp/typescript >/dev/null
# Without libpng the PNG module is refused with its reason, not a crash.
if KESTREL_SCREEN=none KESTREL_SNAPSHOT=/tmp/shot.png kestrel /usr/share/kestrel/colours.tif \
     </dev/null >/tmp/png.out 2>&1; then
  echo "a PNG snapshot without libpng" > /tmp/png.out
  exit 1
fi
# Then what it recommends.
recommends=$(dpkg-query -W -f '${Recommends}' kestrel | sed -e 's/([^)]*)//g' -e 's/,/ /g')
apt-get install -y -qq $recommends >/dev/null
KESTREL_SCREEN=none KESTREL_SNAPSHOT=/tmp/shot.png kestrel /usr/share/kestrel/colours.tif </dev/null >/dev/null 2>&1
man kestrel 2>/dev/null | grep -q KESTREL_PAGE
LC_ALL=en_US.UTF-8 LANG=en_US.UTF-8 kestrel -i /nothing 2>&1 | grep -q "The file does not exist or is not a TIFF file"
IN_ROOT

start=$(date +%s)
echo "package test in a fresh root: $(basename "$deb") into $suite from $mirror ($mode mode)"
mmdebstrap --quiet --variant=apt --mode="$mode" \
  --customize-hook="copy-in $deb /tmp" \
  --customize-hook="chroot \"\$1\" mv /tmp/$(basename "$deb") /tmp/kestrel.deb" \
  --customize-hook="copy-in $work/in_root.sh /tmp" \
  --customize-hook='chroot "$1" sh /tmp/in_root.sh' \
  --customize-hook="copy-out /tmp/count /tmp/packages /tmp/typescript /tmp/shot.tif /tmp/shot.png $work" \
  "$suite" /dev/null "$mirror"
count="$(cat "$work/count")"
echo "package test in a fresh root: $count packages installed without recommendations"
if [ "$count" -gt 15 ]; then
  echo "more than 15 packages for kestrel without its recommendations:" >&2
  cat "$work/packages" >&2
  exit 1
fi
# The terminal saw the picture: the alternate screen and coloured cells.
if ! grep -q $'\e\\[?1049h' "$work/typescript" || ! grep -q ';48;2;' "$work/typescript"; then
  echo "kestrel drew no picture in the terminal; it wrote:" >&2
  head -c 2000 "$work/typescript" | cat -v >&2
  exit 1
fi
# The TIFF snapshot carries its time: its pixels are compared.
convert "$work/shot.tif" -depth 8 "rgb:$work/shot.rgb"
convert "$work/built.tif" -depth 8 "rgb:$work/built.rgb"
cmp "$work/shot.rgb" "$work/built.rgb"
cmp "$work/shot.png" "$work/built.png"
echo "package test in a fresh root: passed in $(( $(date +%s) - start )) s"
