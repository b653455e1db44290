#include "passes/install_run.h"

#include <string.h>

#include "payload/archive_pass.h"

namespace {

enum Step { STEP_FOLDER, STEP_PLAN, STEP_MAKE_FOLDERS, STEP_PASS, STEP_COMMIT, STEP_COUNT };

void NoStatus(void*, const WideChar*) {}
const ExtractView kQuiet = {NoStatus};

// Every file the pass will write, planned from the check's index by the
// filter itself, so that one journal record covers them before the first
// is written: the entries the index holds now, beyond those planned
// already. What the index lacks is planned as the pass meets it.
int32_t PlanFromIndex(ExtractJob* job) {
    if (!job->index) return 0;
    uint32_t count = IndexCount(job->index);
    if (job->planned >= count) return 0;
    InstallContext* scratch = static_cast<InstallContext*>(MemAlloc(sizeof(InstallContext)));
    if (!scratch) return ERROR_CODE_NOT_ENOUGH_MEMORY;
    memcpy(scratch, &job->context, sizeof *scratch);
    scratch->view = &kQuiet;
    scratch->error = 0;
    scratch->entryNumber = scratch->skipBelow = 0;
    for (uint32_t i = job->planned; i < count && scratch->error == 0; ++i) {
        WideChar path[PATH_CAPACITY];
        uint32_t size = 0;
        if (IndexedAt(job->index, i, path, PATH_CAPACITY, &size)) OnExtractEntry(path, nullptr, size, scratch);
    }
    int32_t code = scratch->error;
    MemFree(scratch);
    if (code == 0) job->planned = count;
    return code;
}

// The check has indexed more while the pass followed it: planned, and in
// the journal with one flush, before the reader meets the first of them.
int32_t PlanAhead(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    if (transaction->journal == NO_FILE) return 0;
    int32_t (*journal)(InstallTransaction*, const TransactionFile*, bool) = transaction->Journal;
    uint32_t writing = transaction->writing;  // the pass's, not the plan's
    transaction->Journal = nullptr;
    int32_t code = PlanFromIndex(job);
    transaction->Journal = journal;
    transaction->writing = writing;
    return code != 0 ? code : JournalWritePending(transaction);
}

// The unchecked languages' files that an earlier install left: the
// product's own, named by the stem. English ones always stay.
int32_t PlanCleanUp(ExtractJob* job) {
    const InstallContext* context = &job->context;
    static const char* const kSuffixes[] = {".LNG", ".CHM"};
    for (int i = 0; i < context->languageCount; ++i) {
        const LanguageChoice& language = context->languages[i];
        if (language.checked || language.code == LANGUAGE_US) continue;
        for (const char* suffix : kSuffixes) {
            WideChar name[PATH_CAPACITY];
            WideChar none[1] = {0};
            if (!LanguageFilePath(none, context->languageFileBase, language.code, suffix, name, PATH_CAPACITY)) continue;
            int32_t code = TransactionPlanRemove(&job->transaction, name);
            if (code != 0) return code;
        }
    }
    return 0;
}

// The pass; on a failure, the next run starts where this one failed.
int32_t RunPassStep(ExtractJob* job, const WideChar** failedPath) {
    InstallContext* context = &job->context;
    int32_t result = RunExtractJob(job);
    if (result > 0) {
        // The filter's own failure names its file; the reader's is the file
        // being written.
        *failedPath = context->error ? job->transaction.failedPath : job->currentFile;
        context->skipBelow = context->error ? context->failedEntry : context->entryNumber;
    }
    return result;
}

// What the install will change, in the journal before the first change to
// a file: the old PSAPI.DLL's move, every file, the clean-up.
int32_t Plan(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    int32_t code = TransactionPlanMove(transaction, WIDE("PSAPI.DLL"), WIDE("NVPSAPI.DLL"));
    if (code == 0) code = PlanFromIndex(job);
    if (code == 0) code = PlanCleanUp(job);
    if (code != 0) return code;
    return JournalWritePlan(transaction, job->facts.productCode);
}

// The folders the journal lists as the install's, made once it is on the
// disk; then how the files will reach it.
int32_t MakeFolders(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    int32_t code = TransactionMakeFolders(transaction);
    if (code != 0) return code;
    // One flush of the volume before the commit, where the system allows
    // it; else each file is flushed as it is closed, on a thread of its own
    // that flushes the proofs of the files made before them. A system that
    // cannot give that thread cannot install (it is out of memory).
    job->flushFiles = !VolumeFlush(transaction->folder);
    if (job->flushFiles && !job->closer && !(job->closer = StartFileCloser())) return ERROR_CODE_NOT_ENOUGH_MEMORY;
    // The closer flushes the journal, with the proofs of the files made,
    // before the files' own bytes. (Until the plan is written, and after a
    // rollback, it has none.)
    if (job->closer) FlushFirst(job->closer, transaction->journal);
    return 0;
}

// Every written file on the disk, then the commit record, then the renames.
int32_t Commit(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    // Once: a commit whose first rename failed is on the disk already, and a
    // Retry goes on with its renames.
    if (!transaction->commitRecorded) {
        if (WaitWhilePaused(job)) return INSTALL_STOPPED;
        switch (AskToCommit(job)) {
            case COMMIT_YES: break;
            case COMMIT_STOP: return INSTALL_STOPPED;
            case COMMIT_REDO: return INSTALL_REDO;
            case COMMIT_BROKEN: return PASS_BROKEN;
        }
        if (!job->flushFiles && !VolumeFlush(transaction->folder)) {
            CopyBounded(transaction->folder, transaction->failedPath, PATH_CAPACITY);
            return LastErrorOr(ERROR_CODE_ACCESS_DENIED);
        }
        // A file that could not be flushed is flushed again on Retry.
        int32_t closed = job->closer ? FinishClosing(job->closer, transaction->failedPath, PATH_CAPACITY) : 0;
        if (closed != 0) return closed;
        CopyBounded(job->context.mainProgram, job->facts.mainProgram, 32);
        CopyBounded(job->context.uninstaller, job->facts.uninstaller, 32);
        if (job->index) job->facts.installedKiB = static_cast<uint32_t>((MeasureInstall(job->index, &job->context).bytes + 1023) / 1024);
        int32_t code = JournalWriteCommit(transaction, &job->facts);
        if (code != 0) return code;
    }
    return TransactionCommit(transaction);
}

int32_t RunStep(ExtractJob* job, Step step, const WideChar** failedPath) {
    InstallTransaction* transaction = &job->transaction;
    *failedPath = transaction->failedPath;
    switch (step) {
        case STEP_FOLDER: return TransactionPlanFolders(transaction);
        case STEP_PLAN: return Plan(job);
        case STEP_MAKE_FOLDERS: return MakeFolders(job);
        case STEP_PASS: return RunPassStep(job, failedPath);
        case STEP_COMMIT: return Commit(job);
        case STEP_COUNT: break;
    }
    return 0;
}

// Back to the old version: a commit that had begun is given up in the
// journal first, and the journal goes after the folders it lists (it lies
// in a folder of the setup's own): gone first, it would leave nothing that
// removes them should the process die between the two. One
// that could not put everything back keeps the journal, and says so: the
// next start, or the next OK into the folder, undoes the rest.
void RollBack(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    // Files still open on the closer's thread cannot be deleted.
    DiscardClosing(job->closer);
    // A commit that cannot be given up in the journal is finished instead,
    // by the next start: the journal on the disk says "commit", and an undo
    // now would make it lie.
    int32_t abort = transaction->commitRecorded ? JournalWriteAbort(transaction) : 0;
    job->undoError = abort ? abort : TransactionUndoFiles(transaction);
    if (job->undoError != 0) {
        CopyBounded(transaction->failedPath, job->undoFailedPath, PATH_CAPACITY);
        if (transaction->journal != NO_FILE) FileClose(transaction->journal);
        transaction->journal = NO_FILE;
        return;
    }
    TransactionRemoveFolders(transaction);
    JournalRemove(transaction);
}

// What a full disk still asks for: the files from the one that failed on,
// as far as the check has listed them, in whole clusters.
uint64_t StillToWrite(ExtractJob* job, Step step, int32_t code) {
    if ((code != ERROR_CODE_DISK_FULL && code != ERROR_CODE_HANDLE_DISK_FULL) || !job->index || step > STEP_PASS)
        return 0;
    uint64_t free = 0;
    uint32_t cluster = 1;
    FreeSpace(job->transaction.folder, &free, &cluster);
    uint32_t from = step == STEP_PASS && job->context.skipBelow > 0 ? job->context.skipBelow - 1 : 0;
    return MeasureInstall(job->index, &job->context, cluster, from).onDisk;
}

}  // namespace

int32_t RunInstallTransaction(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    // An install into the folder may have been cut short (its pointer
    // lost, or another product's): it is finished or undone first, so that
    // this one starts from a whole version.
    // One that cannot be finished now (a file another program holds) is
    // asked about as any held file is: nothing is installed over it.
    if (!job->journalFolder[0]) return ERROR_CODE_PATH_NOT_FOUND;
    RecoveryLeft left;
    while (!RecoverFolderJournals(job->journalFolder, job->context.destinationFolder, &left, job->RecordCommitted))
        if (!AskToRetry(job, left.path, left.code)) return INSTALL_CANCELLED;
    if (!TransactionStart(transaction, job->context.destinationFolder)) return ERROR_CODE_NOT_ENOUGH_MEMORY;
    if (!JournalPath(job->journalFolder, job->facts.productCode, transaction->folder, transaction->journalPath))
        return ERROR_CODE_FILENAME_EXCED_RANGE;
    transaction->Journal = JournalWriteFile;
    transaction->JournalSide = JournalWriteSide;
    transaction->held = job->held;
    transaction->heldLength = job->heldLength;
    job->context.transaction = transaction;
    job->Ahead = PlanAhead;
    job->planned = 0;
    for (int step = STEP_FOLDER; step < STEP_COUNT; ++step) {
        for (;;) {
            const WideChar* failedPath = nullptr;
            int32_t result = RunStep(job, static_cast<Step>(step), &failedPath);
            if (result == 0) break;
            if (result == PASS_STOPPED) result = INSTALL_STOPPED;
            // A failure on a file may pass (a full disk emptied, a program
            // closed): the user decides. A broken package, a stop or a path
            // too long for the folder does not.
            bool askable =
                result > 0 && result != ERROR_CODE_NOT_ENOUGH_MEMORY && result != ERROR_CODE_FILENAME_EXCED_RANGE;
            if (askable && AskToRetry(job, failedPath, result, StillToWrite(job, static_cast<Step>(step), result)))
                continue;
            if (askable) result = job->stop.load(std::memory_order_acquire) ? INSTALL_STOPPED : INSTALL_CANCELLED;
            RollBack(job);
            return result;
        }
    }
    // The journal stays, closed, until what follows the files is done too.
    // No file is handed to the closer after the commit: it never flushes
    // the journal again.
    FileClose(transaction->journal);
    transaction->journal = NO_FILE;
    return 0;
}
