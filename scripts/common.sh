# Settings shared by the scripts and the CI stages, which source this file.

mp2l2dec_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Parallel build and test jobs: MP2L2DEC_JOBS, else one per core.
build_jobs() {
  local jobs="${MP2L2DEC_JOBS:-$(nproc)}"
  if [[ ! "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    echo "MP2L2DEC_JOBS must be a positive number, not '$jobs'" >&2
    return 1
  fi
  echo "$jobs"
}

# The folder of the compliance streams and reference data: MP2L2DEC_SHARED_DIR, else ../shared
# beside the checkout, else ../shared beside the checkout this one was cloned from (a clone made
# elsewhere, as CI makes one). scripts/test.sh resolves it once and hands it on to the build and
# the stages through MP2L2DEC_SHARED_DIR.
shared_dir() {
  if [[ -n "${MP2L2DEC_SHARED_DIR:-}" ]]; then echo "$MP2L2DEC_SHARED_DIR"; return; fi
  local beside="$mp2l2dec_root/../shared" origin
  if [[ ! -d "$beside" ]] && origin="$(git -C "$mp2l2dec_root" remote get-url origin 2>/dev/null)" \
     && [[ -d "$origin/../shared" ]]; then
    beside="$origin/../shared"
  fi
  (cd "$beside" 2>/dev/null && pwd) || echo "$beside"
}
