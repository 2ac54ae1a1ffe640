#!/usr/bin/env bash
# gst-launch-1.0 filesrc ! mpegaudioparse ! mp2l2dec ! filesink, run as a user runs it, on fixtures
# that mpegaudioparse passes on whole (several rates and modes, CRC, MPEG-2 and MPEG 2.5): each
# file written must have the committed digest of the library's PCM (tests/fixtures/digests.txt),
# and with accurate=true that of the accurate arithmetic (tests/fixtures/digests_accurate.txt).
#
#   bash tests/gstreamer/test_gst_launch.sh FIXTURE_DIR WORK_DIR    (ctest sets GST_PLUGIN_PATH)
set -euo pipefail
fixtures="$1"
work="$2"
mkdir -p "$work"
# The same with accurate=true: the accurate arithmetic's digests (tests/fixtures/digests_accurate.txt).
for arithmetic in legacy accurate; do
  table="$fixtures/digests.txt"
  property=""
  if [[ "$arithmetic" == accurate ]]; then
    table="$fixtures/digests_accurate.txt"
    property="accurate=true"
  fi
  for name in mono_44k dual_32k joint_48k_crc lsf_22k_joint_crc mpeg25_12k_stereo twolame_joint_44k_crc; do
    # shellcheck disable=SC2086  # $property is one word or none
    gst-launch-1.0 -q filesrc location="$fixtures/$name.mp2" ! mpegaudioparse ! mp2l2dec $property ! \
      filesink location="$work/$name.$arithmetic.raw"
    got="$(sha256sum "$work/$name.$arithmetic.raw" | cut -d ' ' -f 1)"
    want="$(awk -v name="$name" '$1 == name { print $4 }' "$table")"
    [[ -n "$want" ]] || { echo "$name: no digest in $table"; exit 1; }
    [[ "$got" == "$want" ]] || { echo "$name ($arithmetic): the PCM's SHA-256 is $got, the library's $want"; exit 1; }
    echo "$name: the library's PCM ($arithmetic arithmetic)"
  done
done
