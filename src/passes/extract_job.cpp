/*
 * Runs the extract pass on a worker thread and links the pass's observer callbacks to the dialog
 * through pass events. The filter reports each file through ShowStatus, and Advanced later sends
 * it as progress when the pacer allows. Questions follow a handshake under the job's monitor: Ask
 * clears the answer, sends the event and waits, and the dialog's Answer sets it and wakes the
 * worker. Pause and stop share that monitor and the atomic stop flag. PrepareExtractJob must come
 * before RunExtractJob, and ReleaseExtractJob after the worker is joined.
 */
#include "passes/extract_job.h"


namespace {

// The callbacks get the job as self, as both the observer and the context's dialog pointer are the
// job.
ExtractJob* Of(void* self) { return static_cast<ExtractJob*>(self); }

// The filter's status line: the file about to be written, kept until the
// next progress event carries it.
void ShowStatus(void* self, const WideChar* path) {
    ExtractJob* job = Of(self);
    CopyBounded(path, job->currentFile, PATH_CAPACITY);
    // Makes the next progress check report even when the count alone would not be due.
    job->fileChanged = true;
}

const ExtractView kJobView = {ShowStatus};

void Started(void* self, uint32_t total) { Of(self)->total = total; }

// More of a stream that the check still keeps: what the check has indexed
// meanwhile is planned before the reader meets it. A failure stops the pass
// at its next block, and a retry begins again at the entry being written.
void Arrived(void* self, uint32_t) {
    ExtractJob* job = Of(self);
    if (!job->Ahead || job->context.error != 0) return;
    int32_t code = job->Ahead(job);
    if (code == 0) return;
    // Recorded like a filter failure, so Advanced ends the pass at its next block.
    job->context.error = code;
    job->context.failedEntry = job->context.entryNumber;
}

bool Advanced(void* self, const ArchiveReader*, uint32_t done) {
    ExtractJob* job = Of(self);
    // Returning false ends the pass.
    if (job->stop.load(std::memory_order_acquire) || job->context.error != 0) return false;
    if (WaitWhilePaused(job)) return false;
    if (!ProgressDue(&job->pacer, done, job->total, job->fileChanged)) return true;
    job->fileChanged = false;
    PassEvent* event = NewWideEvent(EVENT_PROGRESS, job->currentFile);
    // The counts are set only when the event could be allocated.
    if (event) {
        event->done = done;
        event->total = job->total;
    }
    SendPassEvent(&job->sink, event, &job->stop);
    return true;
}

}  // namespace

bool PrepareExtractJob(ExtractJob* job, FileHandle setupFile, PassEventSink sink) {
    job->setupFile = setupFile;
    job->sink = sink;
    job->stop.store(false);
    // The view's ShowStatus then reaches this job, not a window.
    job->context.dialog = job;
    job->context.view = &kJobView;
    job->monitor = MonitorCreate();
    return job->monitor != nullptr;
}

void ReleaseExtractJob(ExtractJob* job) {
    // The closer is stopped before the monitor and the transaction go.
    StopFileCloser(job->closer);
    job->closer = nullptr;
    if (job->monitor) MonitorDestroy(job->monitor);
    job->monitor = nullptr;
    TransactionRelease(&job->transaction);
}

namespace {

// Sends a question and waits for its answer (ANSWER_CANCEL for a stopped job).
int32_t Ask(ExtractJob* job, PassEvent* question) {
    MonitorEnter(job->monitor);
    // Cleared under the monitor before the question goes out, so that an earlier answer is not
    // taken for this one.
    job->answer = ANSWER_NONE;
    MonitorLeave(job->monitor);
    // A question that could not be made is treated as Cancel.
    if (!question) return ANSWER_CANCEL;
    SendPassEvent(&job->sink, question, &job->stop);
    MonitorEnter(job->monitor);
    while (job->answer == ANSWER_NONE && !job->stop.load(std::memory_order_acquire)) MonitorWait(job->monitor);
    int32_t answer = job->stop.load(std::memory_order_acquire) ? ANSWER_CANCEL : job->answer;
    MonitorLeave(job->monitor);
    return answer;
}

void Answer(ExtractJob* job, int32_t answer) {
    MonitorEnter(job->monitor);
    job->answer = answer;
    MonitorWakeAll(job->monitor);
    MonitorLeave(job->monitor);
}

}  // namespace

bool AskToRetry(ExtractJob* job, const WideChar* path, int32_t code, uint64_t stillToWrite) {
    PassEvent* question = NewWideEvent(EVENT_QUESTION, path);
    if (question) {
        question->value = code;
        question->bytes = stillToWrite;
    }
    return Ask(job, question) == ANSWER_RETRY;
}

CommitVerdict AskToCommit(ExtractJob* job) {
    switch (Ask(job, NewPassEvent(EVENT_COMMIT))) {
        case ANSWER_RETRY: return COMMIT_YES;
        case ANSWER_REDO: return COMMIT_REDO;
        case ANSWER_BROKEN: return COMMIT_BROKEN;
        default: return COMMIT_STOP;
    }
}

bool WaitWhilePaused(ExtractJob* job) {
    MonitorEnter(job->monitor);
    while (job->paused && !job->stop.load(std::memory_order_acquire)) MonitorWait(job->monitor);
    // stopAsked is set by ResumeInstall with stop; the flag by StopExtractJob.
    bool stop = job->stopAsked || job->stop.load(std::memory_order_acquire);
    MonitorLeave(job->monitor);
    return stop;
}

void AnswerQuestion(ExtractJob* job, bool retry) { Answer(job, retry ? ANSWER_RETRY : ANSWER_CANCEL); }

void AnswerCommit(ExtractJob* job, CommitVerdict verdict) {
    // Indexed by CommitVerdict's order (YES→RETRY, STOP→CANCEL, REDO, BROKEN), which AskToCommit's
    // switch maps back.
    static const int32_t kAnswers[] = {ANSWER_RETRY, ANSWER_CANCEL, ANSWER_REDO, ANSWER_BROKEN};
    Answer(job, kAnswers[verdict]);
}

void PauseInstall(ExtractJob* job) {
    MonitorEnter(job->monitor);
    job->paused = true;
    MonitorLeave(job->monitor);
}

void ResumeInstall(ExtractJob* job, bool stop) {
    MonitorEnter(job->monitor);
    job->paused = false;
    if (stop) job->stopAsked = true;
    MonitorWakeAll(job->monitor);
    MonitorLeave(job->monitor);
}

void StopExtractJob(ExtractJob* job) {
    job->stop.store(true, std::memory_order_release);
    // Wakes a replay that waits for more of the stream, so it notices the stop.
    WakeStreamFollowers(job->replay);
    // There is no monitor to wake when PrepareExtractJob failed.
    if (!job->monitor) return;
    MonitorEnter(job->monitor);
    MonitorWakeAll(job->monitor);
    MonitorLeave(job->monitor);
}

int32_t RunExtractJob(ExtractJob* job) {
    // Reset for each run, so that a pass run again numbers its entries from 1, as skipBelow
    // expects.
    job->context.entryNumber = 0;
    job->context.error = 0;
    PassObserver observer = {job, Started, Advanced, Arrived};
    PassOptions options = {};
    options.observer = &observer;
    options.pipelined = true;
    // A stream that cannot be replayed is decoded beside the reader instead.
    options.replay = job->replay && StreamReplayable(job->replay) ? job->replay : nullptr;
    options.flushFiles = job->flushFiles;
    options.closer = job->closer;
    options.Output = OnExtractOutput;
    options.stop = &job->stop;
    int32_t result = RunPass(&job->reader, job->setupFile, OnExtractEntry, &job->context, &options);
    // The filter's own failure explains a stop, and outranks what followed it.
    return job->context.error != 0 && (result == 0 || result == PASS_STOPPED) ? job->context.error : result;
}
