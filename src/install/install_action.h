// What OK does, in two halves: on a worker thread, create the folder,
// extract the chosen files, clean up, remember the folder and register the
// product; on the dialog's thread afterwards, make the shortcuts (COM
// belongs to the dialog's thread) and report success or the failure.
#pragma once

#include <windows.h>

#include "core/installer_state.h"
#include "passes/extract_job.h"

// One install. The dialog's thread fills everything but `result` before the
// worker starts (CreateInstallJob); the worker owns the job until it has sent
// EVENT_DONE; after joining the worker the dialog's thread owns it again.
struct InstallJob {
    ExtractJob extract;    // the pass, its context, and in extract.facts the product and the shortcuts asked for
    int32_t result;        // the install's result
    bool leftovers;        // old versions that could not be deleted after the commit, in the journal
    PassEvent* doneEvent;  // made with the job, so the end is always told
};

// A job for the current installer state and the given choices; null when
// memory runs out. languages is copied.
// replay and index: the stream the check kept (may be empty) and its index
// of the entries, lent for the job's life.
InstallJob* CreateInstallJob(const wchar_t* destinationFolder, const LanguageChoice* languages, int languageCount,
                             PassEventSink sink, const StreamCache* replay, const PackageIndex* index);
void FreeInstallJob(InstallJob* job);

// The worker's procedure (argument: the job): the install as one
// transaction (passes/install_run.h), asking the dialog about failures on
// the way, and once it is committed the folder remembered and the product
// registered. Sends EVENT_DONE with the result (0, or what rolled it back);
// after a success it then deletes the old versions, touching nothing of the
// job but its transaction.
void RunInstallJob(void* job);

// On the dialog's thread, after EVENT_DONE: with result 0 the shortcuts and
// the success message (input that arrived meanwhile is dropped first), else
// the failure's message followed by outcome (what became of the folder),
// unless the user has seen it or made it (Cancel, a stop). Returns the result.
int FinishInstall(HWND dialog, InstallJob* job, const wchar_t* outcome);
// Whether an install's result says that the package is broken.
bool IsBrokenPackageResult(int32_t result);
// Once nothing of the install is left to do (the worker joined): its
// journal and the pointer to it go.
void ForgetFinishedInstall(InstallJob* job);
