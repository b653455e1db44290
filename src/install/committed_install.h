// What follows the files of a committed install, as its journal records it:
// the same whether the install itself gets there or a later start finishes
// it from the journal.
#pragma once

#include <windows.h>

#include "passes/install_journal.h"

// The folder remembered and the product registered (any thread).
void RecordCommittedInstall(const wchar_t* folder, const JournalCommit* facts);
// The shortcuts asked for (the dialog's thread, which owns COM).
void MakeCommittedShortcuts(const wchar_t* folder, const JournalCommit* facts);
