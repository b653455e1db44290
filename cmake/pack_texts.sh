#!/bin/sh
# Packs the installer's texts (texts.txt) into a C++ include: the string ids
# in file order, and the texts of every language in that order (US, then DE,
# then IT, each ended by a zero byte, in Windows-1252) compressed with LZMA.
# The texts take less than half their size so, and the stub carries the
# decoder anyway.
#   pack_texts.sh TEXTS OUT
set -eu
texts=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# iconv fails on a letter that Windows-1252 does not have.
iconv -f UTF-8 -t WINDOWS-1252 "$texts" >"$work/texts.1252"

awk -v ids="$work/ids" -v raw="$work/raw" '
  function fail(why) { print FILENAME ":" NR ": " why > "/dev/stderr"; failed = 1; exit 1 }
  function finish() {
    if (name == "") return
    for (l = 1; l <= 3; l++)
      if (!((name, code[l]) in text)) fail(name " has no " code[l] " text")
  }
  BEGIN { code[1] = "US"; code[2] = "DE"; code[3] = "IT"; count = 0 }
  /^#/ || /^$/ { next }
  /^[A-Z][A-Z0-9_]*$/ {
    finish()
    if ($0 in seen) fail($0 " is named twice")
    seen[$0] = 1
    name = $0
    names[++count] = name
    next
  }
  /^(US|DE|IT) / {
    if (name == "") fail("a text before the first name")
    lang = substr($0, 1, 2)
    if ((name, lang) in text) fail(name " has two " lang " texts")
    text[name, lang] = substr($0, 4)
    next
  }
  { fail("neither a name nor a US, DE or IT text: " $0) }
  END {
    if (failed) exit 1
    finish()
    for (i = 1; i <= count; i++) print "STRING_" names[i] > ids
    for (l = 1; l <= 3; l++)
      for (i = 1; i <= count; i++) print text[names[i], code[l]] > raw
  }
' "$work/texts.1252"

# One zero byte ends each text; none holds a line break.
tr '\n' '\0' <"$work/raw" >"$work/texts.bin"
# A small dictionary and no literal context suit short texts; the .lzma
# header is 5 bytes of properties and 8 of size, the size is ours to keep.
xz --format=lzma --lzma1=preset=9e,dict=8KiB,lc=1,lp=0,pb=0 -c "$work/texts.bin" >"$work/texts.lzma"

{
  echo "// Made by the build from texts.txt; edit that file instead."
  echo "enum : int {"
  echo "    PACKED_TEXT_COUNT = $(wc -l <"$work/ids"),"
  echo "    UNPACKED_TEXTS_SIZE = $(wc -c <"$work/texts.bin"),"
  echo "};"
  echo "const int16_t PACKED_TEXT_IDS[PACKED_TEXT_COUNT] = {"
  sed 's/.*/    &,/' "$work/ids"
  echo "};"
  echo "// LZMA properties (5 bytes), then the stream."
  echo "const uint8_t PACKED_TEXTS[] = {"
  { head -c 5 "$work/texts.lzma"; tail -c +14 "$work/texts.lzma"; } | od -An -v -tu1 |
    awk '{ line = "   "; for (i = 1; i <= NF; i++) line = line " " $i ","; print line }'
  echo "};"
} >"$out.tmp"
mv "$out.tmp" "$out"
