#include "passes/install_run.h"

#include "payload/archive_pass.h"

namespace {

enum Step { STEP_FOLDER, STEP_PSAPI, STEP_PASS, STEP_CLEAN_UP, STEP_COMMIT, STEP_COUNT };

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

int32_t RunStep(ExtractJob* job, Step step, const WideChar** failedPath) {
    InstallTransaction* transaction = &job->transaction;
    *failedPath = transaction->failedPath;
    switch (step) {
        case STEP_FOLDER: return TransactionMakeFolder(transaction);
        case STEP_PSAPI: return TransactionPlanMove(transaction, WIDE("PSAPI.DLL"), WIDE("NVPSAPI.DLL"));
        case STEP_PASS: return RunPassStep(job, failedPath);
        case STEP_CLEAN_UP: return PlanCleanUp(job);
        case STEP_COMMIT:
            if (transaction->count > 0 && !transaction->committed && (WaitWhilePaused(job) || !MayCommit(job)))
                return INSTALL_STOPPED;
            return TransactionCommit(transaction);
        case STEP_COUNT: break;
    }
    return 0;
}

}  // namespace

int32_t RunInstallTransaction(ExtractJob* job) {
    InstallTransaction* transaction = &job->transaction;
    if (!TransactionStart(transaction, job->context.destinationFolder)) return ERROR_CODE_NOT_ENOUGH_MEMORY;
    job->context.transaction = transaction;
    for (int step = STEP_FOLDER; step < STEP_COUNT; ++step) {
        for (;;) {
            const WideChar* failedPath = nullptr;
            int32_t result = RunStep(job, static_cast<Step>(step), &failedPath);
            if (result == 0) break;
            if (result == PASS_STOPPED) result = INSTALL_STOPPED;
            // A failure on a file may pass (a full disk emptied, a program
            // closed): the user decides. A broken package or a stop does not.
            bool askable = result > 0 && result != ERROR_CODE_NOT_ENOUGH_MEMORY;
            if (askable && AskToRetry(job, failedPath, result)) continue;
            if (askable) result = job->stop.load(std::memory_order_acquire) ? INSTALL_STOPPED : INSTALL_CANCELLED;
            TransactionRollback(transaction);
            return result;
        }
    }
    return 0;
}
