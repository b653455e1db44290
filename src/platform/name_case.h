// Letter case as Windows ignores it in file names: it compares names through
// an upper-case table. This is the table's part for the scripts the
// project's names can come from (Latin, Greek and Cyrillic), shared by
// whatever must know two names for one file: the files in memory, the
// install's transaction.
#pragma once

// The upper-case form of one UTF-16 unit, as a name compares.
char16_t FoldNameCase(char16_t c);

// Whether `resolved` (a path the system resolved a handle to, terminated)
// is the first `folderLength` units of `folder` (its folder's resolved path,
// with a separator at its end) followed by `name` (terminated), letter case
// aside. The whole of it: a path that only ends in the name at that offset
// is another file, and nothing past its end is read.
template <typename Unit>
bool IsNameInResolvedFolder(const Unit* resolved, const Unit* folder, int folderLength, const Unit* name) {
    auto same = [](Unit a, Unit b) {
        return FoldNameCase(static_cast<char16_t>(a)) == FoldNameCase(static_cast<char16_t>(b));
    };
    if (folderLength <= 0) return false;
    for (int i = 0; i < folderLength; ++i)
        if (!resolved[i] || !same(resolved[i], folder[i])) return false;
    for (int i = 0;; ++i) {
        if (!same(resolved[folderLength + i], name[i])) return false;
        if (!name[i]) return true;
    }
}
