// The product's entry in the system's list of installed programs.
#pragma once

#include "passes/install_journal.h"

// Writes DisplayName, UninstallString, DisplayIcon, Publisher and
// URLInfoAbout under the machine-wide uninstall key, in a key named after
// the product (its name, narrow; a backslash in it becomes '_'), and what
// the system's list of programs shows beside them: DisplayVersion (empty when
// the package has none), InstallLocation, EstimatedSize (KiB), and NoModify and
// NoRepair, as the setup offers neither. UninstallString is quoted when the
// path holds a space. Without a product name nothing is written: the key
// would be the shared uninstall key itself.
void RegisterUninstall(const JournalCommit* facts, const wchar_t* folder, const wchar_t* uninstallerPath,
                       const wchar_t* mainProgramPath);
