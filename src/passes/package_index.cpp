/*
 * Collects the package's entries, each a path and a size, in a growable array whose paths lie end
 * to end in one buffer, each entry holding its path's offset there. Once ShareIndex has made a
 * monitor, every addition and read takes it; without one, nothing locks. MeasureInstall runs each
 * entry through OnExtractEntry on a quiet copy of the install context to sum bytes,
 * cluster-rounded space, journal space and the longest written name. DestinationFits checks that
 * name against the Windows path limit.
 */
#include "passes/package_index.h"

#include <string.h>

#include "passes/install_transaction.h"
#include "payload/archive_reader.h"
#include "support/bounded_text.h"

namespace {

// Capacity counts elements of `size` bytes and doubles from 256 or its current value until needed
// fits (needed 300 from 0: 256, then 512). On failed allocation the block and capacity stay as
// they were.
bool Grow(void** block, uint32_t* capacity, uint32_t needed, size_t size) {
    if (needed <= *capacity) return true;
    uint32_t grown = *capacity ? *capacity : 256;
    while (grown < needed) grown *= 2;
    void* bigger = MemAlloc(size * grown);
    if (!bigger) return false;
    if (*block) memcpy(bigger, *block, size * *capacity);
    MemFree(*block);
    *block = bigger;
    *capacity = grown;
    return true;
}

void NoStatus(void*, const WideChar*) {}
const ExtractView kQuiet = {NoStatus};

}  // namespace

namespace {

void Enter(const PackageIndex* index) {
    if (index->lock) MonitorEnter(index->lock);
}

void Leave(const PackageIndex* index) {
    if (index->lock) MonitorLeave(index->lock);
}

void AddEntry(PackageIndex* index, const WideChar* path, uint32_t size) {
    uint32_t length = static_cast<uint32_t>(WideLength(path));
    void* entries = index->entries;
    void* paths = index->paths;
    // Both arrays are grown before anything is written. If either fails, the entry is dropped and
    // the index marked incomplete, and a block that did grow is still stored back.
    bool roomy = Grow(&entries, &index->capacity, index->count + 1, sizeof(IndexedEntry));
    index->entries = static_cast<IndexedEntry*>(entries);
    roomy = roomy && Grow(&paths, &index->pathsCapacity, index->used + length + 1, sizeof(WideChar));
    index->paths = static_cast<WideChar*>(paths);
    if (!roomy) {
        index->incomplete = true;
        return;
    }
    memcpy(index->paths + index->used, path, (length + 1) * sizeof(WideChar));
    // The offset is taken before `used` advances past the path and its terminator.
    index->entries[index->count++] = IndexedEntry{index->used, size};
    index->used += length + 1;
}

}  // namespace

void IndexEntry(PackageIndex* index, const WideChar* path, uint32_t size) {
    Enter(index);
    AddEntry(index, path, size);
    Leave(index);
}

void ReleasePackageIndex(PackageIndex* index) {
    MemFree(index->entries);
    MemFree(index->paths);
    if (index->lock) MonitorDestroy(index->lock);
    memset(index, 0, sizeof *index);
}

bool ShareIndex(PackageIndex* index) {
    if (!index->lock) index->lock = MonitorCreate();
    return index->lock != nullptr;
}

uint32_t IndexCount(const PackageIndex* index) {
    Enter(index);
    uint32_t count = index->count;
    Leave(index);
    return count;
}

bool IndexedAt(const PackageIndex* index, uint32_t i, WideChar* path, int capacity, uint32_t* size) {
    Enter(index);
    bool found = i < index->count;
    if (found) {
        *size = index->entries[i].size;
        found = SetBounded(index->paths + index->entries[i].path, path, capacity) == APPEND_OK;
    }
    Leave(index);
    return found;
}

InstallMeasure MeasureInstall(const PackageIndex* index, const InstallContext* context, uint32_t cluster,
                              uint32_t from) {
    InstallMeasure measure = {0, 0, 0, 0, 0};
    // A cluster of 0 is taken as 1, so the rounding below never divides by zero.
    if (cluster == 0) cluster = 1;
    uint64_t journal = 0;
    // The copy has no status output, no transaction and cleared error and entry counters, so the
    // caller's context is left unchanged.
    InstallContext* scratch = static_cast<InstallContext*>(MemAlloc(sizeof(InstallContext)));
    if (!scratch) return measure;
    memcpy(scratch, context, sizeof *scratch);
    scratch->view = &kQuiet;
    scratch->transaction = nullptr;
    scratch->error = 0;
    scratch->entryNumber = scratch->skipBelow = 0;
    int longest = 0;
    Enter(index);
    for (uint32_t i = 0; i < index->count; ++i) {
        WideChar path[PATH_CAPACITY];
        const WideChar* entry = index->paths + index->entries[i].path;
        CopyBounded(entry, path, PATH_CAPACITY);
        // An entry for which OnExtractEntry returns 0 is not counted.
        if (OnExtractEntry(path, nullptr, index->entries[i].size, scratch) == 0) continue;
        int name = WideLength(entry + FileNameOffset(entry));
        if (name > longest) longest = name;
        // Entries before `from` still count toward the longest name, but not toward sizes or
        // files.
        if (i < from) continue;
        uint64_t size = index->entries[i].size;
        measure.bytes += size;
        // Each file is rounded up to whole clusters: 5000 bytes with 4096-byte clusters take 8192.
        measure.onDisk += (size + cluster - 1) / cluster * cluster;
        journal += JournalBytesFor(name);
        measure.files += 1;
    }
    uint32_t count = index->count;
    Leave(index);
    measure.entries = count;
    // The journal's bytes are summed first and rounded once.
    measure.onDisk += (journal + cluster - 1) / cluster * cluster;
    // A path that did not fit at all: no folder length makes it fit.
    if (scratch->error != 0) longest = PATH_CAPACITY;
    MemFree(scratch);
    // Beside the files: a replaced file's side names, in their side folder
    // ("~nvsetup0.dir\~nvsetup12.new"), and an old PSAPI.DLL moved to
    // NVPSAPI.DLL.
    int side = TemporaryNameLength(TX_SIDE_FOLDERS - 1) + 1 + TemporaryNameLength(count);
    const int kMovedPsapi = 11;
    if (side > longest) longest = side;
    if (kMovedPsapi > longest) longest = kMovedPsapi;
    measure.longestWrittenName = longest;
    return measure;
}

bool DestinationFits(const WideChar* folder, int longestWrittenName) {
    int length = WideLength(folder);
    bool separator = length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/';
    return length + (separator ? 1 : 0) + longestWrittenName < WINDOWS_PATH_LIMIT;
}
