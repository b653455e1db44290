/*
 * Runs the scan handler on a worker thread and turns what it finds into PassEvents for the dialog.
 * RunScanJob drives RunPass with ScanEntry as the entry handler and Started/Advanced as the
 * observer. ScanEntry sends the header once, checks and indexes each entry at its start, and hands
 * the entry to OnScanEntry through a ScanView. That view's callbacks keep the worker's own title
 * and language codes and post events. The done event is made with the job, and the stop flag ends
 * both the pass and any wait to send.
 */
#include "passes/scan_job.h"

#include <new>

#include <string.h>

#include "payload/archive_pass.h"
#include "support/bounded_text.h"
#include "support/name_rule.h"

namespace {

ScanJob* Of(void* context) { return static_cast<ScanJob*>(context); }

void Send(ScanJob* job, PassEvent* event) { SendPassEvent(&job->sink, event, &job->stop); }

void CopyNarrow(const char* source, char* destination, size_t capacity) {
    size_t i = 0;
    for (; i + 1 < capacity && source[i]; ++i) destination[i] = source[i];
    destination[i] = 0;
}

PassEvent* WithHeader(PassEvent* event, const ArchiveReader* reader) {
    // The header fields are copied only once the reader has moved past expecting a header; before
    // that they stay zeroed.
    if (event && reader->state != READER_EXPECT_HEADER) {
        CopyNarrow(reader->productCode, event->productCode, sizeof event->productCode);
        CopyNarrow(reader->windowClass, event->windowClass, sizeof event->windowClass);
        CopyNarrow(reader->mainProgram, event->mainProgram, sizeof event->mainProgram);
    }
    return event;
}

// The header comes first in the stream, and the dialog needs its product code
// before anything the entries tell it: it is sent before the first entry's news.
void SendHeaderOnce(ScanJob* job) {
    // Called from both the entry handler and the progress observer, so the header goes out once,
    // at whichever call comes first after it is read.
    if (job->headerSent || job->reader.state == READER_EXPECT_HEADER) return;
    job->headerSent = true;
    PassEvent* header = WithHeader(NewPassEvent(EVENT_HEADER), &job->reader);
    if (header) header->total = job->total;
    Send(job, header);
}

// The scan handler's view, kept by the worker: the title and the language
// codes are its own copies, so that it never has to ask a window.
void GetTitle(void* context, char* title, int capacity) {
    title[0] = 0;
    AppendBoundedA(Of(context)->title, title, capacity);
}

void SetTitle(void* context, const char* title) {
    ScanJob* job = Of(context);
    job->title[0] = 0;
    // GetTitle returns this copy later, so the worker never needs to ask a window.
    AppendBoundedA(title, job->title, DESCRIPTION_CAPACITY);
    Send(job, NewNarrowEvent(EVENT_TITLE, job->title));
}

void SetProductLabel(void* context, const char* text) { Send(Of(context), NewNarrowEvent(EVENT_PRODUCT_LABEL, text)); }

void SetPlatformLabel(void* context, const char* text) { Send(Of(context), NewNarrowEvent(EVENT_PLATFORM_LABEL, text)); }

int FindLanguage(void* context, LanguageCode code) {
    ScanJob* job = Of(context);
    for (int i = 0; i < job->languageCount; ++i)
        if (job->languages[i] == code) return i;
    return -1;
}

bool KeepLanguage(ScanJob* job, LanguageCode code) {
    if (job->languageCount == job->languageCapacity) {
        // The list doubles, from 8 to 16 and on. When the larger block cannot be had, the old list
        // stays and false is returned.
        int capacity = job->languageCapacity * 2;
        LanguageCode* grown = static_cast<LanguageCode*>(MemAlloc(sizeof(LanguageCode) * static_cast<size_t>(capacity)));
        if (!grown) return false;
        memcpy(grown, job->languages, sizeof(LanguageCode) * static_cast<size_t>(job->languageCount));
        MemFree(job->languages);
        job->languages = grown;
        job->languageCapacity = capacity;
    }
    job->languages[job->languageCount++] = code;
    return true;
}

void AddLanguage(void* context, const WideChar* name, LanguageCode code) {
    ScanJob* job = Of(context);
    // A code that cannot be kept is not sent either, so the worker's list and the dialog's list
    // stay index for index.
    if (!KeepLanguage(job, code)) return;
    PassEvent* event = NewWideEvent(EVENT_LANGUAGE, name);
    if (event) event->value = static_cast<int32_t>(code);
    Send(job, event);
}

void Found(void* context, ScanFinding finding) {
    ScanJob* job = Of(context);
    PassEvent* event = nullptr;
    switch (finding) {
        case FOUND_PRODUCT_NAME:
            event = NewNarrowEvent(EVENT_PRODUCT_NAME, job->findings.productName);
            // The version travels in the event's own 32-byte field, beside the name carried as
            // text.
            if (event) AppendBoundedA(job->findings.productVersion, event->productVersion, 32);
            break;
        case FOUND_LANGUAGE_FILE_BASE:
            event = NewWideEvent(EVENT_LANGUAGE_FILE_BASE, job->findings.languageFileBase);
            break;
        case FOUND_PLATFORM_FOLDERS:
            event = NewPassEvent(EVENT_PLATFORM_FOLDERS);
            if (event) event->value = job->findings.platformFolders;
            break;
    }
    Send(job, event);
}

int32_t ScanEntry(WideChar* pathBuffer, const uint8_t* preview, uint32_t size, void* userData) {
    ScanJob* job = Of(userData);
    SendHeaderOnce(job);
    // At an entry's start only the path and size are known. Here each entry is checked against the
    // name rule and indexed once, not again when its bytes arrive.
    if (!preview) {
        const WideChar* name = pathBuffer + FileNameOffset(pathBuffer);
        if (!IsSafeName(name, WideLength(name))) job->badName = true;
        if (job->index) IndexEntry(job->index, pathBuffer, size);
        // Everything before this entry has been told: from here on, OK can
        // decide what an install writes.
        if (!job->contentKnown && EndsTheHead(&job->findings, pathBuffer, size)) {
            job->contentKnown = true;
            Send(job, NewPassEvent(EVENT_CONTENT_KNOWN));
        }
    }
    return OnScanEntry(pathBuffer, preview, size, &job->view);
}

void Started(void* self, uint32_t total) { Of(self)->total = total; }

bool Advanced(void* self, const ArchiveReader*, uint32_t done) {
    ScanJob* job = Of(self);
    // Stop is checked at each progress step, and false is returned to end the pass.
    if (job->stop.load(std::memory_order_acquire)) return false;
    SendHeaderOnce(job);
    // No file name is sent here, so only the step decides. With total 1000, done 5 and done 9 both
    // give step 1, so only the first of them sends an event.
    if (ProgressDue(&job->pacer, done, job->total, false)) {
        PassEvent* event = NewPassEvent(EVENT_PROGRESS);
        if (event) {
            event->done = done;
            event->total = job->total;
        }
        Send(job, event);
    }
    return true;
}

}  // namespace

ScanJob* CreateScanJob(FileHandle setupFile, int32_t openError, const char* title, PassEventSink sink,
                       StreamCache* cache, PackageIndex* index) {
    // All three blocks are taken before any is used, and if any one is missing the others are
    // freed. Making the done event now means the scan's end can be told whatever memory is left
    // later.
    void* block = MemAlloc(sizeof(ScanJob));
    LanguageCode* languages = static_cast<LanguageCode*>(MemAlloc(sizeof(LanguageCode) * 8));
    PassEvent* doneEvent = NewPassEvent(EVENT_DONE);
    if (!block || !languages || !doneEvent) {
        MemFree(block);
        MemFree(languages);
        FreePassEvent(doneEvent);
        return nullptr;
    }
    // Value-initialised: a zeroing before the constructor counts for nothing
    // to the compiler, which may drop it.
    ScanJob* job = new (block) ScanJob();
    job->stop.store(false);
    job->setupFile = setupFile;
    job->openError = openError;
    job->cache = cache;
    job->index = index;
    AppendBoundedA(title, job->title, DESCRIPTION_CAPACITY);
    job->sink = sink;
    job->languages = languages;
    job->languageCapacity = 8;
    job->doneEvent = doneEvent;
    // US and DE take the first two places, so a language file with either code adds no second
    // item.
    job->languages[job->languageCount++] = LANGUAGE_US;
    job->languages[job->languageCount++] = LANGUAGE_DE;
    job->view = ScanView{job,          &job->findings, GetTitle,    SetTitle, SetProductLabel,
                         SetPlatformLabel, FindLanguage, AddLanguage, Found};
    return job;
}

void RunScanJob(void* argument) {
    ScanJob* job = Of(argument);
    PassObserver observer = {job, Started, Advanced, nullptr};
    PassOptions options = {};
    options.observer = &observer;
    options.keep = job->cache;
    // Without an open file, the result is the open error, or access denied when that error is 0.
    int32_t result = job->openError ? job->openError : ERROR_CODE_ACCESS_DENIED;
    if (job->setupFile != NO_FILE) result = RunPass(&job->reader, job->setupFile, ScanEntry, job, &options);
    // A stop that was asked for ends without EVENT_DONE. The event made for it stays with the job
    // until FreeScanJob frees it.
    if (result == PASS_STOPPED && job->stop.load(std::memory_order_acquire)) return;
    // A pass that read cleanly but met a name that breaks the rule still ends as broken.
    if (result == 0 && job->badName) result = PASS_BROKEN;
    PassEvent* done = WithHeader(job->doneEvent, &job->reader);
    // Cleared before sending, because once the event is posted the receiver owns it and
    // FreeScanJob must not free it too.
    job->doneEvent = nullptr;
    done->value = result;
    done->done = done->total = job->total;
    Send(job, done);
}

void FreeScanJob(ScanJob* job) {
    if (!job) return;
    MemFree(job->languages);
    FreePassEvent(job->doneEvent);
    // The destructor is called by hand, since the job was built with placement new in memory from
    // MemAlloc.
    job->~ScanJob();
    MemFree(job);
}
