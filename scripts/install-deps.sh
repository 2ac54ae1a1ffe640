#!/usr/bin/env bash
# Installs the Debian packages listed in .ci/packages.txt that are missing. As root it runs
# apt-get; otherwise it prints the command to run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mapfile -t pkgs < <(grep -v '^\s*#' "$here/.ci/packages.txt" | sed '/^\s*$/d')
needs_i386=0
for p in "${pkgs[@]}"; do [[ "$p" == *32 ]] && needs_i386=1; done
missing=()
for p in "${pkgs[@]}"; do
  arch_pkg="$p"; [[ "$p" == wine32 ]] && arch_pkg="wine32:i386"
  dpkg-query -W -f='${Status}' "$arch_pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$arch_pkg")
done
if ((${#missing[@]} == 0)); then exit 0; fi
if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -q i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
