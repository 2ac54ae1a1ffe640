# Helpers of the CI stages, sourced by them (this folder is not a stage: scripts/test.sh runs only
# .ci/stages/*.sh). The sourcing stage names itself first: stage_name=30-windows. Brings build_jobs
# and shared_dir from scripts/common.sh.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
# The test data folder for the builds a stage configures: what scripts/test.sh found, or found here
# when the stage runs on its own.
MP2L2DEC_SHARED_DIR="$(shared_dir)"
export MP2L2DEC_SHARED_DIR

fail() { echo "${stage_name}: FAIL: $*" >&2; exit 1; }

# Fails the stage unless every program named is on the PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool not found (install .ci/packages.txt with scripts/install-deps.sh)"
  done
}

# A private 32-bit Wine prefix at $1: quiet, no Mono or Gecko installers, no display. The first boot
# can take a while on a fresh machine.
boot_wine_prefix() {
  export WINEPREFIX="$1" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  timeout 900 wineboot -i >/dev/null 2>&1 || fail "wineboot did not finish"
  wineserver -w
}

# Stops the prefix's Wine server, if a prefix was booted; for the stage's exit trap.
stop_wine() {
  if [[ -d "${WINEPREFIX:-}" ]]; then wineserver -k 2>/dev/null || true; fi
}
