#include "payload/file_closer.h"

#include <string.h>

#include "support/ascii.h"
#include "support/bounded_text.h"

namespace {

// Enough to ride out a burst of small files while the disk catches up.
constexpr uint32_t kQueued = 128;

struct Queued {
    FileHandle file;
    WideChar path[PATH_CAPACITY];
    uint32_t number;  // handed over as the closer's number-th file
};

}  // namespace

struct FileCloser {
    Monitor monitor;
    ThreadHandle thread;
    // Under the monitor: the ring of queued files, and the first failure.
    Queued ring[kQueued];
    uint32_t head, count;  // the next to close, and how many wait
    bool stop;
    // Flushed before a file handed over after it last was (FlushFirst).
    FileHandle first;
    uint32_t handed, firstFlushed;
    // The first file whose flush failed, kept open to be flushed again; a
    // later one is closed unflushed, and its failure can never pass (`lost`):
    // the error stays until the closer is discarded.
    FileHandle held;
    int32_t error;
    bool lost;
    bool reported;  // FinishClosing has told the failure: the next call flushes again
    WideChar failedPath[PATH_CAPACITY];
};

namespace {

void Run(void* argument) {
    FileCloser* closer = static_cast<FileCloser*>(argument);
    MonitorEnter(closer->monitor);
    for (;;) {
        while (closer->count == 0 && !closer->stop) MonitorWait(closer->monitor);
        if (closer->count == 0) break;
        Queued* queued = &closer->ring[closer->head];
        uint32_t through = closer->handed;
        MonitorLeave(closer->monitor);
        // The slot stays the thread's until it is counted free below. Once
        // flushed, the data is on the disk whatever the close reports; what
        // speaks for it goes first, one flush for every file handed over so far.
        bool flushed = true;
        if (closer->first != NO_FILE && queued->number > closer->firstFlushed) {
            flushed = FileFlush(closer->first);
            if (flushed) closer->firstFlushed = through;
        }
        flushed = flushed && FileFlush(queued->file);
        int32_t code = flushed ? 0 : LastErrorOr(ERROR_CODE_ACCESS_DENIED);
        bool keep = false;
        MonitorEnter(closer->monitor);
        if (!flushed && closer->held == NO_FILE && !closer->lost) {
            keep = true;
            closer->held = queued->file;
        } else if (!flushed) {
            closer->lost = true;
        }
        if (code != 0 && closer->error == 0) {
            closer->error = code;
            CopyBounded(queued->path, closer->failedPath, PATH_CAPACITY);
        }
        MonitorLeave(closer->monitor);
        if (!keep) FileClose(queued->file);
        MonitorEnter(closer->monitor);
        closer->head = (closer->head + 1) % kQueued;
        closer->count -= 1;
        MonitorWakeAll(closer->monitor);
    }
    MonitorLeave(closer->monitor);
}

}  // namespace

FileCloser* StartFileCloser() {
    FileCloser* closer = static_cast<FileCloser*>(MemAlloc(sizeof(FileCloser)));
    if (!closer) return nullptr;
    memset(closer, 0, sizeof *closer);
    closer->held = closer->first = NO_FILE;
    closer->monitor = MonitorCreate();
    if (closer->monitor) closer->thread = ThreadStart(Run, closer);
    if (closer->thread) return closer;
    if (closer->monitor) MonitorDestroy(closer->monitor);
    MemFree(closer);
    return nullptr;
}

void CloseLater(FileCloser* closer, FileHandle file, const WideChar* path) {
    MonitorEnter(closer->monitor);
    while (closer->count == kQueued) MonitorWait(closer->monitor);
    Queued* queued = &closer->ring[(closer->head + closer->count) % kQueued];
    queued->file = file;
    queued->number = ++closer->handed;
    CopyBounded(path, queued->path, PATH_CAPACITY);
    closer->count += 1;
    MonitorWakeAll(closer->monitor);
    MonitorLeave(closer->monitor);
}

void FlushFirst(FileCloser* closer, FileHandle file) {
    DrainCloser(closer);
    closer->first = file;
    closer->firstFlushed = closer->handed;
}

void DrainCloser(FileCloser* closer) {
    MonitorEnter(closer->monitor);
    while (closer->count != 0) MonitorWait(closer->monitor);
    MonitorLeave(closer->monitor);
}

void ForgetFile(FileCloser* closer, const WideChar* path) {
    DrainCloser(closer);
    if (closer->held == NO_FILE || !EqualsIgnoringCase(path, closer->failedPath)) return;
    FileClose(closer->held);
    closer->held = NO_FILE;
    if (!closer->lost) closer->error = 0;
    closer->reported = false;
}

int32_t FinishClosing(FileCloser* closer, WideChar* failedPath, int capacity) {
    DrainCloser(closer);
    // The thread is idle now: the held file is this thread's to try again.
    if (closer->held != NO_FILE && !closer->lost && closer->reported) {
        // What speaks for the file first, as the thread does.
        if ((closer->first == NO_FILE || FileFlush(closer->first)) && FileFlush(closer->held)) {
            FileClose(closer->held);
            closer->held = NO_FILE;
            closer->error = 0;
        } else {
            closer->error = LastErrorOr(ERROR_CODE_ACCESS_DENIED);
        }
    }
    if (closer->error != 0) CopyBounded(closer->failedPath, failedPath, capacity);
    closer->reported = closer->error != 0;
    return closer->error;
}

void DiscardClosing(FileCloser* closer) {
    if (!closer) return;
    DrainCloser(closer);
    if (closer->held != NO_FILE) FileClose(closer->held);
    closer->held = closer->first = NO_FILE;
    closer->error = 0;
    closer->lost = closer->reported = false;
}

void StopFileCloser(FileCloser* closer) {
    if (!closer) return;
    DiscardClosing(closer);
    MonitorEnter(closer->monitor);
    closer->stop = true;
    MonitorWakeAll(closer->monitor);
    MonitorLeave(closer->monitor);
    ThreadJoin(closer->thread);
    MonitorDestroy(closer->monitor);
    MemFree(closer);
}
