// An install as one transaction, on the worker's thread: the destination
// folder made; the plan (an old PSAPI.DLL to be moved aside, every file of
// the check's index the filter lets through, the unchecked languages' old
// files to go) written to the journal; the extract pass writing beside what
// is there; every written file flushed, the commit record, and the commit.
// A step that fails on a file asks the dialog (Retry or Cancel) and waits: Retry runs the step again, a pass from the start,
// skipping the entries that were done (from the kept stream where there is
// one); Cancel rolls everything back. Before the commit, and at every block
// of the pass, the worker stops while the dialog asks the user whether to
// stop, and rolls back when told to.
#pragma once

#include <stdint.h>

#include "passes/extract_job.h"

enum : int32_t {
    INSTALL_CANCELLED = -1223,  // ERROR_CANCELLED, negated: the user answered a failure with Cancel
    INSTALL_STOPPED = -1235,    // the user stopped the install (or the dialog went away)
    INSTALL_REDO = -1237,       // ERROR_RETRY, negated: rolled back to start again with the whole package known
};

// Runs the whole install on a prepared job whose context is filled. 0 when
// committed (the old versions are deleted by TransactionFinish on
// job->transaction, when the caller likes, and the journal, left in the
// folder, by JournalDelete once all that follows is done); else rolled
// back, journal and all, with
// INSTALL_CANCELLED, INSTALL_STOPPED, INSTALL_REDO, a negative code of the
// pass (the package is broken) or a Windows code that could not even be
// asked about (no memory, a path too long for the folder).
//
// The install may start while the check still runs: it then follows the
// stream and the index the check keeps, and asks to commit once every file
// is written; the dialog answers once the check has ended (AnswerCommit).
int32_t RunInstallTransaction(ExtractJob* job);
