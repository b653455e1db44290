#include "install/install_action.h"

#include <new>

#include "core/installer_state.h"
#include "core/string_tables.h"
#include "core/table_messages.h"
#include "passes/install_run.h"
#include "passes/scan_handler.h"
#include "install/destination.h"
#include "install/committed_install.h"
#include "install/recovery.h"
#include "support/bounded_text.h"
#include "support/files_messages.h"

namespace {

// Keys and clicks that arrived while the install ran were meant for a busy
// window, not for the box that is about to appear: an Enter would close it
// unread.
void DropPendingInput(HWND dialog) {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    (void)dialog;
}

void ShowSuccess(HWND dialog, const wchar_t* productName) {
    int length = WideLength(productName);
    if (length + 10 >= 1028) return;
    wchar_t text[1028];
    CopyBounded(productName, text, 1028);
    LookupString(gInstallerState->strings, STRING_INSTALLED, text + length, 1027 - length);
    wchar_t title[1024];
    title[0] = 0;
    GetWindowTextW(dialog, title, 1024);
    ShowMessage(dialog, text, title, MB_ICONINFORMATION);
}

// What the user has not been told yet: a failure on a file was asked about
// already, and a Cancel or a stop was the user's own. A name too long for
// the folder is the dialog's to tell, as OK tells it.
void ShowFailure(HWND dialog, int32_t result, const wchar_t* outcome) {
    if (result > 0 && result != ERROR_FILENAME_EXCED_RANGE) {
        wchar_t text[2048];
        FormatSystemMessage(static_cast<DWORD>(result), text, 512);
        if (outcome[0]) {
            AppendBounded(L"\r\n\r\n", text, 2048);
            AppendBounded(outcome, text, 2048);
        }
        ShowMessage(dialog, text, L"", MB_ICONERROR);
    } else if (IsBrokenPackageResult(result)) {
        ShowTableMessage(dialog, STRING_BROKEN_FILE, gInstallerState->setupPath, MB_ICONERROR, outcome);
    }
}

}  // namespace

bool IsBrokenPackageResult(int32_t result) {
    return result < 0 && result != INSTALL_CANCELLED && result != INSTALL_STOPPED && result != INSTALL_REDO;
}

InstallJob* CreateInstallJob(const wchar_t* destinationFolder, const LanguageChoice* languages, int languageCount,
                             PassEventSink sink, const StreamCache* replay, const PackageIndex* index) {
    InstallerState* state = gInstallerState;
    size_t languageBytes = sizeof(LanguageChoice) * static_cast<size_t>(languageCount > 0 ? languageCount : 0);
    void* block = AllocZeroed(sizeof(InstallJob) + languageBytes);
    PassEvent* doneEvent = NewPassEvent(EVENT_DONE);
    if (!block || !doneEvent) {
        FreeAndNull(&block);
        FreePassEvent(doneEvent);
        return nullptr;
    }
    InstallJob* job = new (block) InstallJob;
    job->doneEvent = doneEvent;
    if (!PrepareExtractJob(&job->extract, state->setupFile, sink)) {
        FreeInstallJob(job);
        return nullptr;
    }
    job->extract.replay = replay;
    job->extract.index = index;
    // Checked at OK too; an empty one refuses to start rather than journal
    // where others write.
    if (!JournalFolder(job->extract.journalFolder)) job->extract.journalFolder[0] = 0;
    job->extract.RecordCommitted = RecordCommittedInstall;
    InstallContext* context = &job->extract.context;
    CopyBounded(destinationFolder, context->destinationFolder, 1024);
    ToWide(state->mainProgram, context->mainProgram, 32);
    ChoosePlatformFolder(state->platformFolders, context->platformFolder, 4);
    CopyBounded(state->languageFileBase, context->languageFileBase, LANGUAGE_FILE_BASE_CAPACITY);
    // The language checks live behind the job, in the same block.
    LanguageChoice* copy = reinterpret_cast<LanguageChoice*>(job + 1);
    for (int i = 0; i < languageCount; ++i) copy[i] = languages[i];
    context->languages = copy;
    context->languageCount = languageCount > 0 ? languageCount : 0;
    JournalCommit* facts = &job->extract.facts;
    AppendBoundedA(state->productCode, facts->productCode, PRODUCT_CODE_CAPACITY);
    AppendBoundedA(state->productName, facts->productName, PRODUCT_NAME_CAPACITY);
    AppendBoundedA(state->productVersion, facts->productVersion, PRODUCT_VERSION_CAPACITY);
    return job;
}

void FreeInstallJob(InstallJob* job) {
    if (!job) return;
    FreePassEvent(job->doneEvent);
    ReleaseExtractJob(&job->extract);
    job->~InstallJob();
    void* block = job;
    FreeAndNull(&block);
}

void RunInstallJob(void* argument) {
    InstallJob* job = static_cast<InstallJob*>(argument);
    SetErrorMode(SEM_FAILCRITICALERRORS);
    // Where a later start finds the journal if this run is cut short.
    NoteJournal(job->extract.facts.productCode, job->extract.context.destinationFolder);
    job->result = RunInstallTransaction(&job->extract);
    if (job->result == 0) RecordCommittedInstall(job->extract.context.destinationFolder, &job->extract.facts);
    PassEvent* done = job->doneEvent;
    job->doneEvent = nullptr;
    done->value = job->result;
    done->done = done->total = job->extract.total;
    SendPassEvent(&job->extract.sink, done, &job->extract.stop);
    // The user already reads that it worked; the dialog joins this thread
    // before it ends.
    job->leftovers = !TransactionFinish(&job->extract.transaction);
}

int FinishInstall(HWND dialog, InstallJob* job, const wchar_t* outcome) {
    DropPendingInput(dialog);
    if (job->result != 0) {
        ShowFailure(dialog, job->result, outcome);
        return job->result;
    }
    wchar_t productName[PRODUCT_NAME_CAPACITY];
    ToWide(job->extract.facts.productName, productName, PRODUCT_NAME_CAPACITY);
    // A package without a description is called by the folder it went to.
    const wchar_t* folder = job->extract.context.destinationFolder;
    if (!productName[0]) CopyBounded(folder + FileNameOffset(folder), productName, PRODUCT_NAME_CAPACITY);
    MakeCommittedShortcuts(job->extract.context.destinationFolder, &job->extract.facts);
    ShowSuccess(dialog, productName);
    return 0;
}

void ForgetFinishedInstall(InstallJob* job) {
    const wchar_t* journal = job->extract.transaction.journalPath;
    if (job->result == 0) JournalFinished(journal, job->leftovers);
    // A rollback that left something undone keeps its journal, and the
    // next start finds it; so does an earlier install's that waits on its
    // leftovers in the folder.
    if (!journal[0] || !ProductJournalLeft(job->extract.journalFolder, job->extract.context.destinationFolder,
                                           job->extract.facts.productCode))
        ForgetJournal(job->extract.facts.productCode);
}
