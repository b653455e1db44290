// One complete pass over the payload of a setup file: open it, find and decode
// the payload, parse the archive with a reader that calls the handler for
// every entry, close the file and judge the checksum.
//
// Results:
//    0      decoded without error, no output-file error, checksums match
//   >0      a Windows error code: the setup file cannot be opened, or an
//           output file cannot be created, written, given its times or
//           closed (the first such code, whether the reader stopped the
//           decoding over it or not)
//   -1      the setup file holds no archive header, or the checksum differs
//   -1235   the pass's observer asked it to stop
//   other   the negated code of the decoding run (-13 corrupt data, -8 no
//           memory, -50 unsupported properties, -38 cut in the stream
//           header) or of a failed seek or read of the setup file
#pragma once

#include <stdint.h>

#include <atomic>

#include "payload/archive_reader.h"

constexpr int32_t PASS_BROKEN = -1;
constexpr int32_t PASS_STOPPED = -1235;  // ERROR_REQUEST_ABORTED, negated

// Who watches a pass go, on the pass's own thread; any call may be null.
struct PassObserver {
    void* self;
    // The stream header has been read: the archive stream's size in bytes.
    void (*Started)(void* self, uint32_t total);
    // The reader has taken another block; done counts the stream's bytes so
    // far. False stops the pass, which then returns PASS_STOPPED.
    bool (*Advanced)(void* self, const ArchiveReader* reader, uint32_t done);
    // A pass that follows a stream still being kept: the bytes up to
    // `available` have arrived, and the reader takes them next.
    void (*Arrived)(void* self, uint32_t available);
};

// The decoded archive stream of a package, kept by the pass that checked it
// so that the next pass can replay it instead of decoding again. It is kept
// only when the stream header's unpacked size fits the budget; the memory is
// allocated once, at that size, and a failed allocation keeps nothing.
// `complete` is set only when the keeping pass succeeded with every byte.
//
// A shared cache (ShareStreamCache) can be followed while it is kept: a
// second pass replays each part as soon as the keeping pass's reader has
// taken it, and waits for the rest. The keeping pass's thread writes
// `bytes`; `published`, `ended`, `complete` and the allocation change only
// under the monitor, and a follower reads no byte beyond `published`.
struct StreamCache {
    uint32_t budget;   // the largest stream to keep, in bytes (0: none)
    uint8_t* bytes;
    uint32_t size;
    uint32_t filled;
    bool complete;
    Monitor monitor;     // null: not shared; replayed only once complete
    uint32_t published;  // the bytes a follower may replay
    bool ended;          // the keeping pass is over, whole (`complete`) or not
};
// Frees the kept bytes (and the monitor of a shared cache); the budget stays.
void ReleaseStreamCache(StreamCache* cache);
// Makes the cache followable; false when the system has no monitor to give.
bool ShareStreamCache(StreamCache* cache);
// Whether a pass started now could replay the cache, as it stands or as it
// is being kept.
bool StreamReplayable(const StreamCache* cache);
// Wakes a follower that waits for more of the stream, so that it sees its
// stop (PassOptions.stop).
void WakeStreamFollowers(const StreamCache* cache);

// How a pass gets its stream.
struct PassOptions {
    const PassObserver* observer;  // may be null
    bool pipelined;                // decode on a thread of its own, beside the reader
    StreamCache* keep;             // keep the decoded stream here (the check), or null
    const StreamCache* replay;     // feed the reader this stream instead of decoding (complete, or
                                   // shared and being kept), or null
    bool flushFiles;               // each output file reaches the disk before it is closed
    // Told what becomes of an output file's own name (OutputEvent; userData:
    // the handler's; file: the one just made, for OUTPUT_MADE, else
    // NO_FILE); may be null, and every name may then be replaced.
    bool (*Output)(void* userData, int event, FileHandle file);
    struct FileCloser* closer;     // or is flushed and closed there (payload/file_closer.h)
    // A follower of a stream still being kept stops waiting for more of it
    // once this is set (and the cache's followers woken); may be null.
    const std::atomic<bool>* stop;
};

// The pass on a reader the caller owns. It publishes nothing, so that a tool
// can look at the header fields and checksums afterwards; the installer's
// pass (core/installer_pass.h) publishes the header on success.
int32_t RunArchivePassOn(ArchiveReader* reader, const WideChar* setupPath, EntryHandler handler, void* userData);
// The same, watched by an observer (null: none).
int32_t RunObservedPass(ArchiveReader* reader, const WideChar* setupPath, EntryHandler handler, void* userData,
                        const PassObserver* observer);
// The same over a setup file the caller holds open, and keeps open: its
// reads are at offsets of their own, so passes can take turns on one handle.
int32_t RunPassOnFile(ArchiveReader* reader, FileHandle setupFile, EntryHandler handler, void* userData,
                      const PassObserver* observer);
// The same with every option (null: none). A replay calls the handler as a
// decoding pass does, computes the checksum again and judges it the same way.
// A follower whose keeping pass ends short of the whole stream returns
// PASS_BROKEN, or PASS_STOPPED when its own stop was set.
int32_t RunPass(ArchiveReader* reader, FileHandle setupFile, EntryHandler handler, void* userData,
                const PassOptions* options);
