// Where a later start finds an install that was cut short, and what it does
// about it before the dialog's presets read the folder.
//
// The pointer lives under the machine's part of the registry, keyed by the
// product code: an install runs as an administrator, perhaps with another
// account than the user's, whose own part a later start would not see.
#pragma once

#include <windows.h>

#include <atomic>

#include "passes/install_journal.h"
#include "passes/pass_events.h"

// HKLM\Software\Norvalent\Setup\Journals, value productCode: the folder.
void NoteJournal(const char* productCode, const wchar_t* folder);
void ForgetJournal(const char* productCode);
// The folder of the product's unfinished install, when the pointer is there.
bool FindJournal(const char* productCode, wchar_t* folder, int capacity);

// The folder of the setup's own where journals live, under the all-users
// application data, into path (PATH_CAPACITY): made when it is missing,
// with an access list of its own (the administrators and the system,
// nothing inherited), and checked as it is now. False when it is not a
// folder only they can change (path then names it, or is empty).
bool JournalFolder(wchar_t* path);

// A recovery on a thread of its own (the files; argument: the job), and
// what the dialog's thread does with its outcome.
struct RecoveryJob {
    wchar_t folder[1024];
    wchar_t journals[1024];  // the journal folder
    wchar_t journal[1024];   // the journal whose outcome is told
    char productCode[4];
    PassEventSink sink;
    RecoveryOutcome outcome;
    JournalCommit facts;  // of a roll forward
    RecoveryLeft left;    // what stopped one that is left
    std::atomic<bool> stop;
};
void RunRecoveryJob(void* job);
// After the job: a roll forward gets what follows its files (remembered
// folder, uninstall entry, shortcuts as recorded), then the journal goes,
// and the pointer once the journal is really gone. One that is left keeps
// both, for the next start.
void FinishRecovery(const RecoveryJob* job);
