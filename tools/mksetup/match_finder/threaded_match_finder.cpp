// The match finder on a thread of its own, beside the encoder.
//
// The finder thread owns a private CMatchFinder that reads the input. It
// fills blocks with one record per position: the bytes available there and
// the match pairs, exactly what the encoder's calls would have returned, and
// a copy of the input bytes the block brings in (up to the finder's look
// ahead past the block's last position). The encoder thread keeps its own
// window of the input, long enough behind its position for the dictionary
// and the encoder's own look back, and takes the records in order.
//
// Why the bytes match those of the single-threaded finder: a binary-tree or
// hash-chain finder changes its tree in the same way whether it is asked for
// matches or told to skip, so the records do not depend on what the encoder
// skips; the bytes available differ from the other finder's only where both
// are beyond the longest match, which the encoder never looks past.
//
// Hand-over: a ring of blocks. A block belongs to the finder thread until it
// is counted as filled, then to the encoder thread until it is released; the
// count, the stop flag and the thread's start are guarded by one mutex.

#include "LzFindMt.h"

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr unsigned kBlocks = 4;
constexpr UInt32 kMaxPositionsPerBlock = 1u << 15;
constexpr UInt32 kRecordCapacity = 1u << 18;  // UInt32s
// A record: the bytes available, the count of UInt32s that follow, the pairs
// (length, distance - 1), at most LZMA_MATCH_LEN_MAX of them plus one.
constexpr UInt32 kMaxRecord = 2 + (273 * 2 + 2);

struct Block {
    UInt32* records = nullptr;
    UInt32 positions = 0;
    Byte* bytes = nullptr;  // the input bytes this block brings in
    UInt32 byteCount = 0;
    bool last = false;
    SRes result = SZ_OK;
};

struct Pipeline {
    ISzAlloc* alloc = nullptr;
    CMatchFinder* settings = nullptr;  // the encoder's; read only at Create and Init
    CMatchFinder finder;               // the finder thread's
    IMatchFinder finderCalls;
    UInt32 positionsPerBlock = 0;
    UInt32 lookAhead = 0;  // the input bytes a record's position needs after it

    Block blocks[kBlocks];
    UInt32 blockBytesCapacity = 0;

    std::mutex lock;
    std::condition_variable changed;
    unsigned filled = 0;  // blocks the finder has handed over and the encoder not released
    bool started = false;
    bool stop = false;
    std::thread thread;

    // The finder thread's own.
    unsigned fillIndex = 0;

    // The encoder thread's own.
    unsigned takeIndex = 0;
    bool holding = false;
    const UInt32* record = nullptr;
    UInt32 recordsLeft = 0;
    bool ended = false;
    UInt32 position = 0;  // the encoder's, counted from the stream's start
    Byte* window = nullptr;
    UInt32 windowCapacity = 0;
    UInt32 windowStart = 0;  // the stream position of window[0]
    UInt32 windowEnd = 0;
    UInt32 keepBefore = 0;
};

void* Allocate(ISzAlloc* alloc, size_t size) { return alloc->Alloc(alloc, size); }

void FreeBuffers(Pipeline* p) {
    for (Block& b : p->blocks) {
        p->alloc->Free(p->alloc, b.records);
        p->alloc->Free(p->alloc, b.bytes);
        b.records = nullptr;
        b.bytes = nullptr;
    }
    p->alloc->Free(p->alloc, p->window);
    p->window = nullptr;
}

// --- The finder thread -------------------------------------------------------

void FillBlock(Pipeline* p, Block* b, UInt32* streamPosition, UInt32* handedOver) {
    CMatchFinder* mf = &p->finder;
    UInt32 used = 0;
    b->positions = 0;
    b->last = false;
    for (;;) {
        UInt32 available = p->finderCalls.GetNumAvailableBytes(mf);
        if (available == 0) {
            b->last = true;
            break;
        }
        if (b->positions == p->positionsPerBlock || used + kMaxRecord > kRecordCapacity) break;
        UInt32* r = b->records + used;
        r[0] = available;
        r[1] = p->finderCalls.GetMatches(mf, r + 2);
        used += 2 + r[1];
        ++b->positions;
        ++*streamPosition;
    }
    // The bytes up to the look ahead past the block's end, or to the input's
    // end; mf->buffer stands at *streamPosition.
    UInt32 available = p->finderCalls.GetNumAvailableBytes(mf);
    UInt32 upTo = *streamPosition + (available < p->lookAhead ? available : p->lookAhead);
    b->byteCount = upTo - *handedOver;
    memcpy(b->bytes, mf->buffer - (*streamPosition - *handedOver), b->byteCount);
    *handedOver = upTo;
    b->result = mf->result;
}

void FinderThread(Pipeline* p) {
    {
        std::unique_lock<std::mutex> guard(p->lock);
        p->changed.wait(guard, [p] { return p->started || p->stop; });
        if (p->stop) return;
    }
    p->finderCalls.Init(&p->finder);
    UInt32 streamPosition = 0, handedOver = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(p->lock);
            p->changed.wait(guard, [p] { return p->filled < kBlocks || p->stop; });
            if (p->stop) return;
        }
        Block* b = &p->blocks[p->fillIndex];
        FillBlock(p, b, &streamPosition, &handedOver);
        p->fillIndex = (p->fillIndex + 1) % kBlocks;
        {
            std::lock_guard<std::mutex> guard(p->lock);
            ++p->filled;
        }
        p->changed.notify_all();
        if (b->last) return;
    }
}

void StopThread(Pipeline* p) {
    if (!p->thread.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        p->stop = true;
    }
    p->changed.notify_all();
    p->thread.join();
}

// --- The encoder thread ------------------------------------------------------

void ReleaseBlock(Pipeline* p) {
    if (!p->holding) return;
    p->holding = false;
    p->takeIndex = (p->takeIndex + 1) % kBlocks;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        --p->filled;
    }
    p->changed.notify_all();
}

void AppendToWindow(Pipeline* p, const Byte* bytes, UInt32 count) {
    if (p->windowEnd - p->windowStart + count > p->windowCapacity) {
        UInt32 keepFrom = p->position - p->windowStart > p->keepBefore ? p->position - p->keepBefore : p->windowStart;
        memmove(p->window, p->window + (keepFrom - p->windowStart), p->windowEnd - keepFrom);
        p->windowStart = keepFrom;
    }
    memcpy(p->window + (p->windowEnd - p->windowStart), bytes, count);
    p->windowEnd += count;
}

// Makes the record of the encoder's position the current one, waiting for
// the finder where it has not come so far yet.
void Reach(Pipeline* p) {
    while (p->recordsLeft == 0 && !p->ended) {
        ReleaseBlock(p);
        {
            std::unique_lock<std::mutex> guard(p->lock);
            p->changed.wait(guard, [p] { return p->filled > 0; });
        }
        p->holding = true;
        const Block& b = p->blocks[p->takeIndex];
        AppendToWindow(p, b.bytes, b.byteCount);
        p->record = b.records;
        p->recordsLeft = b.positions;
        p->ended = b.last;
        // The read error reaches the encoder where it looks for it, written
        // on its own thread.
        if (b.result != SZ_OK && p->settings->result == SZ_OK) p->settings->result = b.result;
    }
}

void Step(Pipeline* p) {
    p->record += 2 + p->record[1];
    --p->recordsLeft;
    ++p->position;
}

Pipeline* Of(void* object) { return static_cast<Pipeline*>(static_cast<CMatchFinderMt*>(object)->pipeline); }

void PipelineInit(void* object) {
    Pipeline* p = Of(object);
    CMatchFinder* mf = &p->finder;
    mf->stream = p->settings->stream;
    mf->directInput = p->settings->directInput;
    if (mf->directInput) {
        mf->bufferBase = p->settings->bufferBase;
        mf->directInputRem = p->settings->directInputRem;
    }
    mf->result = SZ_OK;
    // The encoder's finder is never initialised in this mode, and the
    // encoder reads its result for read errors.
    p->settings->result = SZ_OK;
    p->fillIndex = p->takeIndex = 0;
    p->holding = false;
    p->recordsLeft = 0;
    p->ended = false;
    p->position = p->windowStart = p->windowEnd = 0;
    {
        std::lock_guard<std::mutex> guard(p->lock);
        p->filled = 0;
        p->started = true;
    }
    p->changed.notify_all();
}

Byte PipelineGetIndexByte(void* object, Int32 index) {
    Pipeline* p = Of(object);
    return p->window[p->position - p->windowStart + index];
}

UInt32 PipelineGetNumAvailableBytes(void* object) {
    Pipeline* p = Of(object);
    Reach(p);
    return p->recordsLeft ? p->record[0] : 0;
}

const Byte* PipelineGetPointerToCurrentPos(void* object) {
    Pipeline* p = Of(object);
    return p->window + (p->position - p->windowStart);
}

UInt32 PipelineGetMatches(void* object, UInt32* distances) {
    Pipeline* p = Of(object);
    Reach(p);
    if (!p->recordsLeft) return 0;
    UInt32 count = p->record[1];
    memcpy(distances, p->record + 2, count * sizeof(UInt32));
    Step(p);
    return count;
}

void PipelineSkip(void* object, UInt32 count) {
    Pipeline* p = Of(object);
    while (count--) {
        Reach(p);
        if (!p->recordsLeft) return;
        Step(p);
    }
}

}  // namespace

extern "C" {

void MatchFinderMt_Construct(CMatchFinderMt* p) {
    p->MatchFinder = nullptr;
    p->pipeline = nullptr;
}

void MatchFinderMt_ReleaseStream(CMatchFinderMt* p) {
    if (p->pipeline) StopThread(Of(p));
}

void MatchFinderMt_Destruct(CMatchFinderMt* p, ISzAlloc* alloc) {
    Pipeline* pipeline = Of(p);
    if (!pipeline) return;
    StopThread(pipeline);
    MatchFinder_Free(&pipeline->finder, alloc);
    FreeBuffers(pipeline);
    pipeline->~Pipeline();
    alloc->Free(alloc, pipeline);
    p->pipeline = nullptr;
}

SRes MatchFinderMt_Create(CMatchFinderMt* p, UInt32 historySize, UInt32 keepAddBufferBefore, UInt32 matchMaxLen,
                          UInt32 keepAddBufferAfter, ISzAlloc* alloc) {
    Pipeline* pipeline = Of(p);
    if (pipeline) {
        // Another stream with the same encoder: start afresh.
        StopThread(pipeline);
    } else {
        void* memory = Allocate(alloc, sizeof(Pipeline));
        if (!memory) return SZ_ERROR_MEM;
        pipeline = new (memory) Pipeline;
        pipeline->alloc = alloc;
        MatchFinder_Construct(&pipeline->finder);
        p->pipeline = pipeline;
    }
    pipeline->stop = false;
    pipeline->started = false;

    const CMatchFinder* s = p->MatchFinder;
    CMatchFinder* mf = &pipeline->finder;
    pipeline->settings = p->MatchFinder;
    mf->btMode = s->btMode;
    mf->numHashBytes = s->numHashBytes;
    mf->cutValue = s->cutValue;
    mf->bigHash = s->bigHash;
    mf->directInput = s->directInput;
    if (!MatchFinder_Create(mf, historySize, keepAddBufferBefore, matchMaxLen, keepAddBufferAfter, alloc))
        return SZ_ERROR_MEM;
    MatchFinder_CreateVTable(mf, &pipeline->finderCalls);

    // The finder hands a block's bytes over only after its last position, so
    // a block must be shorter than what the finder keeps behind it.
    pipeline->lookAhead = mf->keepSizeAfter;
    pipeline->positionsPerBlock = kMaxPositionsPerBlock;
    if (pipeline->positionsPerBlock > mf->keepSizeBefore / 2) pipeline->positionsPerBlock = mf->keepSizeBefore / 2;
    pipeline->keepBefore = mf->keepSizeBefore;

    UInt32 bytesCapacity = pipeline->positionsPerBlock + pipeline->lookAhead;
    UInt32 windowCapacity = pipeline->keepBefore + 2 * bytesCapacity + (historySize >> 2) + (1u << 20);
    if (pipeline->blockBytesCapacity != bytesCapacity || pipeline->windowCapacity != windowCapacity) {
        FreeBuffers(pipeline);
        pipeline->blockBytesCapacity = bytesCapacity;
        pipeline->windowCapacity = windowCapacity;
    }
    for (Block& b : pipeline->blocks) {
        if (!b.records) b.records = static_cast<UInt32*>(Allocate(alloc, kRecordCapacity * sizeof(UInt32)));
        if (!b.bytes) b.bytes = static_cast<Byte*>(Allocate(alloc, bytesCapacity));
        if (!b.records || !b.bytes) return SZ_ERROR_MEM;
    }
    if (!pipeline->window) pipeline->window = static_cast<Byte*>(Allocate(alloc, windowCapacity));
    if (!pipeline->window) return SZ_ERROR_MEM;

    try {
        pipeline->thread = std::thread(FinderThread, pipeline);
    } catch (...) {
        return SZ_ERROR_THREAD;
    }
    return SZ_OK;
}

void MatchFinderMt_CreateVTable(CMatchFinderMt*, IMatchFinder* vTable) {
    vTable->Init = PipelineInit;
    vTable->GetIndexByte = PipelineGetIndexByte;
    vTable->GetNumAvailableBytes = PipelineGetNumAvailableBytes;
    vTable->GetPointerToCurrentPos = PipelineGetPointerToCurrentPos;
    vTable->GetMatches = PipelineGetMatches;
    vTable->Skip = PipelineSkip;
}

}  // extern "C"
