// What the check keeps of every entry: its path in the archive and its
// size. With it, OK knows before anything is written what an install of
// the user's choice would write, measured by the extraction filter itself:
// how many bytes (for the space check) and the longest name in the folder
// (for the path check).
#pragma once

#include <stdint.h>

#include "passes/extract_handler.h"
#include "platform/platform.h"

struct IndexedEntry {
    uint32_t path;  // offset of the archive path in `paths`
    uint32_t size;
};

struct PackageIndex {
    IndexedEntry* entries;
    uint32_t count, capacity;
    WideChar* paths;
    uint32_t used, pathsCapacity;
    bool incomplete;  // memory ran out: what it says is not the whole package
};

// Notes an entry; the index's memory grows as needed.
void IndexEntry(PackageIndex* index, const WideChar* path, uint32_t size);
void ReleasePackageIndex(PackageIndex* index);

struct InstallMeasure {
    uint64_t bytes;          // of every file the install writes
    uint32_t files;
    int longestWrittenName;  // in the folder: a file's, or a side file's of the install
};

// Runs the filter of the context (its folder, platform, stem and language
// checks; no transaction) over the index.
InstallMeasure MeasureInstall(const PackageIndex* index, const InstallContext* context);

// Windows' limit for a path, its terminator included.
constexpr int WINDOWS_PATH_LIMIT = 260;

// Whether every path an install writes into the folder stays within the
// limit: the folder, a separator and the longest written name.
bool DestinationFits(const WideChar* folder, int longestWrittenName);
