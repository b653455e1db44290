#!/usr/bin/env bash
# The shipper's resources in a setup file, read back by the tools of others:
# wrestool and icotool (icoutils) for the resources, objdump for the
# headers, ImageMagick for the icon's images. Each stub given is packed with
# --publisher, --url, --icon and --copyright and without them; a stub file
# that is not there (setup.exe before the win64 build) is said and left out.
# usage: stub_resources.sh MKSETUP OBJDUMP PRODUCT_FOLDER STUB...
# A STUB "make:PROGRAM" is the stand-in stub that PROGRAM writes.
set -uo pipefail
mksetup=$1 objdump=$2 product=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}
ok() { passed=$((passed + 1)); }
for tool in wrestool icotool convert "$objdump"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (scripts/need-packages installs it)"; exit 1; }
done

# The shipper's icon: four square PNG images, stored as PNG.
for size in 16 32 48 256; do
    convert -size ${size}x${size} xc:'#2060c0' -fill '#f0c020' -draw "rectangle 2,2 $((size / 2)),$((size / 2))" \
        "png32:$work/icon$size.png"
done
icotool -c -o "$work/shipper.ico" -r "$work/icon16.png" -r "$work/icon32.png" -r "$work/icon48.png" -r "$work/icon256.png"
cp -r "$product" "$work/product"
printf 'Acme Draw Version 4.2 beta (build 9)\r\nfor 32/64 bit Windows 10 and 11\r\n' >"$work/product/FILE_ID.DIZ"

# The text of a raw resource, UTF-16 made UTF-8, its NULs as "|".
text_of() { iconv -f UTF-16LE -t UTF-8 | tr '\0' '|'; }

# Sections in order, none overlapping another in memory or in the file;
# SizeOfImage the end of the last one, rounded to the section alignment;
# the resource and relocation directories where their sections are.
check_headers() {  # name setup
    local name=$1 setup=$2 headers sections
    if ! headers=$("$objdump" -p "$setup" 2>&1) || ! grep -q "(PE32+)" <<<"$headers"; then
        fail "$name: objdump cannot read the headers: $headers"
        return
    fi
    sections=$("$objdump" -h "$setup" | awk '$1 ~ /^[0-9]+$/ { print $2, $3, $4, $6 }')
    local decimal
    decimal=$(while read -r section size vma offset; do
        echo "$section $((16#$size)) $((16#$vma - 0x140000000)) $((16#$offset))"
    done <<<"$sections")
    local alignment image
    alignment=$((16#$(awk '/^SectionAlignment/ { print $2 }' <<<"$headers")))
    image=$((16#$(awk '/^SizeOfImage/ { print $2 }' <<<"$headers")))
    local problems
    problems=$(awk -v a="$alignment" -v image="$image" '
        { name[NR] = $1; size[NR] = $2; vma[NR] = $3; off[NR] = $4 }
        END {
            for (i = 2; i <= NR; i++) {
                end = vma[i - 1] + int((size[i - 1] + a - 1) / a) * a
                if (vma[i] < end) print name[i - 1] " and " name[i] " overlap in memory"
            }
            for (i = 1; i <= NR; i++) for (j = 1; j <= NR; j++)
                if (i != j && off[i] && off[j] && off[i] < off[j] && off[i] + size[i] > off[j] && name[i] != ".bss")
                    print name[i] " and " name[j] " overlap in the file"
            last = vma[NR] + int((size[NR] + a - 1) / a) * a
            if (image != last) print "SizeOfImage " image " is not the end of the last section, " last
        }' <<<"$decimal")
    [ -z "$problems" ] && ok || fail "$name: $problems"
    for pair in "Resource Directory:.rsrc" "Base Relocation Directory:.reloc"; do
        local directory=${pair%%:*} section=${pair##*:} at vma
        at=$(grep -m1 "$directory" <<<"$headers" | awk '{ print $3 }')
        vma=$(awk -v s="$section" '$1 == s { print $3 }' <<<"$sections")
        [ -n "$at" ] && [ $((16#$at)) -eq $((16#$vma - 0x140000000)) ] && ok ||
            fail "$name: the $directory ($at) is not where $section is ($vma)"
    done
    grep -q "^CheckSum[[:space:]]*0*$" <<<"$headers" && ok || fail "$name: the checksum is not zeroed"
}

pack_with() {  # stub output args...
    local stub=$1 output=$2
    shift 2
    "$mksetup" pack --stub "$stub" --product-code ACD --main-program NvDemo.exe --date 2026-12-11 --quiet "$@" \
        -o "$output" "$work/product" 2>&1
}

for given in "$@"; do
    stub=$given
    if [ "${given#make:}" != "$given" ]; then
        stub=$work/stand-in.exe
        "${given#make:}" "$stub" || { fail "${given#make:} wrote no stub"; continue; }
    elif [ ! -f "$stub" ]; then
        echo "note: $stub is not built; left out"
        continue
    fi
    name=$(basename "$stub")
    before=$(md5sum <"$stub")
    out=$(pack_with "$stub" "$work/AcmeSetup.exe" --publisher "Acme Tools GmbH" --url https://acme.example/support \
        --icon "$work/shipper.ico" --copyright "© 2026 Acme") || { fail "$name: pack with the options: $out"; continue; }
    [ "$(md5sum <"$stub")" = "$before" ] && ok || fail "$name: pack changed the stub's own file"
    setup=$work/AcmeSetup.exe
    check_headers "$name with the options" "$setup"

    mark=$(wrestool -x --raw --type=10 --name=1 "$setup" | text_of)
    [ "$mark" = "NvSetupStub 1|Acme Tools GmbH|https://acme.example/support|" ] && ok || fail "$name: the mark is \"$mark\""
    wrestool -l "$setup" | grep -q -- "--type=10 --name=1 --language=1031 " && ok || fail "$name: the mark is not German"

    # The version record: its numbers (signature, structure 1.0, file and
    # product version 4.2.0.0), the translation and the strings.
    wrestool -x --raw --type=16 --name=1 "$setup" >"$work/version"
    hex=$(od -An -v -tx1 "$work/version" | tr -d '\n')
    grep -q ' bd 04 ef fe 00 00 01 00 02 00 04 00 00 00 00 00 02 00 04 00 00 00 00 00 ' <<<"$hex " && ok ||
        fail "$name: the version record's numbers are not 4.2.0.0"
    grep -q ' 07 04 b0 04 ' <<<"$hex " && ok || fail "$name: the version record has no translation 0x0407, 1200"
    strings=$(text_of <"$work/version")
    # A key, the padding to its value, the value and its NUL.
    for want in "CompanyName|Acme Tools GmbH" "FileDescription|Acme Draw" "FileVersion|4.2 beta" \
                "LegalCopyright|© 2026 Acme" "OriginalFilename|AcmeSetup.exe" "ProductName|Acme Draw" \
                "ProductVersion|4.2 beta"; do
        grep -qE -- "${want%%|*}\|+${want#*|}\|" <<<"$strings" && ok || fail "$name: the version record lacks $want"
    done
    grep -qF "040704B0|" <<<"$strings" && ok || fail "$name: the version record has no table 040704B0"

    # The icon group, as an .ico again: the four images, byte for byte.
    wrestool -x --type=14 --name=1 "$setup" >"$work/back.ico"
    listed=$(icotool -l "$work/back.ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+).*/\1/' | tr '\n' ' ')
    [ "$listed" = "16 32 48 256 " ] && ok || fail "$name: the icon group holds $listed"
    mkdir -p "$work/images"
    rm -f "$work/images"/*
    icotool -x -o "$work/images" "$work/back.ico" 2>/dev/null
    for size in 16 32 48 256; do
        image=$(ls "$work/images"/*_${size}x${size}x*.png 2>/dev/null | head -n 1)
        if [ -n "$image" ] && [ "$(identify -format '%wx%h' "$image")" = "${size}x${size}" ] &&
            compare -metric AE "$image" "$work/icon$size.png" null: 2>/dev/null; then
            ok
        else
            fail "$name: the ${size}-pixel image did not come back"
        fi
    done

    listing=$("$mksetup" list "$setup" 2>&1)
    grep -q "^Publisher: *Acme Tools GmbH$" <<<"$listing" && grep -q "^Web address: *https://acme.example/support$" <<<"$listing" &&
        ok || fail "$name: list shows: $listing"
    out=$("$mksetup" verify "$setup" 2>&1) && ok || fail "$name: verify: $out"

    # Without the options: the stub's mark and icon, a record of the product.
    out=$(pack_with "$stub" "$work/Plain.exe") || { fail "$name: pack without the options: $out"; continue; }
    check_headers "$name without the options" "$work/Plain.exe"
    for resource in "10 1" "14 1" "3 1"; do
        read -r type id <<<"$resource"
        cmp -s <(wrestool -x --raw --type="$type" --name="$id" "$stub") \
            <(wrestool -x --raw --type="$type" --name="$id" "$work/Plain.exe") && ok ||
            fail "$name: resource $type/$id is not the stub's"
    done
    strings=$(wrestool -x --raw --type=16 --name=1 "$work/Plain.exe" | text_of)
    grep -qE "CompanyName\|+Norvalent\|" <<<"$strings" && ! grep -qF "LegalCopyright" <<<"$strings" && ok ||
        fail "$name: without the options the version record holds $strings"

    # Refused: each says why, and writes nothing.
    convert -seed 1 -size 96x96 plasma:fractal "png32:$work/noise.png"
    icotool -c -o "$work/large.ico" -r "$work/noise.png" -r "$work/icon16.png"
    convert -size 20x24 xc:red "png32:$work/oblong.png"
    icotool -c -o "$work/oblong.ico" "$work/oblong.png" 2>/dev/null
    printf 'not an icon' >"$work/text.ico"
    stripped=$work/unmarked-$name
    # The mark's text overwritten: the resource is there, but not the mark.
    python3 - "$stub" "$stripped" <<'END'
import sys
data = open(sys.argv[1], "rb").read()
mark = "NvSetupStub 1".encode("utf-16-le")
assert data.count(mark) == 1
open(sys.argv[2], "wb").write(data.replace(mark, "XxSetupStub 1".encode("utf-16-le")))
END
    long=$(printf 'p%.0s' $(seq 256))
    while IFS='|' read -r what said args; do
        rm -f "$work/Refused.exe"
        eval "arguments=($args)"
        out=$(pack_with "${arguments[@]}" 2>&1)
        status=$?
        if [ "$status" -eq 1 ] && grep -qF -- "$said" <<<"$out" && [ ! -e "$work/Refused.exe" ]; then
            ok
        else
            fail "$name: $what: exit $status, $out"
        fi
    done <<END
an icon over the cap|bytes; an icon may have at most 6144|"$stub" "$work/Refused.exe" --icon "$work/large.ico"
an icon that is not square|has an image of 20x24 pixels; Windows shows square icons of 16 to 256|"$stub" "$work/Refused.exe" --icon "$work/oblong.ico"
not an icon|is not an icon file (.ico)|"$stub" "$work/Refused.exe" --icon "$work/text.ico"
a web address of another scheme|is no web address: it must begin with http:// or https://|"$stub" "$work/Refused.exe" --url ftp://acme.example/
a publisher too long|is 256 characters long (in UTF-16); at most 255 fit|"$stub" "$work/Refused.exe" --publisher "$long"
a stub without the mark|is not a setup stub: its resource RCDATA 1 is not the installer's mark|"$stripped" "$work/Refused.exe"
END
    # A setup file whose program lost its mark is damaged to verify.
    python3 - "$setup" "$work/Unmarked.exe" <<'END'
import sys
data = open(sys.argv[1], "rb").read()
mark = "NvSetupStub 1".encode("utf-16-le")
open(sys.argv[2], "wb").write(data.replace(mark, "XxSetupStub 1".encode("utf-16-le"), 1))
END
    out=$("$mksetup" verify "$work/Unmarked.exe" 2>&1)
    [ $? -eq 1 ] && grep -q "damaged: its program is not a setup stub: " <<<"$out" && ok || fail "$name: verify of a setup without its mark: $out"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
