// The extract pass as a job for a worker thread: it writes the chosen files
// and tells the dialog's thread how far it is, as EVENT_PROGRESS events that
// carry the file being written.
//
// Hand-over: the dialog's thread fills the job (the setup file, the sink and
// the InstallContext with everything the filter needs: destination, platform
// folder, language checks, language file stem, main program) before the
// worker starts. From then on it belongs to the worker until the dialog's
// thread has joined it.
#pragma once

#include <atomic>

#include "passes/extract_handler.h"
#include "passes/install_journal.h"
#include "passes/install_transaction.h"
#include "passes/package_index.h"
#include "passes/pass_events.h"
#include "payload/archive_pass.h"
#include "payload/archive_reader.h"
#include "payload/file_closer.h"
#include "support/bounded_text.h"

enum : int32_t { ANSWER_NONE, ANSWER_RETRY, ANSWER_CANCEL, ANSWER_REDO, ANSWER_BROKEN };

// What the dialog says when the install asks to commit.
enum CommitVerdict : int32_t {
    COMMIT_YES,     // the package is checked and sound, and the choices stand
    COMMIT_STOP,    // the user stopped the install
    COMMIT_REDO,    // the rest of the package changed what OK decided: roll back, start again
    COMMIT_BROKEN,  // the check found the package broken
};

struct ExtractJob {
    // Set before the worker starts, read-only after.
    FileHandle setupFile;  // held open by the installer
    // The stream as the check keeps it, to replay instead of decoding (lent
    // by the dialog's thread, which frees it only after the join): whole,
    // or followed while the check still keeps it; without it, the pass
    // decodes beside the reader.
    const StreamCache* replay;
    PassEventSink sink;
    // Set by the dialog's thread only when it must end at once (the dialog
    // is going away): the install rolls back.
    std::atomic<bool> stop;
    // Between the two threads, under `monitor`: the answer to the worker's
    // last question, and a pause the dialog asked for while it asks the
    // user whether to stop (and the user's verdict).
    Monitor monitor;
    int32_t answer;
    bool paused;
    bool stopAsked;
    // The check's index of the entries, lent like the stream: the install
    // plans every file from it before it writes one, and where the check
    // still adds to it, plans what it added each time more of the stream
    // arrives (`Ahead`). Null: planned as met.
    const PackageIndex* index;
    int32_t (*Ahead)(ExtractJob* job);  // set by the install; may be null
    uint32_t planned;                   // the index's entries planned so far
    // What the journal's commit record keeps of the install besides the
    // files (the product, the shortcuts asked for); the main program and
    // the uninstaller are added from the context at the commit.
    JournalCommit facts;
    // Where the journal goes: a folder only administrators and the system
    // can write, made and checked by the caller.
    WideChar journalFolder[PATH_CAPACITY];
    // The deepest folder of the destination that was there when OK checked
    // it, held since by the dialog's thread (FolderHold), which closes it
    // after the join; heldLength: the part of the destination that names
    // it. Null: none (the native tests).
    FileHandle held;
    int heldLength;
    // What follows the files of an install that a journal in that folder
    // completes before this one starts (the folder remembered, the product
    // registered); may be null.
    void (*RecordCommitted)(const WideChar* folder, const JournalCommit* facts);
    // The worker's own while it runs.
    InstallContext context;
    InstallTransaction transaction;
    bool flushFiles;  // the volume cannot be flushed at once: each file is
    FileCloser* closer;  // and, where a thread can be had, on a thread of its own
    ArchiveReader reader;
    WideChar currentFile[PATH_CAPACITY];  // the file being written, as the user knows it
    // A rollback that could not put everything back: why, and the first
    // file it could not (the journal then stays for the next try).
    int32_t undoError;
    WideChar undoFailedPath[PATH_CAPACITY];
    bool fileChanged;
    uint32_t total;
    ProgressPacer pacer;
};

// Makes job (zeroed, owned by the caller) ready: the setup file, the sink,
// the view that reports progress. The caller fills the rest of the context.
// False when the system has no monitor to give.
bool PrepareExtractJob(ExtractJob* job, FileHandle setupFile, PassEventSink sink);
// Releases what PrepareExtractJob and the install took.
void ReleaseExtractJob(ExtractJob* job);
// Runs the extract pass, sending progress; returns the pass's result. The
// archive header the pass read stays in job->reader.
int32_t RunExtractJob(ExtractJob* job);

// Worker: asks the dialog what to do about a step that failed on a file,
// and waits for the answer. True for Retry; false for Cancel, or when the
// job is stopped, so that nothing waits for ever.
// stillToWrite: the bytes the install has yet to write, told with a full disk.
bool AskToRetry(ExtractJob* job, const WideChar* path, int32_t code, uint64_t stillToWrite = 0);
// Worker: waits while the dialog has paused the install; true when the
// user (or the dialog going away) has decided to stop it.
bool WaitWhilePaused(ExtractJob* job);
// Worker: asks the dialog whether to commit, and waits. The dialog answers
// in the order of what it was told, so a Cancel the user gave before the
// files were all written is seen first; and only once the check has ended.
// COMMIT_STOP for a stopped job.
CommitVerdict AskToCommit(ExtractJob* job);

// Dialog: the answer to the worker's question.
void AnswerQuestion(ExtractJob* job, bool retry);
void AnswerCommit(ExtractJob* job, CommitVerdict verdict);
// Dialog: holds the worker at its next block (PauseInstall) while the user
// is asked, then lets it go on or stop (ResumeInstall).
void PauseInstall(ExtractJob* job);
void ResumeInstall(ExtractJob* job, bool stop);
// Dialog: ends the job at once, waking a worker that waits for an answer.
void StopExtractJob(ExtractJob* job);
