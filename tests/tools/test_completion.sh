#!/usr/bin/env bash
# mp2dec's bash completion: it offers exactly the options of mp2dec --help, the values of the
# options that take a fixed set, and MPEG audio files and folders as inputs.
#
#   bash tests/tools/test_completion.sh MP2DEC COMPLETION_SCRIPT
set -euo pipefail
mp2dec="$1"
source "$2"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# What the completion offers after the words given, the last one being completed; sorted.
offers() {
  COMP_WORDS=(mp2dec "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _mp2dec
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' '
}

expect() {  # description, expected offers (sorted, space-separated), words...
  local what="$1" want="$2"
  shift 2
  local got
  got="$(offers "$@")"
  [[ "$got" == "$want" ]] || fail "$what: offered '$got', expected '$want'"
}

# The option names of --help, from its option column: "-o,--output TEXT  ...".
help="$("$mp2dec" --help)"
options="$(awk '/^Options:/ { on = 1; next } /^$/ { on = 0 } on' <<<"$help" | grep -oE '^ +-[^ ]+' | tr -d ' ' \
           | tr ',' '\n' | LC_ALL=C sort | tr '\n' ' ')"
[[ -n "$options" ]] || fail "no options found in mp2dec --help"
expect "options of --help" "$options" -
expect "options by prefix" "--force --format " --fo
expect "--format values" "raw wav " --format ""
expect "--format= values" "wav " --format = w
expect "--channel values" "left right " --channel ""
expect "--track values" "1 2 3 4 5 6 7 8 " --track ""

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch news.mp2 LOUD.MPA stream.bit bwf.wav rec.ts notes.txt
expect "inputs: MPEG audio files, containers and folders" "LOUD.MPA bwf.wav folder news.mp2 rec.ts stream.bit " ""
expect "output: any file" "news.mp2 notes.txt " -o n
expect "inputs after an option" "news.mp2 " --force ne

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
echo "completion: ok ($options)"
