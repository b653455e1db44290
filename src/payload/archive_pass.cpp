#include "payload/archive_pass.h"

#include <string.h>

#include <atomic>

#include "payload/decode_pipeline.h"
#include "payload/payload_container.h"

namespace {

// The kept stream is fresh memory, and the first write to each of its pages
// makes the system find and clear one: about a second for 300 MB under Wine,
// paid on the decoder's thread. A thread of its own writes to each page
// first, ahead of the decoder, while the other core would idle.
//
// The two never write the same byte: the decoder announces how far it is
// about to write (`reserved`) before it writes; the toucher announces the
// page it is about to write (`touching`), then writes it only if the decoder
// has not announced it. Both announcements are sequentially consistent, so
// one of the two sees the other; a decoder that sees the toucher on its
// page waits for that one write.
struct PageToucher {
    uint8_t* bytes;
    uint32_t size;
    std::atomic<uint32_t> reserved;
    std::atomic<uint32_t> touching;
    std::atomic<bool> stop;
    ThreadHandle thread;
};

const uint32_t kPageSize = 4096;
const uint32_t kNotTouching = 0xFFFFFFFFu;

void TouchPages(void* argument) {
    PageToucher* t = static_cast<PageToucher*>(argument);
    uint64_t at = 0;
    while (at < t->size && !t->stop.load(std::memory_order_relaxed)) {
        t->touching.store(static_cast<uint32_t>(at));
        uint32_t reserved = t->reserved.load();
        if (reserved > at) {
            // The decoder is there already (it is, as this thread starts):
            // go on past it rather than behind it.
            at = (uint64_t{reserved} + kPageSize - 1) / kPageSize * kPageSize;
            continue;
        }
        t->bytes[at] = 0;
        at += kPageSize;
    }
    t->touching.store(kNotTouching);
}

// Null when there is no second thread to have: the decoder then meets the
// fresh pages itself.
PageToucher* StartPageToucher(uint8_t* bytes, uint32_t size) {
    PageToucher* t = static_cast<PageToucher*>(MemAlloc(sizeof(PageToucher)));
    if (!t) return nullptr;
    t->bytes = bytes;
    t->size = size;
    t->reserved.store(0);
    t->touching.store(kNotTouching);
    t->stop.store(false);
    t->thread = ThreadStart(TouchPages, t);
    if (!t->thread) {
        MemFree(t);
        return nullptr;
    }
    return t;
}

void ReserveForDecoder(PageToucher* t, uint32_t end) {
    t->reserved.store(end);
    while (t->touching.load() < end) {
    }
}

void StopPageToucher(PageToucher* t) {
    if (!t) return;
    t->stop.store(true, std::memory_order_relaxed);
    ThreadJoin(t->thread);
    MemFree(t);
}

// One pass's wiring: the reader, where it reads the setup file, what it
// keeps, and who watches the pass go.
struct PassRun {
    ArchiveReader* reader;
    const PassOptions* options;
    uint64_t position;  // of the next read in the setup file (the decoder's side)
    uint32_t done;      // stream bytes the reader has taken (the reader's side)
    PageToucher* toucher;  // ahead of the kept stream's copies, or null
};

int32_t ReadSetupFile(void* self, uint8_t* buffer, uint32_t* count) {
    PassRun* run = static_cast<PassRun*>(self);
    uint32_t room = *count;
    if (!FileReadAt(run->reader->setupFile, run->position, buffer, room, count)) {
        *count = 0;
        return LastErrorOr(ERROR_CODE_ACCESS_DENIED);
    }
    run->position += *count;
    return 0;
}

void BeginStream(void* self, uint32_t unpackedSize) {
    PassRun* run = static_cast<PassRun*>(self);
    StreamCache* keep = run->options->keep;
    if (keep && !keep->bytes && unpackedSize > 0 && unpackedSize <= keep->budget) {
        // One allocation at the announced size; without it, nothing is kept.
        uint8_t* bytes = static_cast<uint8_t*>(MemAlloc(unpackedSize));
        if (keep->monitor) MonitorEnter(keep->monitor);
        keep->bytes = bytes;
        keep->size = bytes ? unpackedSize : 0;
        keep->filled = keep->published = 0;
        if (keep->monitor) MonitorLeave(keep->monitor);
        if (bytes) run->toucher = StartPageToucher(keep->bytes, keep->size);
    }
    const PassObserver* observer = run->options->observer;
    if (observer && observer->Started) observer->Started(observer->self, unpackedSize);
}

uint32_t FeedReader(void* self, uint8_t* block, uint32_t length) {
    PassRun* run = static_cast<PassRun*>(self);
    // Kept as decoded, before the reader restores its data bytes in place.
    StreamCache* keep = run->options->keep;
    if (keep && keep->bytes) {
        uint32_t room = keep->size - keep->filled;
        uint32_t n = length < room ? length : room;
        if (run->toucher) ReserveForDecoder(run->toucher, keep->filled + n);
        memcpy(keep->bytes + keep->filled, block, n);
        keep->filled += n;
    }
    if (ArchiveFeed(block, length, run->reader) != 0) return 0;
    // Published once the reader has taken the bytes, so that whatever the
    // keeping pass learns from them (an index of the entries) is ahead of
    // a follower.
    if (keep && keep->bytes && keep->monitor) {
        MonitorEnter(keep->monitor);
        keep->published = keep->filled;
        MonitorWakeAll(keep->monitor);
        MonitorLeave(keep->monitor);
    }
    run->done += length;
    const PassObserver* observer = run->options->observer;
    if (observer && observer->Advanced && !observer->Advanced(observer->self, run->reader, run->done)) return 0;
    return length;
}

// A stop is the reader's when it recorded an output-file error: that code
// says what went wrong, where a negative result would blame the setup file.
// Otherwise the observer asked to stop.
int32_t StopResult(const ArchiveReader* reader) { return reader->error != 0 ? reader->error : PASS_STOPPED; }

// Whether a pass could replay the cache now: whole (*complete), or being
// kept by a pass that a follower can wait for.
bool Replayable(const StreamCache* cache, bool* complete) {
    if (!cache->monitor) return *complete = cache->complete;
    MonitorEnter(cache->monitor);
    *complete = cache->complete;
    bool kept = cache->bytes && !cache->ended;
    MonitorLeave(cache->monitor);
    return *complete || kept;
}

// A follower takes the stream in about this many steps (of a block at
// least): each step may cost it a flush of its own bookkeeping, and the
// last step is what it still has to write once the keeping pass is done.
const uint32_t kFollowSteps = 64;

bool Stopped(const PassRun* run) {
    return run->options->stop && run->options->stop->load(std::memory_order_acquire);
}

// How far the stream may be replayed once a step beyond `at` has arrived,
// or the keeping pass has ended, or the follower is stopped.
uint32_t WaitForStream(const PassRun* run, const StreamCache* cache, uint32_t at) {
    MonitorEnter(cache->monitor);
    uint32_t step = cache->size / kFollowSteps > DECODE_BLOCK_SIZE ? cache->size / kFollowSteps : DECODE_BLOCK_SIZE;
    uint32_t want = cache->size - at < step ? cache->size : at + step;
    while (cache->published < want && !cache->ended && !Stopped(run)) MonitorWait(cache->monitor);
    uint32_t available = cache->published;
    MonitorLeave(cache->monitor);
    return available;
}

// Feeds the reader the stream that a checked pass kept, in blocks of its own:
// the reader restores data in place, so it never gets the cache's memory. A
// follower replays a stream still being kept, each part once the keeping
// pass has published it; its size and memory are fixed from the start.
int32_t ReplayStream(PassRun* run, const StreamCache* cache, bool follow) {
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(DECODE_BLOCK_SIZE));
    if (!block) return -static_cast<int32_t>(ERROR_CODE_NOT_ENOUGH_MEMORY);
    BeginStream(run, cache->size);
    const PassObserver* observer = run->options->observer;
    int32_t result = 0;
    for (uint32_t at = 0; at < cache->size && result == 0;) {
        uint32_t available = cache->size;
        if (follow) {
            available = WaitForStream(run, cache, at);
            // A keeping pass that ended short of the stream found the
            // package broken (or unreadable), and says how itself.
            if (Stopped(run)) result = PASS_STOPPED;
            else if (available <= at) result = PASS_BROKEN;
            if (result != 0) break;
            if (observer && observer->Arrived) observer->Arrived(observer->self, available);
        }
        while (at < available) {
            uint32_t n = available - at < DECODE_BLOCK_SIZE ? available - at : DECODE_BLOCK_SIZE;
            memcpy(block, cache->bytes + at, n);
            if (FeedReader(run, block, n) != n) {
                result = StopResult(run->reader);
                break;
            }
            at += n;
        }
    }
    MemFree(block);
    return result != 0 ? result : run->reader->error;
}

// Finds and decodes the payload of the open setup file into the reader. The
// setup file's own failures (read, decoding) are negative: the file is what
// is wrong; an output file's failure is its positive code.
int32_t DecodePayload(PassRun* run) {
    const StreamCache* replay = run->options->replay;
    bool complete = false;
    if (replay && Replayable(replay, &complete)) return ReplayStream(run, replay, !complete);
    ArchiveReader* reader = run->reader;
    uint32_t size = FileSize32(reader->setupFile);
    if (size == 0xFFFFFFFFu) size = 0;
    if (size == 0) return 0;
    int32_t error = 0;
    uint32_t offset = FindPayloadOffset(reader->setupFile, size, &error);
    if (error != 0) return -error;
    if (offset == 0) return 0;
    run->position = offset;
    PayloadSource source = {ReadSetupFile, run};
    ArchiveSink sink = {FeedReader, run, BeginStream};
    int32_t decoded = run->options->pipelined ? DecodeLzmaStreamBeside(&source, &sink)
                                              : DecodeLzmaStream(&source, &sink);
    if (decoded == DECODE_STOPPED_BY_SINK) return StopResult(reader);
    return decoded > 0 ? -decoded : reader->error;
}

}  // namespace

void ReleaseStreamCache(StreamCache* cache) {
    MemFree(cache->bytes);
    if (cache->monitor) MonitorDestroy(cache->monitor);
    cache->monitor = nullptr;
    cache->bytes = nullptr;
    cache->size = cache->filled = cache->published = 0;
    cache->complete = cache->ended = false;
}

bool ShareStreamCache(StreamCache* cache) {
    if (!cache->monitor) cache->monitor = MonitorCreate();
    return cache->monitor != nullptr;
}

bool StreamReplayable(const StreamCache* cache) {
    bool complete = false;
    return Replayable(cache, &complete);
}

void WakeStreamFollowers(const StreamCache* cache) {
    if (!cache || !cache->monitor) return;
    MonitorEnter(cache->monitor);
    MonitorWakeAll(cache->monitor);
    MonitorLeave(cache->monitor);
}

int32_t RunPass(ArchiveReader* reader, FileHandle setupFile, EntryHandler handler, void* userData,
                const PassOptions* options) {
    static const PassOptions kPlain = {};
    if (!options) options = &kPlain;
    StartArchiveReader(reader, handler, userData);
    reader->setupFile = setupFile;
    reader->flushFiles = options->flushFiles;
    reader->closer = options->closer;
    reader->Output = options->Output;
    PassRun run = {reader, options, 0, 0, nullptr};
    int32_t result = DecodePayload(&run);
    StopPageToucher(run.toucher);
    reader->setupFile = NO_FILE;
    // An entry cut short by the end of the stream or a stop: its file is dropped.
    CloseArchiveReaderOutput(reader);
    if (result == 0) result = reader->error;
    // A file without an archive header (no payload, or one that decodes to
    // nothing) is broken, not an empty package.
    if (result == 0 && reader->state == READER_EXPECT_HEADER) result = PASS_BROKEN;
    if (result == 0 && reader->checksum != reader->announcedChecksum) result = PASS_BROKEN;
    StreamCache* keep = options->keep;
    if (keep) {
        if (keep->monitor) MonitorEnter(keep->monitor);
        keep->complete = result == 0 && keep->bytes && keep->filled == keep->size;
        if (keep->complete) keep->published = keep->filled;
        keep->ended = true;
        if (keep->monitor) {
            MonitorWakeAll(keep->monitor);
            MonitorLeave(keep->monitor);
        }
    }
    return result;
}

int32_t RunPassOnFile(ArchiveReader* reader, FileHandle setupFile, EntryHandler handler, void* userData,
                      const PassObserver* observer) {
    PassOptions options = {};
    options.observer = observer;
    return RunPass(reader, setupFile, handler, userData, &options);
}

int32_t RunObservedPass(ArchiveReader* reader, const WideChar* setupPath, EntryHandler handler, void* userData,
                        const PassObserver* observer) {
    FileHandle file = FileOpenRead(setupPath);
    if (file == NO_FILE) {
        StartArchiveReader(reader, handler, userData);
        return LastErrorOr(ERROR_CODE_ACCESS_DENIED);
    }
    int32_t result = RunPassOnFile(reader, file, handler, userData, observer);
    FileClose(file);
    return result;
}

int32_t RunArchivePassOn(ArchiveReader* reader, const WideChar* setupPath, EntryHandler handler, void* userData) {
    return RunObservedPass(reader, setupPath, handler, userData, nullptr);
}
