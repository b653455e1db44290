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

// A shared index (ShareIndex) is read by an install while the check still
// adds to it: then every change and every read is made under `lock`.
struct PackageIndex {
    IndexedEntry* entries;
    uint32_t count, capacity;
    WideChar* paths;
    uint32_t used, pathsCapacity;
    bool incomplete;  // memory ran out: what it says is not the whole package
    Monitor lock;     // null: one thread only
};

// Notes an entry; the index's memory grows as needed.
void IndexEntry(PackageIndex* index, const WideChar* path, uint32_t size);
void ReleasePackageIndex(PackageIndex* index);
// Makes the index safe to read while it grows; false when the system has
// no monitor to give.
bool ShareIndex(PackageIndex* index);
// The entries so far.
uint32_t IndexCount(const PackageIndex* index);
// Entry i's path and size; false when there is none, or its path does not fit.
bool IndexedAt(const PackageIndex* index, uint32_t i, WideChar* path, int capacity, uint32_t* size);

struct InstallMeasure {
    uint64_t bytes;          // of every file the install writes
    uint64_t onDisk;         // what they take on the drive: whole clusters, and the journal's records
    uint32_t files;
    uint32_t entries;        // in the index, written or not
    int longestWrittenName;  // in the folder: a file's, or a side file's of the install
};

// Runs the filter of the context (its folder, platform, stem and language
// checks; no transaction) over the index, as far as it goes. cluster: the
// drive's allocation unit. The files from the index's entry `from` on
// count (0: all); the longest name is of every written file.
InstallMeasure MeasureInstall(const PackageIndex* index, const InstallContext* context, uint32_t cluster = 1,
                              uint32_t from = 0);
// What the journal of an install takes at most for one file of a name of
// that length: the name, the old file's spelling and where it is moved,
// each in UTF-16, and the record's fixed part.
inline uint64_t JournalBytesFor(int nameLength) { return 32 + 6 * static_cast<uint64_t>(nameLength); }

// Whether every path an install writes into the folder stays within the
// limit: the folder, a separator and the longest written name.
bool DestinationFits(const WideChar* folder, int longestWrittenName);
