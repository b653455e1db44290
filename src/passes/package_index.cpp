#include "passes/package_index.h"

#include <string.h>

#include "payload/archive_reader.h"
#include "support/bounded_text.h"

namespace {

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

void IndexEntry(PackageIndex* index, const WideChar* path, uint32_t size) {
    uint32_t length = static_cast<uint32_t>(WideLength(path));
    void* entries = index->entries;
    void* paths = index->paths;
    bool roomy = Grow(&entries, &index->capacity, index->count + 1, sizeof(IndexedEntry));
    index->entries = static_cast<IndexedEntry*>(entries);
    roomy = roomy && Grow(&paths, &index->pathsCapacity, index->used + length + 1, sizeof(WideChar));
    index->paths = static_cast<WideChar*>(paths);
    if (!roomy) {
        index->incomplete = true;
        return;
    }
    memcpy(index->paths + index->used, path, (length + 1) * sizeof(WideChar));
    index->entries[index->count++] = IndexedEntry{index->used, size};
    index->used += length + 1;
}

void ReleasePackageIndex(PackageIndex* index) {
    MemFree(index->entries);
    MemFree(index->paths);
    memset(index, 0, sizeof *index);
}

InstallMeasure MeasureInstall(const PackageIndex* index, const InstallContext* context) {
    InstallMeasure measure = {0, 0, 0};
    InstallContext* scratch = static_cast<InstallContext*>(MemAlloc(sizeof(InstallContext)));
    if (!scratch) return measure;
    memcpy(scratch, context, sizeof *scratch);
    scratch->view = &kQuiet;
    scratch->transaction = nullptr;
    scratch->error = 0;
    scratch->entryNumber = scratch->skipBelow = 0;
    int longest = 0;
    for (uint32_t i = 0; i < index->count; ++i) {
        WideChar path[PATH_CAPACITY];
        const WideChar* entry = index->paths + index->entries[i].path;
        CopyBounded(entry, path, PATH_CAPACITY);
        if (OnExtractEntry(path, nullptr, index->entries[i].size, scratch) == 0) continue;
        measure.bytes += index->entries[i].size;
        measure.files += 1;
        int name = WideLength(entry + FileNameOffset(entry));
        if (name > longest) longest = name;
    }
    // A path that did not fit at all: no folder length makes it fit.
    if (scratch->error != 0) longest = PATH_CAPACITY;
    MemFree(scratch);
    // Beside the files: a replaced file's side names, and an old PSAPI.DLL
    // moved to NVPSAPI.DLL.
    int side = TemporaryNameLength(index->count);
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
