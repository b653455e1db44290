/*
 * Finds the shell's special folders and writes .lnk files through the shell-link COM object, so
 * the calling thread needs COM set up for CoCreateInstance to succeed. GetSpecialFolder turns a
 * CSIDL into a path and is the base for the Quick Launch lookup, the desktop shortcut and the
 * program group. Each of these builds a link path and a working folder in fixed PATH_CAPACITY
 * buffers and ends in CreateShellLink. An empty folder path means "not found" throughout, and the
 * callers then write nothing.
 */
#include "install/shortcuts.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "core/installer_state.h"
#include "passes/install_journal.h"
#include "support/bounded_text.h"
#include "support/files_messages.h"
#include "support/name_rule.h"

void ProductFileName(const char* productName, wchar_t* name, int capacity) {
    ToWide(productName, name, capacity);
    MakeSafeName(name, capacity);
}

void GetSpecialFolder(int csidl, wchar_t* path) {
    // Emptied first, so that any failure below leaves an empty path.
    path[0] = 0;
    LPITEMIDLIST items = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &items)) || !items) return;
    if (!SHGetPathFromIDListW(items, path)) path[0] = 0;
    IMalloc* allocator = nullptr;
    // The item list is freed with the shell's allocator whether or not it could be turned into a
    // path.
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
        allocator->Free(items);
        allocator->Release();
    }
}

void GetQuickLaunchFolder(wchar_t* path, int capacity) {
    path[0] = 0;
    GetSpecialFolder(CSIDL_APPDATA, path);
    if (!path[0]) return;
    AppendNarrow("\\Microsoft\\Internet Explorer\\Quick Launch", path, capacity);
    int quickLaunch = WideLength(path);
    // Probed below Quick Launch: where "Quick Launch\User Pinned\TaskBar" exists (PathExists gives
    // 0), the system pins to the taskbar and the result is empty.
    AppendNarrow("\\User Pinned\\TaskBar", path, capacity);
    if (PathExists(path) == 0) {
        path[0] = 0;
        return;
    }
    // Cut back to the Quick Launch folder by its remembered length, then emptied when that folder
    // itself is missing.
    path[quickLaunch] = 0;
    if (PathExists(path) != 0) path[0] = 0;
}

int QuickLaunchAvailable() {
    wchar_t path[PATH_CAPACITY];
    GetQuickLaunchFolder(path, PATH_CAPACITY);
    return path[0] ? 1 : 0;
}

HRESULT CreateShellLink(const wchar_t* linkPath, const wchar_t* target, const wchar_t* workingFolder) {
    IShellLinkW* link = nullptr;
    HRESULT status = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      reinterpret_cast<void**>(&link));
    // Only the status of creation, QueryInterface or Save is returned; the Set calls' results are
    // not checked.
    if (FAILED(status)) return status;
    link->SetPath(target);
    link->SetWorkingDirectory(workingFolder);
    link->SetShowCmd(SW_SHOW);
    IPersistFile* file = nullptr;
    status = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(status)) {
        wchar_t path[PATH_CAPACITY];
        CopyBounded(linkPath, path, PATH_CAPACITY);
        status = file->Save(path, TRUE);
        file->Release();
    }
    link->Release();
    return status;
}

namespace {

// A shortcut named linkName in folder (a 1024-character buffer, which then
// holds the shortcut's path), to target, starting in the target's folder.
// Whether it was written.
bool CreateShortcutIn(wchar_t* linkPath, const wchar_t* target, const wchar_t* linkName) {
    // An empty folder means it was not found; nothing is written.
    if (!linkPath[0]) return false;
    AppendPathComponent(linkName, linkPath, PATH_CAPACITY);
    AppendNarrow(".lnk", linkPath, PATH_CAPACITY);
    wchar_t workingFolder[PATH_CAPACITY];
    SetBounded(target, workingFolder, PATH_CAPACITY);
    // Example: target C:\App\N.exe gives the working folder C:\App.
    StripLastComponent(workingFolder);
    return SUCCEEDED(CreateShellLink(linkPath, target, workingFolder));
}

// Whether the shortcut at linkPath starts target (compared as Windows
// compares paths, without letter case).
bool ShortcutStarts(const wchar_t* linkPath, const wchar_t* target) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return false;
    bool starts = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[PATH_CAPACITY];
        CopyBounded(linkPath, path, PATH_CAPACITY);
        wchar_t linked[MAX_PATH];
        linked[0] = 0;
        // A failed load or GetPath leaves starts false, so the caller keeps that file.
        if (SUCCEEDED(file->Load(path, STGM_READ)) &&
            SUCCEEDED(link->GetPath(linked, MAX_PATH, nullptr, SLGP_RAWPATH)))
            starts = lstrcmpiW(linked, target) == 0;
        file->Release();
    }
    link->Release();
    return starts;
}

}  // namespace

// The setup runs as an administrator, maybe with another account than the
// user's: the shortcut goes where every user sees it, beside the program
// group. A per-user one of the same name to the same program, from an
// earlier install, would show twice, and goes.
void CreateDesktopShortcut(const wchar_t* target, const wchar_t* linkName) {
    if (!linkName[0]) return;
    wchar_t linkPath[PATH_CAPACITY];
    GetSpecialFolder(CSIDL_COMMON_DESKTOPDIRECTORY, linkPath);
    // The all-users desktop is preferred; the user's own desktop is the fallback.
    bool common = linkPath[0] != 0;
    if (!common) GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, linkPath);
    // The per-user duplicate is looked for only after a shortcut was written to the common
    // desktop.
    if (!CreateShortcutIn(linkPath, target, linkName) || !common) return;
    wchar_t own[PATH_CAPACITY];
    GetSpecialFolder(CSIDL_DESKTOPDIRECTORY, own);
    if (!own[0]) return;
    AppendPathComponent(linkName, own, PATH_CAPACITY);
    AppendNarrow(".lnk", own, PATH_CAPACITY);
    // The name check keeps the shortcut just written when both desktops resolve to the same
    // folder; a same-named link to another program is left alone.
    if (lstrcmpiW(own, linkPath) != 0 && ShortcutStarts(own, target)) DeleteFileW(own);
}

void CreateQuickLaunchShortcut(const wchar_t* target, const wchar_t* linkName) {
    if (!linkName[0]) return;
    wchar_t linkPath[PATH_CAPACITY];
    GetQuickLaunchFolder(linkPath, PATH_CAPACITY);
    // Without a Quick Launch folder CreateShortcutIn writes nothing, and the result is not used.
    CreateShortcutIn(linkPath, target, linkName);
}

void AddGroupShortcut(const wchar_t* linkName, const wchar_t* folder, const wchar_t* fileName,
                      const wchar_t* groupFolder) {
    if (!linkName || !linkName[0] || !fileName || !fileName[0]) return;
    wchar_t workingFolder[PATH_CAPACITY], target[PATH_CAPACITY], linkPath[PATH_CAPACITY];
    // The shortcut starts in folder and targets folder\fileName.
    SetBounded(folder, workingFolder, PATH_CAPACITY);
    SetBounded(folder, target, PATH_CAPACITY);
    AppendPathComponent(fileName, target, PATH_CAPACITY);
    SetBounded(groupFolder, linkPath, PATH_CAPACITY);
    AppendPathComponent(linkName, linkPath, PATH_CAPACITY);
    AppendNarrow(".lnk", linkPath, PATH_CAPACITY);
    CreateShellLink(linkPath, target, workingFolder);
}

void CreateProgramGroup(const wchar_t* folder, const JournalCommit* facts) {
    wchar_t group[PATH_CAPACITY];
    GetSpecialFolder(CSIDL_COMMON_PROGRAMS, group);
    if (!group[0]) GetSpecialFolder(CSIDL_PROGRAMS, group);
    if (!group[0]) return;
    wchar_t product[PATH_CAPACITY];
    ProductFileName(facts->productName, product, PATH_CAPACITY);
    AppendPathComponent(product, group, PATH_CAPACITY);
    // An existing group, from an earlier installation, is left untouched.
    if (PathExists(group) == 0 || CreateDirectoryTree(group) != 0) return;
    // The main program's shortcut carries the product's file-safe name.
    AddGroupShortcut(product, folder, facts->mainProgram, group);
    AddGroupShortcut(L"Uninstall", folder, facts->uninstaller, group);
}
