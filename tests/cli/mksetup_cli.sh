#!/usr/bin/env bash
# The mksetup command line as a user meets it: help, errors with the culprit
# named and a non-zero exit, pack then list and verify.
# usage: mksetup_cli.sh STUB PRODUCT_FOLDER [RUNNER...] MKSETUP
# STUB "make:PROGRAM" packs with the stand-in stub that PROGRAM writes: the
# native build has no stub of its own.
set -uo pipefail
stub=$1 product=$2
shift 2
mksetup=("$@")
native=$([ $# -eq 1 ] && echo 1 || echo 0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

if [ "${stub#make:}" != "$stub" ]; then
    maker=${stub#make:}
    stub=$work/fixture-stub.exe
    "$maker" "$stub" || { echo "FAIL: $maker could not write the stand-in stub"; exit 1; }
fi

# What a run left in the work folder besides what is meant: temporary files
# and folders of the packer and of extract.
leftovers() {
    find "$work" -maxdepth 1 \( -name '*.partial' -o -name '.*extracting*' \) ! -name kept.partial
}

check() {  # check NAME EXPECTED_EXIT PATTERN -- ARGS...
    local name=$1 want=$2 pattern=$3
    shift 4
    local out status
    out=$("${mksetup[@]}" "$@" 2>&1 | tr -d "\r")  # mksetup.exe ends its lines with CR LF
    status=$?
    if [ "$status" -ne "$want" ] || ! grep -qE -- "$pattern" <<<"$out"; then
        echo "FAIL: $name: exit $status (want $want), output:"
        sed 's/^/    /' <<<"$out"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
}

pack=(pack --stub "$stub" --product-code NVD --window-class NvDemoWnd --main-program NvDemo.exe --date 2026-12-11 --quiet)

check "help" 0 "Usage: mksetup \[OPTIONS\] SUBCOMMAND" -- --help
check "help names the version" 0 "mksetup [0-9]+\.[0-9]+" -- --help
check "version" 0 "^mksetup [0-9]+\.[0-9]+\.[0-9]+" -- --version
check "pack help" 0 "--product-code TEXT REQUIRED" -- pack --help
check "list help" 0 "Usage: mksetup list \[OPTIONS\] SETUP" -- list --help
check "verify help" 0 "Usage: mksetup verify" -- verify --help
check "extract help" 0 "--languages" -- extract --help
check "no command" 2 "A subcommand is required" --
check "unknown command" 2 "unknown command frobnicate" -- frobnicate
check "help command" 0 "Usage: mksetup \[OPTIONS\] SUBCOMMAND" -- help
check "help for a command" 0 "--product-code TEXT REQUIRED" -- help pack
check "help for an unknown command" 2 "unknown command frob" -- help frob
# Without --date: SOURCE_DATE_EPOCH's day when it is set, else today; the
# summary says which.
undated=(pack --stub "$stub" --product-code NVD -o "$work/Undated.exe" "$product")
out=$(SOURCE_DATE_EPOCH=1796986000 "${mksetup[@]}" "${undated[@]}" 2>&1 </dev/null)
grep -q "package date: 2026-12-11 (SOURCE_DATE_EPOCH" <<<"$out" || fail "no --date, SOURCE_DATE_EPOCH set: $out"
out=$(env -u SOURCE_DATE_EPOCH "${mksetup[@]}" "${undated[@]}" 2>&1 </dev/null)
grep -q "package date: $(date -u +%Y-%m-%d) (today" <<<"$out" || fail "no --date: $out"
check "output to standard output refused" 2 "--output: takes a file name" -- "${pack[@]}" -o - "$product"
[ -e "$product/../-" ] || [ -e ./- ] && fail "pack -o - made a file named -"
check "bad date" 2 "YYYY-MM-DD" -- "${pack[@]}" --date 11.12.2026 -o "$work/x.exe" "$product"
check "no calendar date" 1 "2026-02-30 is not a calendar date" -- "${pack[@]}" --date 2026-02-30 -o "$work/x.exe" "$product"
check "long product code" 1 "product code \"NVDX\"" -- "${pack[@]}" --product-code NVDX -o "$work/x.exe" "$product"
check "bad level" 2 "--level: takes" -- "${pack[@]}" --level 12 -o "$work/x.exe" "$product"
check "unknown option last" 2 "unknown option --levle" -- "${pack[@]}" -o "$work/x.exe" "$product" --levle
check "unknown option" 2 "unknown option --levle" -- "${pack[@]}" --levle 3 -o "$work/x.exe" "$product"
check "a mistyped option before what it left out" 2 "unknown option --prodcut-code" -- \
    pack --stub "$stub" --prodcut-code NVD --date 2026-12-11 -o "$work/x.exe" "$product"
check "missing folder" 1 "is not a folder" -- "${pack[@]}" -o "$work/x.exe" "$work/none"
[ -e "$work/x.exe" ] && { echo "FAIL: a failed pack left an output file"; failed=$((failed + 1)); }

check "pack" 0 "" -- "${pack[@]}" -o "$work/Setup.exe" "$product"
check "bad thread count" 2 "--threads: takes 1 or 2" -- "${pack[@]}" --threads 4 -o "$work/x.exe" "$product"
# The setup file's name is in its version record: the same name, elsewhere.
mkdir -p "$work/one-thread"
check "pack on one thread" 0 "" -- "${pack[@]}" --threads 1 -o "$work/one-thread/Setup.exe" "$product"
cmp -s "$work/Setup.exe" "$work/one-thread/Setup.exe" || fail "pack --threads 1 made other bytes than pack on two threads"
out=$("${mksetup[@]}" "${pack[@]}" -o "$work/Quiet.exe" "$product" 2>/dev/null)
[ -z "$out" ] || fail "pack --quiet printed on stdout: $out"
loud=("${pack[@]}")
unset 'loud[${#loud[@]}-1]'
summary=$("${mksetup[@]}" "${loud[@]}" -o "$work/Loud.exe" "$product" 2>/dev/null </dev/null | tr -d '\r')
grep -qE "Loud.exe: 12 entries, [0-9]+ bytes compressed to [0-9]+ \([0-9]+\.[0-9]%\), [0-9]+ bytes with the stub, in [0-9]+\.[0-9] s$" <<<"$summary" ||
    fail "pack's summary line, not on a terminal: \"$summary\""
check "the 32 folder beside the 64 folder is one note" 0 "note: the 32 folder's [0-9]+ files? (is|are) packed but not installed" -- \
    "${pack[@]}" -o "$work/x.exe" "$product"
[ "$("${mksetup[@]}" "${pack[@]}" -o "$work/x.exe" "$product" 2>&1 | grep -c "never installed")" -eq 0 ] ||
    fail "a file of the 32 folder is warned about one by one"
mkdir -p "$work/plain/sub"
echo data >"$work/plain/sub/a.txt"
check "no description refused" 1 "no FILE_ID.DIZ at the root of .*: the product would have no name and no folder of its own" -- \
    "${pack[@]}" -o "$work/Plain.exe" "$work/plain"
[ -e "$work/Plain.exe" ] && fail "a pack refused for want of a description wrote its output"
check "no description allowed" 0 "warning: no FILE_ID.DIZ at the root: the product will have no name" -- \
    "${pack[@]}" --allow-no-description -o "$work/Plain.exe" "$work/plain"
pack+=(--allow-no-description)
check "warnings" 0 "warning: no UnInst.exe" -- "${pack[@]}" -o "$work/Plain.exe" "$work/plain"
# Every name that cannot be packed, in one run. Natively only: under Wine
# such Unix names reach mksetup.exe as names of Wine's own making.
if [ "$native" = 1 ]; then
    mkdir -p "$work/badnames/bad?dir"
    touch "$work/badnames/bad?dir/a" "$work/badnames/nul.txt" "$work/badnames/e." "$work/badnames/ok.txt"
    check "every bad name at once" 1 "3 names cannot be packed as they are; rename them:$" -- \
        "${pack[@]}" -o "$work/x.exe" "$work/badnames"
fi
# A name that does not fit the folder the installer proposes.
mkdir -p "$work/longname"
printf 'Norvalent Demo Version 2.1\r\n' >"$work/longname/FILE_ID.DIZ"
echo x >"$work/longname/$(printf 'n%.0s' $(seq 230)).txt"
check "a name too long for the proposed folder" 0 \
    'would be installed as "C:\\Program Files\\Norvalent Demo\\n+\.txt", a path of 266 characters; Windows allows 259.*room for names of 227 characters; shorten the name by 7' -- \
    "${pack[@]}" -o "$work/x.exe" "$work/longname"
# What a file manager or version control leaves is not packed, with one note.
mkdir -p "$work/junk/.git/objects" "$work/junk/sub" "$work/junk/__MACOSX"
for file in a.txt Thumbs.db sub/.DS_Store sub/DESKTOP.INI .git/config .git/objects/x __MACOSX/y; do echo x >"$work/junk/$file"; done
check "junk left out, with one note" 0 \
    "note: left out what no customer should get: .git/ \(2 files\), Thumbs.db, __MACOSX/ \(1 file\), sub/.DS_Store, sub/DESKTOP.INI; --include-all packs it" -- \
    "${pack[@]}" -o "$work/Junk.exe" "$work/junk"
check "junk left out of the entries" 0 "Entries: +1$" -- list "$work/Junk.exe"
# --exclude: * within a name, ** across folders, a leading / anchors.
mkdir -p "$work/ex/docs/deep" "$work/ex/build/obj"
for file in a.txt keep.txt docs/x.md docs/deep/y.md build/obj/z.o; do echo x >"$work/ex/$file"; done
check "--exclude leaves out what matches, with a note" 0 "note: --exclude left out build/, docs/deep/y.md, docs/x.md$" -- \
    "${pack[@]}" --exclude '*.MD' --exclude /build -o "$work/Ex.exe" "$work/ex"
check "--exclude: what is left" 0 "Entries: +2$" -- list "$work/Ex.exe"
check "--exclude across folders" 0 "note: --exclude left out docs/deep/y.md$" -- \
    "${pack[@]}" --exclude 'docs/**/y.md' -o "$work/Ex.exe" "$work/ex"
check "no main program: no shortcuts, said" 0 "no --main-program and no N\*.exe: the installer makes no shortcuts" -- \
    pack --stub "$stub" --product-code NVD --date 2026-12-11 --quiet --allow-no-description -o "$work/NoProgram.exe" "$work/ex"
check "--include-all packs it" 0 "Entries: +7$" -- \
    list "$("${mksetup[@]}" "${pack[@]}" --include-all -o "$work/Junk.exe" "$work/junk" >/dev/null 2>&1; echo "$work/Junk.exe")"
# Options from a file: paths relative to the file's folder, the command
# line winning, a name that is no option refused.
mkdir -p "$work/config/release"
cp "$stub" "$work/config/stub.exe"
# An icon of one 16-pixel PNG image (its header is all the packer reads).
printf '\0\0\1\0\1\0\20\20\0\0\1\0\40\0\30\0\0\0\26\0\0\0\211PNG\r\n\32\n\0\0\0\15IHDR\0\0\0\20\0\0\0\20' \
    >"$work/config/shipper.ico"
cat >"$work/config/release/pack.toml" <<END
# a release
product-code = "NCF"
publisher = "Acme Configured"
url = "https://acme.example/"
icon = "../shipper.ico"
copyright = "(C) Acme"
date = "2026-12-11"
stub = "../stub.exe"
output = "Configured.exe"
exclude = ["*.md"]
quiet = true
allow-no-description = true
FOLDER = "../../ex"
END
(cd / && "${mksetup[@]}" pack --config "$work/config/release/pack.toml" >"$work/config.out" 2>&1) || fail "pack --config: $(cat "$work/config.out")"
check "pack --config: the file's options" 0 "Product code: +NCF" -- list "$work/config/release/Configured.exe"
check "pack --config: the shipper's publisher" 0 "Publisher: +Acme Configured" -- list "$work/config/release/Configured.exe"
check "pack --config: the shipper's web address" 0 "Web address: +https://acme.example/$" -- list "$work/config/release/Configured.exe"
check "pack: the stub's publisher by default" 0 "Publisher: +Norvalent$" -- list "$work/Setup.exe"
check "pack: a web address of another scheme" 1 'is no web address: it must begin with http:// or https://' -- \
    "${pack[@]}" --url ftp://acme.example/ -o "$work/x.exe" "$product"
check "pack: an icon that is no icon" 1 "the icon .*pack.toml is not an icon file" -- \
    "${pack[@]}" --icon "$work/config/release/pack.toml" -o "$work/x.exe" "$product"
check "pack --config: its --exclude" 0 "note: --exclude left out docs/deep/y.md, docs/x.md$" -- pack --config "$work/config/release/pack.toml"
check "pack --config: the command line wins" 0 "Package date: +2026-12-12" -- list "$(
    "${mksetup[@]}" pack --config "$work/config/release/pack.toml" --date 2026-12-12 -o "$work/Dated.exe" >/dev/null 2>&1
    echo "$work/Dated.exe")"
printf 'product-code = "NCF"\nlevle = 3\n' >"$work/config/bad.toml"
check "pack --config with an unknown name" 2 'bad.toml: no option "levle" for pack' -- pack --config "$work/config/bad.toml"
check "pack --config with a missing file" 2 "--config: cannot read" -- pack --config "$work/config/none.toml"
check "pack --help names --config" 0 "--config FILE" -- pack --help
check "list" 0 "Product code: +NVD" -- list "$work/Setup.exe"
check "list entries" 0 "  64.NvDemo.ini" -- list "$work/Setup.exe"
check "list verdict" 0 "Verdict: +ok" -- list "$work/Setup.exe"
check "list shows the product line" 0 "Product line: +Norvalent Demo" -- list "$work/Setup.exe"
check "list shows the platform line" 0 "Platform line: +32/64 bit" -- list "$work/Setup.exe"
check "list shows the language stem" 0 "Language files: +NvDemo_XX.LNG" -- list "$work/Setup.exe"
check "list shows the languages" 0 "IT +Italiano, checked" -- list "$work/Setup.exe"

check "verify" 0 "ok, [0-9]+ entries" -- verify "$work/Setup.exe"
check "verify a stub" 1 "not a setup file: no packed product found in it" -- verify "$stub"
check "verify a missing file" 1 "none.exe: cannot open it: [A-Z]" -- verify "$work/none.exe"
check "verify a folder" 1 "is a folder; give the setup file" -- verify "$work"
check "pack with a folder as its stub" 1 "the stub .* is a folder; give the installer's setup.exe" -- "${pack[@]}" --stub "$work" -o "$work/x.exe" "$product"
check "pack with a folder as its order file" 1 "the order file .* is a folder; give a file" -- "${pack[@]}" --order "$work" -o "$work/x.exe" "$product"
check "list a folder" 1 "is a folder; give the setup file" -- list "$work"
size=$(stat -c %s "$work/Setup.exe")
head -c $((size - 10)) "$work/Setup.exe" >"$work/cut.exe"
check "verify a cut file" 1 "cut short: the file ends after $((size - 10)) bytes, in the middle of its packed product \([0-9]+ of [0-9]+ bytes unpacked\)" -- verify "$work/cut.exe"
head -c 90010 "$work/Setup.exe" >"$work/cut-header.exe"
check "verify a file cut in the stream header" 1 "cut short: the file ends within the header" -- verify "$work/cut-header.exe"

# A damaged program header (its MZ overwritten) makes a damaged setup file,
# whatever the payload behind it.
cp "$work/Setup.exe" "$work/no-mz.exe"
printf 'XX' | dd of="$work/no-mz.exe" bs=1 conv=notrunc status=none
for command in "list" "list --json" "verify" "extract"; do
    out=$("${mksetup[@]}" $command "$work/no-mz.exe" $([ "$command" = extract ] && echo "$work/no-mz-out") 2>&1 | tr -d '\r')
    status=$?
    [ "$status" -eq 1 ] && grep -q "damaged: its program header is not the installer's: the file is not a Windows program" <<<"$out" ||
        fail "$command of a file with a damaged program header: exit $status, $out"
done
[ -e "$work/no-mz-out" ] && fail "extract of a file with a damaged program header made its folder"
check "list says where a cut file stopped" 1 "Verdict: +cut short: .*; it stopped (in|after) " -- list "$work/cut.exe"
check "list says whether signed" 0 "Authenticode: +not signed" -- list "$work/Setup.exe"
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Throwaway -keyout "$work/key.pem" \
        -out "$work/certificate.pem" >/dev/null 2>&1
    osslsigncode sign -certs "$work/certificate.pem" -key "$work/key.pem" -in "$stub" -out "$work/signed-stub.exe" >/dev/null
    check "a signed stub is refused" 1 "is signed; pack the unsigned stub" -- \
        "${pack[@]}" --stub "$work/signed-stub.exe" -o "$work/x.exe" "$product"
    osslsigncode sign -certs "$work/certificate.pem" -key "$work/key.pem" -in "$work/Setup.exe" -out "$work/Signed.exe" >/dev/null
    check "list sees a signature" 0 "Authenticode: +signed" -- list "$work/Signed.exe"
    check "a signed setup verifies" 0 "ok, [0-9]+ entries" -- verify "$work/Signed.exe"
else
    echo "FAIL: osslsigncode and openssl are needed"; failed=$((failed + 1))
fi
check "list as JSON" 0 '"format": 1' -- list --json "$work/Setup.exe"
check "list as JSON of a cut file" 1 '"ok": false' -- list --json "$work/cut.exe"
check "extract with an empty language list" 2 "--languages: takes codes such as DE,IT or all, not an empty list" -- \
    extract "$work/Setup.exe" "$work/x" --languages ""
summary=$("${mksetup[@]}" extract "$work/Setup.exe" "$work/extracted" 2>/dev/null)
grep -q "files written to" <<<"$summary" || fail "extract's summary is not on the standard output: \"$summary\""
check "extract into a folder that is not empty" 1 "is not empty" -- extract "$work/Setup.exe" "$work/extracted"
check "extract a cut file" 1 "the installer would refuse" -- extract "$work/cut.exe" "$work/refused"
[ -e "$work/refused" ] && { echo "FAIL: a refused extract left a folder"; failed=$((failed + 1)); }
check "extract a language the package lacks" 1 'no language "XX"' -- extract "$work/Setup.exe" "$work/x" --languages de,xx
check "extract a dry run" 0 "^write  FILE_ID.DIZ" -- extract "$work/Setup.exe" "$work/plan" --dry-run
check "extract a dry run says why" 0 "^skip   NvDemo_IT.LNG +a file of the language IT, which is not checked$" -- \
    extract "$work/Setup.exe" "$work/plan" --dry-run --languages DE
[ -e "$work/plan" ] && { echo "FAIL: a dry run wrote"; failed=$((failed + 1)); }
# The plan's columns line up as a terminal shows them, accented names too.
mkdir -p "$work/accents"
echo x >"$work/accents/Übersicht.txt"
echo x >"$work/accents/Overview.txt"
"${mksetup[@]}" "${pack[@]}" -o "$work/Accents.exe" "$work/accents" 2>/dev/null
widths=$("${mksetup[@]}" extract "$work/Accents.exe" "$work/plan" --dry-run | tr -d '\r' | grep '^write' |
    while IFS= read -r line; do prefix=${line%% from *}; LC_ALL=C.UTF-8 bash -c 'echo ${#1}' _ "$prefix"; done | sort -u)
[ "$(wc -l <<<"$widths")" -eq 1 ] || fail "the plan's columns do not line up: $widths"
check "extract a bad platform" 2 "--platform" -- extract "$work/Setup.exe" "$work/x" --platform 16
check "extract all languages in capitals" 0 "languages: US, DE, FR, IT \(left out: none\)" -- \
    extract "$work/Setup.exe" "$work/plan" --dry-run --languages ALL
check "extract languages with blanks" 0 "languages: DE, IT \(left out: US, FR\)" -- \
    extract "$work/Setup.exe" "$work/plan" --dry-run --languages "de, It"

# The folder as a user names it, in every form; nothing left beside it, and
# a folder of the user's with the old temporary name kept.
mkdir -p "$work/kept.partial"
echo mine >"$work/kept.partial/mine.txt"
for form in out1 out2/ out3/. ./out4 "$work/out5/./"; do
    (cd "$work" && "${mksetup[@]}" extract Setup.exe "$form" >/dev/null 2>&1) || fail "extract into \"$form\" exited non-zero"
    name=${form#./}
    name=${name#"$work"/}
    name=${name%%/*}
    [ "$(ls "$work/$name" 2>/dev/null | wc -l)" -eq 11 ] || fail "extract into \"$form\": $(ls "$work/$name" 2>&1 | wc -l) files, not 11"
done
(cd "$work" && "${mksetup[@]}" extract Setup.exe kept >/dev/null 2>&1) || fail "extract beside a .partial folder exited non-zero"
[ "$(cat "$work/kept.partial/mine.txt" 2>/dev/null)" = mine ] || fail "extract removed a folder it did not make"
[ -z "$(leftovers)" ] || fail "extract left: $(leftovers)"

# An existing empty folder is filled, not replaced: its mode, and a link
# that leads to it, stay as they were.
if [ "$native" = 1 ]; then
    mkdir -p "$work/there/empty" "$work/there/shared" "$work/there/target"
    chmod 2750 "$work/there/shared"
    ln -s target "$work/there/link"
    for folder in empty shared link; do
        before=$(stat -c '%a %i' "$work/there/$folder")
        "${mksetup[@]}" extract "$work/Setup.exe" "$work/there/$folder" >/dev/null 2>&1 || fail "extract into the existing $folder exited non-zero"
        [ "$(stat -c '%a %i' "$work/there/$folder")" = "$before" ] || fail "extract into $folder changed it: $before, now $(stat -c '%a %i' "$work/there/$folder")"
        [ "$(ls -A "$work/there/$folder/" | wc -l)" -eq 11 ] || fail "extract into $folder: $(ls -A "$work/there/$folder/")"
    done
    [ -L "$work/there/link" ] && [ "$(ls "$work/there/target" | wc -l)" -eq 11 ] || fail "extract through a link replaced it"
    ln -s nothing "$work/there/dangling"
    check "extract through a link to nothing" 1 "is a link to nothing" -- extract "$work/Setup.exe" "$work/there/dangling"
fi

# -o: a new name or a regular file, and the stub, a link or a device never.
ln -s "$work/Setup.exe" "$work/link.exe"
mkdir -p "$work/folder.exe"
cp "$stub" "$work/stub-copy.exe"
before=$(md5sum <"$work/Setup.exe")
check "-o the stub" 1 "is the stub itself" -- "${pack[@]}" --stub "$work/stub-copy.exe" -o "$work/stub-copy.exe" "$product"
cmp -s "$stub" "$work/stub-copy.exe" || fail "-o the stub changed the stub"
# Wine shows a Unix link to a Windows program as the file it names.
[ "$native" = 1 ] && check "-o a link" 1 "is a link" -- "${pack[@]}" -o "$work/link.exe" "$product"
check "-o a folder" 1 "is a folder" -- "${pack[@]}" -o "$work/folder.exe" "$product"
[ "$native" = 1 ] && check "-o a device" 1 "is not a regular file" -- "${pack[@]}" -o /dev/null "$product"
[ "$(md5sum <"$work/Setup.exe")" = "$before" ] || fail "a refused -o changed the file a link names"
check "-o an earlier setup file" 0 "" -- "${pack[@]}" --date 2026-12-12 -o "$work/Setup.exe" "$product"
check "the replaced setup file" 0 "Package date: +2026-12-12" -- list "$work/Setup.exe"
[ -z "$(leftovers)" ] || fail "pack left: $(leftovers)"

# A setup file of an earlier release inside the product folder is left out.
cp -r "$product" "$work/release"
cp "$work/Setup.exe" "$work/release/Setup old.exe"
check "an earlier setup file in the product folder" 0 '"Setup old.exe" is a setup file from an earlier pack; it is left out' -- \
    "${pack[@]}" -o "$work/Release.exe" "$work/release"
check "an earlier setup file is not packed" 0 "Entries: +12[[:space:]]*$" -- list "$work/Release.exe"

# Names that are no UTF-8 are named, not a crash, and leave nothing. Only
# natively: Windows hands a program its arguments in UTF-16.
if [ "$native" = 1 ]; then
    bad=$(printf 'caf\xe9')
    mkdir -p "$work/$bad"
    cp "$work/Setup.exe" "$work/$bad.exe"
    check "list a name that is not UTF-8" 1 'SETUP ".*caf\\xE9.exe" is not UTF-8 text' -- list "$work/$bad.exe"
    check "verify a name that is not UTF-8" 1 'is not UTF-8 text' -- verify "$work/$bad.exe"
    check "extract to a name that is not UTF-8" 1 'DIR ".*caf\\xE9-out" is not UTF-8 text' -- extract "$work/Setup.exe" "$work/$bad-out"
    check "extract from a name that is not UTF-8" 1 'is not UTF-8 text' -- extract "$work/$bad.exe" "$work/y"
    check "pack a folder that is not UTF-8" 1 'FOLDER ".*caf\\xE9" is not UTF-8 text' -- "${pack[@]}" -o "$work/y.exe" "$work/$bad"
    [ -z "$(leftovers)" ] && [ ! -e "$work/y" ] && [ ! -e "$work/$bad-out" ] || fail "a name that is not UTF-8 left something"
fi

# Ctrl-C (SIGINT) and SIGTERM during the long work: the partial output goes,
# the exit code says so, and the warnings were said before the work began.
if [ "$native" = 1 ]; then
    mkdir -p "$work/large"
    head -c 12000000 /dev/urandom | base64 -w 0 >"$work/large/a.txt"
    "${mksetup[@]}" "${pack[@]}" --level 9 -o "$work/Large.exe" "$work/large" >"$work/pack.out" 2>&1 &
    pid=$!
    sleep 1.5
    kill -INT "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 130 ] || fail "pack after SIGINT exited $status, not 130: $(cat "$work/pack.out")"
    grep -q "interrupted; nothing was written" "$work/pack.out" || fail "pack after SIGINT: $(cat "$work/pack.out")"
    grep -q "warning: no UnInst.exe" "$work/pack.out" || fail "pack's warnings came after the long work: $(cat "$work/pack.out")"
    [ ! -e "$work/Large.exe" ] && [ -z "$(leftovers)" ] || fail "an interrupted pack left: $(leftovers)"

    head -c 60000000 /dev/zero >"$work/large/zeros.bin"
    "${mksetup[@]}" "${pack[@]}" --level 0 -o "$work/Large.exe" "$work/large" 2>/dev/null
    # Ctrl-C during the check, which comes before anything is written, on a
    # terminal (so the progress line shows which phase it is in): extract
    # and verify stop at once, and extract leaves no folder.
    for command in "extract $work/Large.exe $work/large-out" "verify $work/Large.exe"; do
        rm -f "$work/terminal.out" "$work/terminal.pid"
        script -qfec "sh -c 'echo \$\$ >$work/terminal.pid; exec ${mksetup[*]} $command'" /dev/null >"$work/terminal.out" 2>&1 &
        terminal=$!
        for _ in $(seq 1 1000); do
            grep -q "checked [0-9.]* of" "$work/terminal.out" 2>/dev/null && break
            sleep 0.01
        done
        pid=$(cat "$work/terminal.pid")
        kill -INT "$pid"
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && { fail "${command%% *} still ran 10 s after SIGINT in its check"; kill -KILL "$pid"; }
        wait "$terminal"
        status=$?
        [ "$status" -eq 130 ] || fail "${command%% *} after SIGINT in its check exited $status, not 130: $(cat "$work/terminal.out")"
        grep -q "interrupted" "$work/terminal.out" || fail "${command%% *} after SIGINT: $(cat "$work/terminal.out")"
        grep -q "extracted" "$work/terminal.out" && fail "extract went on past its check after SIGINT: $(cat "$work/terminal.out")"
    done
    [ ! -e "$work/large-out" ] && [ -z "$(leftovers)" ] || fail "extract interrupted in its check left: $(leftovers)"

    "${mksetup[@]}" extract "$work/Large.exe" "$work/large-out" >"$work/extract.out" 2>&1 &
    pid=$!
    # Once the check is done and the files are being written.
    for _ in $(seq 1 500); do
        [ -n "$(find "$work" -maxdepth 1 -name '.large-out.extracting*')" ] && break
        sleep 0.01
    done
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 143 ] || fail "extract after SIGTERM exited $status, not 143: $(cat "$work/extract.out")"
    [ ! -e "$work/large-out" ] && [ -z "$(leftovers)" ] || fail "an interrupted extract left: $(leftovers)"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
