#!/usr/bin/env bash
# Installs the Debian packages that are missing: those of .ci/packages-build.txt (building the
# library and mp2dec) and, unless the argument is "build", those of .ci/packages.txt (the test
# suite). As root it runs apt-get; as another user it names the packages and the commands that
# install them, and fails.
#
#   bash scripts/install-deps.sh           # everything the test suite needs
#   bash scripts/install-deps.sh build     # what building the library and mp2dec needs
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lists=("$here/.ci/packages-build.txt")
case "${1:-all}" in
  build) ;;
  all) lists+=("$here/.ci/packages.txt") ;;
  *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac
mapfile -t pkgs < <(cat "${lists[@]}" | grep -v '^\s*#' | sed '/^\s*$/d')
missing=()
needs_i386=0
for p in "${pkgs[@]}"; do
  # wine32 exists only for the i386 architecture, which dpkg must know first (as for the
  # packages listed with :i386).
  arch_pkg="$p"; [[ "$p" == wine32 ]] && arch_pkg="wine32:i386"
  dpkg-query -W -f='${Status}' "$arch_pkg" 2>/dev/null | grep -q "install ok installed" && continue
  missing+=("$arch_pkg")
  [[ "$arch_pkg" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386 && needs_i386=1
done
if ((${#missing[@]} == 0)); then exit 0; fi
if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root with:" >&2
  if ((needs_i386)); then echo "  sudo dpkg --add-architecture i386" >&2; fi
  echo "  sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
if ((needs_i386)); then dpkg --add-architecture i386; fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
