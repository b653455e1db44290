#!/usr/bin/env bash
# The texts packer refuses a texts file that would leave a language without a
# text, and packs a good one into an include that names every id.
# usage: pack_texts_test.sh PACK_TEXTS_SH
set -uo pipefail
packer=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

good=$'# a comment\n\nTITLE\nUS Setup\nDE Installation\nIT Installazione\n\nINSTALLED\nUS  has been installed.\nDE  wurde installiert.\nIT  \xc3\xa8 stato installato.\n'
printf '%s' "$good" >"$work/good.txt"
if sh "$packer" "$work/good.txt" "$work/good.inc" 2>"$work/err"; then
  grep -q 'PACKED_TEXT_COUNT = 2,' "$work/good.inc" || fail "the count is not 2: $(head -5 "$work/good.inc")"
  grep -q 'STRING_INSTALLED,' "$work/good.inc" || fail "STRING_INSTALLED is not among the ids"
  # 89 bytes of texts (the Italian è is one byte in Windows-1252) and six
  # zero bytes that end them.
  size=95
  grep -q "UNPACKED_TEXTS_SIZE = $size," "$work/good.inc" ||
    fail "the unpacked size is not $size: $(grep UNPACKED "$work/good.inc")"
else
  fail "a good texts file was refused: $(cat "$work/err")"
fi

while IFS='|' read -r what text want; do
  printf '%b' "$text" >"$work/bad.txt"
  if sh "$packer" "$work/bad.txt" "$work/bad.inc" 2>"$work/err"; then
    fail "$what: packed"
  elif ! grep -qF -- "$want" "$work/err"; then
    fail "$what: the message does not say \"$want\": $(cat "$work/err")"
  fi
  [ ! -e "$work/bad.inc" ] || fail "$what: an include was left"
done <<'EOF_CASES'
a language missing|TITLE\nUS Setup\nDE Installation\n|TITLE has no IT text
a language twice|TITLE\nUS Setup\nUS Setup\nDE Installation\nIT Installazione\n|TITLE has two US texts
a name twice|TITLE\nUS a\nDE b\nIT c\nTITLE\nUS a\nDE b\nIT c\n|TITLE is named twice
an unknown language|TITLE\nUS a\nFR b\nDE b\nIT c\n|neither a name nor
a letter outside Windows-1252|TITLE\nUS \xd0\x96\nDE b\nIT c\n|
EOF_CASES

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all texts packer checks passed"
