// Files and folders in memory, behind the platform layer's file calls: the
// backend that tests and fuzz targets link in place of the POSIX one, so that
// a run creates, writes and deletes files at the cost of a few allocations.
// The shipped programs never contain it.
//
// It keeps Windows' rules where the core could notice them:
//   - '\' and '/' separate; "X:" starts a drive, every drive exists; a path
//     without one starts at a root of its own; "." and ".." are resolved;
//   - names compare without letter case (Latin, Greek and Cyrillic letters);
//   - a name's trailing dots and spaces are dropped, as Windows drops them
//     from the last part of a path (and one trailing dot from the others);
//   - a name with < > : " | ? * or a control character is refused with
//     ERROR_INVALID_NAME (123), where Windows would refuse it or make a stream;
//   - a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM/LPT with a
//     superscript digit, CONIN$, CONOUT$; with any extension) is refused with
//     ERROR_INVALID_NAME too, where Windows would open the device;
//   - a file open for writing is opened with nobody else's handle on it, and
//     shares nothing but reading; opening, deleting or replacing a file that
//     a handle holds in a way it does not share fails with
//     ERROR_SHARING_VIOLATION (32);
//   - a read-only file cannot be written or deleted (ERROR_ACCESS_DENIED);
//     FileReplace clears the attribute of the file it replaces, as the Win32
//     backend does;
//   - a missing file is ERROR_FILE_NOT_FOUND (2), a missing folder on the way
//     ERROR_PATH_NOT_FOUND (3), an existing name for a new file
//     ERROR_FILE_EXISTS (80), a folder opened as a file ERROR_ACCESS_DENIED;
//   - with a capacity set, a write beyond it is cut short, and one with no
//     room at all fails with ERROR_DISK_FULL (112);
//   - a handle from FileOpenExclusive shares nothing: other opens, moves and
//     deletions of the file fail with ERROR_SHARING_VIOLATION while it is open;
//   - a folder with anything open below it cannot be renamed
//     (ERROR_ACCESS_DENIED): a held folder keeps the folders above it.
// The platform layer's fault injection works here as in the other backends.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

// Forgets every file and folder, the capacity and the counts. Handles still
// open stay usable but reach nothing any more.
void MemoryFilesReset();

// Creates a folder and the folders above it; false when a file is in the way
// or a name is refused.
bool MemoryFolderCreate(const WideChar* path);

// Writes a whole file (its folder must exist); false with the platform's last
// error when the platform would refuse.
bool MemoryFileStore(const WideChar* path, const void* data, size_t size);
// The same, taking the bytes over without a copy.
bool MemoryFileStore(const WideChar* path, std::vector<uint8_t>&& data);

struct MemoryFile {
    std::u16string path;   // as spelled when created, with '\' between parts
    std::vector<uint8_t> data;
    uint64_t lastWrite;    // file-time ticks
    bool readOnly;
    bool hidden;
    bool operator==(const MemoryFile& other) const {
        return path == other.path && data == other.data && lastWrite == other.lastWrite &&
               readOnly == other.readOnly && hidden == other.hidden;
    }
};

// Every file, or every file below a folder, ordered by path.
std::vector<MemoryFile> MemoryFilesList(const WideChar* folder = nullptr);
// One file; false when there is none at the path.
bool MemoryFileLoad(const WideChar* path, MemoryFile* file);
// Takes a file's bytes back out without a copy, leaving the file empty;
// nothing when there is no file at the path.
std::vector<uint8_t> MemoryFileTake(const WideChar* path);

bool MemoryFileSetReadOnly(const WideChar* path, bool readOnly);

// A running program's image, as Windows keeps it: the file can be renamed
// but not deleted (ERROR_ACCESS_DENIED) until MemoryFilesUnmap, wherever its
// name has gone by then.
bool MemoryFileMap(const WideChar* path);
void MemoryFilesUnmap();

// The bytes all files may hold together; 0, the default, for no limit.
// Past it a write writes what fits and succeeds with fewer bytes, as Wine
// does; one of which nothing fits fails with ERROR_DISK_FULL.
void MemoryFilesSetCapacity(uint64_t bytes);
// The bytes the files hold together now.
uint64_t MemoryFilesUsed();

// What reaches the disk: every write leaves its file unflushed until
// FileFlush or VolumeFlush; MemoryFilesSync flushes everything.
void MemoryFilesSync();
// Whether the whole volume can be flushed at once (VolumeFlush), as for an
// administrator on Windows; refused, as under Wine, every file must be
// flushed on its own. Available after MemoryFilesReset.
void MemoryFilesVolumeFlush(bool available);
// Each FileFlush takes this long, as a disk's does (0 after MemoryFilesReset).
void MemoryFilesFlushDelay(uint32_t milliseconds);
// A process that dies: every handle is dropped. With loseUnflushed, the
// machine dies too (a power cut): every file is cut back to what it held at
// its last flush (a file never flushed is left empty), as data that never
// reached the disk. Names (created, renamed, deleted) are kept, as a file
// system's journal keeps them.
void MemoryFilesCrash(bool loseUnflushed);

// Handles opened and not yet closed.
uint32_t MemoryFilesOpenHandles();

// Calls refused for a name Windows would not take as a plain file name (a
// device, a stream or a forbidden character) since the last reset.
uint32_t MemoryFilesRefusedNames();
