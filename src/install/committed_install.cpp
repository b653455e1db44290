/*
 * Acts on a committed install's journal facts. RecordCommittedInstall remembers the folder and
 * registers the uninstaller, and MakeCommittedShortcuts creates the shortcuts that the flags ask
 * for. Both build full paths by appending the journal's file names to the folder.
 */
#include "install/committed_install.h"

#include "install/destination.h"
#include "install/shortcuts.h"
#include "install/uninstall_registration.h"
#include "support/bounded_text.h"

void RecordCommittedInstall(const wchar_t* folder, const JournalCommit* facts) {
    RememberDestination(facts->productCode, folder);
    // Without an uninstaller name the folder is remembered but nothing is registered.
    if (!facts->uninstaller[0]) return;
    wchar_t mainProgramPath[1024], uninstallerPath[1028];
    // The main program path stays empty when the journal names no main program.
    mainProgramPath[0] = 0;
    if (facts->mainProgram[0]) {
        SetBounded(folder, mainProgramPath, 1024);
        AppendPathComponent(facts->mainProgram, mainProgramPath, 1024);
    }
    SetBounded(folder, uninstallerPath, 1028);
    AppendPathComponent(facts->uninstaller, uninstallerPath, 1028);
    RegisterUninstall(facts, folder, uninstallerPath, mainProgramPath);
}

void MakeCommittedShortcuts(const wchar_t* folder, const JournalCommit* facts) {
    if (!facts->mainProgram[0]) return;
    wchar_t linkName[PRODUCT_NAME_CAPACITY];
    ProductFileName(facts->productName, linkName, PRODUCT_NAME_CAPACITY);
    if (facts->shortcuts & JOURNAL_PROGRAM_GROUP) CreateProgramGroup(folder, facts);
    wchar_t target[1028];
    SetBounded(folder, target, 1028);
    AppendPathComponent(facts->mainProgram, target, 1028);
    if (facts->shortcuts & JOURNAL_DESKTOP_SHORTCUT) CreateDesktopShortcut(target, linkName);
    if (facts->shortcuts & JOURNAL_QUICK_LAUNCH_SHORTCUT) CreateQuickLaunchShortcut(target, linkName);
}
