#!/usr/bin/env bash
# The native build as a user installs it: cmake --install into a prefix (and
# staged under DESTDIR), the install refused without the stub, and the Debian
# package cpack makes, read back with dpkg-deb (never installed here).
# usage: install_package.sh CMAKE CPACK BUILD_DIR SOURCE_DIR VERSION STUB
set -euo pipefail
cmake=$1 cpack=$2 build=$3 source=$4 version=$5 stub=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

guides=(packaging.md signing.md mksetup.md installer.md)
# Every file an install holds, relative to its prefix, sorted.
expected_files() {
    {
        echo bin/mksetup
        echo share/mksetup/setup.exe
        for guide in "${guides[@]}"; do echo "share/doc/mksetup/$guide"; done
        # Where help2man was there when mksetup was built.
        [ -f "$build/tools/mksetup/mksetup.1" ] && echo share/man/man1/mksetup.1
    } | LC_ALL=C sort
}

# check_layout NAME PREFIX: exactly the packer, the stub and the guides, with
# the bytes of the build's stub and the source's guides, and a packer that runs.
check_layout() {
    local name=$1 prefix=$2 found
    found=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
    if [ "$found" != "$(expected_files)" ]; then
        fail "$name: the files differ from the layout:"
        diff <(expected_files) <(echo "$found") | sed 's/^/    /' || true
    fi
    [ -x "$prefix/bin/mksetup" ] || fail "$name: bin/mksetup is not executable"
    local said
    said=$("$prefix/bin/mksetup" --version 2>&1) || fail "$name: bin/mksetup --version failed: $said"
    [ "$said" = "mksetup $version" ] || fail "$name: bin/mksetup --version says \"$said\", not mksetup $version"
    cmp -s "$stub" "$prefix/share/mksetup/setup.exe" || fail "$name: share/mksetup/setup.exe is not the build's stub"
    for guide in "${guides[@]}"; do
        cmp -s "$source/docs/$guide" "$prefix/share/doc/mksetup/$guide" ||
            fail "$name: share/doc/mksetup/$guide is not docs/$guide"
    done
    if [ -f "$build/tools/mksetup/mksetup.1" ]; then
        grep -q '^\.SS "mksetup extract"' "$prefix/share/man/man1/mksetup.1" ||
            fail "$name: the manual page has no section for mksetup extract"
    fi
}

echo "== cmake --install into a prefix"
if out=$("$cmake" --install "$build" --prefix "$work/prefix" 2>&1); then
    check_layout "install" "$work/prefix"
else
    fail "cmake --install exited non-zero:"
    sed 's/^/    /' <<<"$out"
fi

echo "== cmake --install staged under DESTDIR, as a distribution packs it"
if out=$(DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr/local 2>&1); then
    check_layout "DESTDIR" "$work/stage/usr/local"
    extra=$(cd "$work/stage" && find . -mindepth 1 -maxdepth 1 ! -name usr)
    [ -z "$extra" ] || fail "DESTDIR: files outside the prefix: $extra"
else
    fail "cmake --install with DESTDIR exited non-zero:"
    sed 's/^/    /' <<<"$out"
fi

echo "== the install without a stub"
# The install script run with another stub: one that is not there, or a
# folder, stops the install before anything lands; a stub of another name is
# installed as setup.exe.
mkdir "$work/a-folder"
for case in "missing:$work/no-such-folder/setup.exe" "folder:$work/a-folder"; do
    name=${case%%:*} given=${case#*:}
    prefix="$work/refused-$name"
    if out=$("$cmake" -DCMAKE_INSTALL_PREFIX="$prefix" -DSETUP_STUB_FILE="$given" \
        -P "$build/cmake_install.cmake" 2>&1); then
        fail "stub $name: the install succeeded"
    fi
    # CMake wraps a message's lines; the words are what count.
    said=$(tr -s ' \n' '  ' <<<"$out")
    grep -qF "installer stub $given is missing" <<<"$said" || fail "stub $name: the message does not name $given: $out"
    grep -qF "cmake --build --preset win64" <<<"$said" || fail "stub $name: the message does not say how to build the stub: $out"
    if [ -e "$prefix" ] && [ -n "$(find "$prefix" ! -type d)" ]; then
        fail "stub $name: a refused install left files: $(find "$prefix" ! -type d)"
    fi
done
head -c 4096 /dev/urandom >"$work/other-stub.bin"
if out=$("$cmake" -DCMAKE_INSTALL_PREFIX="$work/other" -DSETUP_STUB_FILE="$work/other-stub.bin" \
    -P "$build/cmake_install.cmake" 2>&1); then
    cmp -s "$work/other-stub.bin" "$work/other/share/mksetup/setup.exe" ||
        fail "another stub: share/mksetup/setup.exe does not hold it"
    [ ! -e "$work/other/share/mksetup/other-stub.bin" ] || fail "another stub: installed under its own name"
else
    fail "another stub: the install exited non-zero:"
    sed 's/^/    /' <<<"$out"
fi

echo "== the Debian package"
arch=$(dpkg --print-architecture)
if out=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" 2>&1); then
    debs=("$work"/deb/*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        fail "cpack: not one .deb: ${debs[*]}"
    else
        deb=${debs[0]}
        [ "$(basename "$deb")" = "mksetup_${version}_${arch}.deb" ] ||
            fail "cpack: the package is named $(basename "$deb"), not mksetup_${version}_${arch}.deb"

        # The contents as dpkg-deb lists them: the files under /usr, owned by
        # root, the packer executable and the rest not.
        listing=$(dpkg-deb -c "$deb")
        packaged=$(awk '$1 !~ /^d/ { sub(/^\.\/usr\//, "", $6); print $6 }' <<<"$listing" | LC_ALL=C sort)
        [ "$packaged" = "$(expected_files)" ] || {
            fail "dpkg-deb -c: the files differ from the layout under /usr:"
            diff <(expected_files) <(echo "$packaged") | sed 's/^/    /' || true
        }
        awk '$2 != "root/root" { bad = 1 } END { exit bad }' <<<"$listing" ||
            fail "dpkg-deb -c: entries not owned by root/root"
        grep -qE '^-rwxr-xr-x .* \./usr/bin/mksetup$' <<<"$listing" || fail "dpkg-deb -c: usr/bin/mksetup is not 0755"
        grep -qE '^-rw-r--r-- .* \./usr/share/mksetup/setup\.exe$' <<<"$listing" ||
            fail "dpkg-deb -c: usr/share/mksetup/setup.exe is not 0644"

        # The bytes, unpacked beside the test.
        dpkg-deb -x "$deb" "$work/unpacked"
        check_layout "package" "$work/unpacked/usr"

        # The control fields.
        field() { dpkg-deb -f "$deb" "$1"; }
        [ "$(field Package)" = mksetup ] || fail "Package is \"$(field Package)\""
        [ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", not $version"
        [ "$(field Architecture)" = "$arch" ] || fail "Architecture is \"$(field Architecture)\", not $arch"
        grep -qE '^[^<>]+ <[^ <>@]+@[^ <>@]+>$' <<<"$(field Maintainer)" ||
            fail "Maintainer is \"$(field Maintainer)\", not NAME <ADDRESS>"
        description=$(field Description)
        summary=$(head -n 1 <<<"$description")
        if [ -z "$summary" ] || [ "${#summary}" -gt 80 ]; then
            fail "Description's summary line is \"$summary\""
        fi
        [ "$(wc -l <<<"$description")" -gt 1 ] || fail "Description has no long part"
        [ -n "$(field Installed-Size)" ] || fail "Installed-Size is missing"
        # Every shared library the packer needs is a dependency: by the
        # Debian package that holds it on this system.
        depends=$(field Depends)
        # The names alone, one a line: versions and alternatives taken apart.
        depended=$(sed 's/([^)]*)//g; s/|/,/g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
        binary="$work/unpacked/usr/bin/mksetup"
        needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        [ -n "$needed" ] || fail "readelf finds no shared library in usr/bin/mksetup"
        for soname in $needed; do
            path=$(ldd "$binary" | awk -v name="$soname" '$1 == name && $2 == "=>" { print $3 }')
            owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null || true)
            owner=${owner%%:*}
            if [ -z "$owner" ]; then
                fail "no Debian package holds $soname ($path)"
            elif ! grep -qxF "$owner" <<<"$depended"; then
                fail "Depends (\"$depends\") leaves out $owner, which holds $soname"
            fi
        done
    fi
else
    fail "cpack -G DEB exited non-zero:"
    sed 's/^/    /' <<<"$out"
fi

# Packing with the installed packer and no --stub: it finds the stub beside
# itself, PREFIX/share/mksetup/setup.exe for PREFIX/bin/mksetup.
pack_without_stub() {
    local prefix=$1 out
    mkdir -p "$work/product/64"
    printf 'Tool Version 1\r\n' >"$work/product/FILE_ID.DIZ"
    head -c 2048 /dev/urandom >"$work/product/64/Tool.exe"
    if ! out=$("$prefix/bin/mksetup" pack --product-code NPK --date 2026-12-12 -o "$work/Setup.exe" "$work/product" 2>&1); then
        fail "pack without --stub from the installed prefix exited non-zero:"
        sed 's/^/    /' <<<"$out"
        return
    fi
    out=$("$prefix/bin/mksetup" verify "$work/Setup.exe" 2>&1) ||
        fail "verify of the setup packed without --stub exited non-zero: $out"
    # The setup file's program is the stub with the shipper's resources and
    # headers: its code, from the end of the headers on, is the stub's.
    code() { tail -c +1025 "$1" | head -c 32768; }
    cmp -s <(code "$work/Setup.exe") <(code "$prefix/share/mksetup/setup.exe") ||
        fail "the setup packed without --stub does not begin with the installed stub's code"
    # A packer without its stub says where it looked.
    mkdir -p "$work/bare/bin"
    cp "$prefix/bin/mksetup" "$work/bare/bin/"
    if out=$("$work/bare/bin/mksetup" pack --product-code NPK --date 2026-12-12 -o "$work/Bare.exe" "$work/product" 2>&1); then
        fail "pack without --stub and without an installed stub exited 0"
    elif ! grep -qF "no installed stub at $(realpath "$work")/bare/share/mksetup/setup.exe" <<<"$out"; then
        fail "pack without a stub does not name where it looked: $out"
    fi
}
echo "== pack without --stub from the installed prefix"
pack_without_stub "$work/prefix"

if [ "$failed" -ne 0 ]; then
    echo "$failed failed"
    exit 1
fi
echo "all passed"
