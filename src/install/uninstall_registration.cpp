#include "install/uninstall_registration.h"

#include <windows.h>

#include "core/installer_state.h"
#include "support/bounded_text.h"

namespace {

// The setup file's mark resource holds three strings, each ending in a NUL:
// the mark, the publisher and the web address. The packer writes the
// shipper's; the stub's own are the build's defaults (resources/setup.rc).
// Copies the one at index into text, or leaves it empty when the resource
// ends before it.
void MarkText(int index, wchar_t* text, int capacity) {
    text[0] = 0;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));
    // A module's resource is mapped with it: LockResource would only give
    // back what LoadResource returns.
    const wchar_t* mark = found ? static_cast<const wchar_t*>(LoadResource(nullptr, found)) : nullptr;
    if (!mark) return;
    DWORD count = SizeofResource(nullptr, found) / sizeof(wchar_t);
    for (DWORD i = 0, start = 0; i < count; ++i) {
        if (mark[i]) continue;
        if (index-- == 0) {
            CopyBounded(mark + start, text, capacity);
            return;
        }
        start = i + 1;
    }
}

void SetText(HKEY key, const wchar_t* name, const wchar_t* text) {
    DWORD bytes = static_cast<DWORD>(WideLength(text) + 1) * sizeof(wchar_t);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

void SetNumber(HKEY key, const wchar_t* name, DWORD number) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

}  // namespace

void RegisterUninstall(const JournalCommit* facts, const wchar_t* folder, const wchar_t* uninstallerPath,
                       const wchar_t* mainProgramPath) {
    wchar_t product[PRODUCT_NAME_CAPACITY];
    ToWide(facts->productName, product, PRODUCT_NAME_CAPACITY);
    if (!product[0]) return;
    // A backslash would make a key below another; only it changes, so that
    // the keys of earlier installs of the product are still found.
    wchar_t keyName[PRODUCT_NAME_CAPACITY];
    CopyBounded(product, keyName, PRODUCT_NAME_CAPACITY);
    for (wchar_t* c = keyName; *c; ++c)
        if (*c == '\\') *c = '_';
    wchar_t keyPath[512];
    ToWide("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\", keyPath, 512);
    AppendBounded(keyName, keyPath, 512);
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    SetText(key, L"DisplayName", product);
    // A command line: a path with a space is quoted, or the system would run
    // the program named by its first word.
    wchar_t command[1032];
    command[0] = 0;
    bool quoted = false;
    for (const wchar_t* c = uninstallerPath; *c; ++c) quoted = quoted || *c == ' ';
    if (quoted) AppendBounded(L"\"", command, 1032);
    AppendBounded(uninstallerPath, command, 1032);
    if (quoted) AppendBounded(L"\"", command, 1032);
    SetText(key, L"UninstallString", command);
    SetText(key, L"DisplayIcon", mainProgramPath);
    wchar_t text[256];
    MarkText(1, text, 256);
    SetText(key, L"Publisher", text);
    MarkText(2, text, 256);
    SetText(key, L"URLInfoAbout", text);
    wchar_t version[PRODUCT_VERSION_CAPACITY];
    ToWide(facts->productVersion, version, PRODUCT_VERSION_CAPACITY);
    SetText(key, L"DisplayVersion", version);  // empty without one: an earlier version's would mislead
    SetText(key, L"InstallLocation", folder);
    SetNumber(key, L"EstimatedSize", facts->installedKiB);
    SetNumber(key, L"NoModify", 1);
    SetNumber(key, L"NoRepair", 1);
    // On the disk before the journal that would write it again goes.
    RegFlushKey(key);
    RegCloseKey(key);
}
